/*
 * Holds the character replacement tables that a terminal selects by a one-byte designator, and
 * looks them up. The tables are built together on first use and then stay unchanged, shared by all
 * callers. A lookup goes from CharSets::find through the designator map to a CharSetMap, whose
 * text method gives the UTF-8 form of a replaced code. A code without a replacement yields no
 * text, which leaves the original character to the caller.
 */
#include <initializer_list>
#include <utility>

#include <terminal/model/char_data.h>
#include <terminal/model/char_sets.h>

namespace brisel {

// A code that translate does not map gives nullopt, not an empty string. In unitedKingdom, 0x23
// maps to U+00A3, which comes out as the two bytes C2 A3.
std::optional<std::string> CharSetMap::text(std::uint8_t code) const {
    const auto c = translate(code);
    if (!c) {
        return std::nullopt;
    }
    std::string out;
    appendUtf8(out, *c);
    return out;
}

// A zero entry means unmapped, so this counts replacements and not slots. The comparison adds 1 or
// 0: entries 0, U+00A3, 0 give 1.
std::size_t CharSetMap::size() const {
    std::size_t n = 0;
    for (char32_t c : entries_) {
        n += c != 0;
    }
    return n;
}

namespace {

CharSetMap makeMap(std::initializer_list<std::pair<std::uint8_t, char32_t>> entries) {
    CharSetMap map;
    for (const auto& [code, to] : entries) {
        map.set(code, to);
    }
    return map;
}

// byDesignator points at the sibling members, so a copy of this struct would hold pointers into
// the object it was copied from. Keep one instance and refer to it in place.
struct CharSetTables {
    // Covers 0x60 to 0x7e without a gap, 31 codes, so lower-case letters turn into symbols. The
    // bytes of "lqk" (0x6c, 0x71, 0x6b) become U+250C, U+2500 and U+2510, the top edge of a box.
    CharSetMap decSpecialGraphics = makeMap({
        {0x60, U'\u25C6'}, {0x61, U'\u2592'}, {0x62, U'\u2409'}, {0x63, U'\u240C'},
        {0x64, U'\u240D'}, {0x65, U'\u240A'}, {0x66, U'\u00B0'}, {0x67, U'\u00B1'},
        {0x68, U'\u2424'}, {0x69, U'\u240B'}, {0x6a, U'\u2518'}, {0x6b, U'\u2510'},
        {0x6c, U'\u250C'}, {0x6d, U'\u2514'}, {0x6e, U'\u253C'}, {0x6f, U'\u23BA'},
        {0x70, U'\u23BB'}, {0x71, U'\u2500'}, {0x72, U'\u23BC'}, {0x73, U'\u23BD'},
        {0x74, U'\u251C'}, {0x75, U'\u2524'}, {0x76, U'\u2534'}, {0x77, U'\u252C'},
        {0x78, U'\u2502'}, {0x79, U'\u2264'}, {0x7a, U'\u2265'}, {0x7b, U'\u03C0'},
        {0x7c, U'\u2260'}, {0x7d, U'\u00A3'}, {0x7e, U'\u00B7'},
    });
    // This table and the national ones after it replace punctuation codes only: ASCII letters and
    // digits have no entry.
    CharSetMap unitedKingdom = makeMap({{0x23, U'\u00A3'}});
    // Has no entries, so it replaces nothing. It still has to exist: 'B' then finds a map, while
    // an unknown designator finds none.
    CharSetMap unitedStates;
    // A code must be translated only once: 0x5d gives '|', which is 0x7c, and a second pass would
    // turn that into 'f'.
    CharSetMap dutch = makeMap({{0x23, U'\u00A3'},
                                {0x40, U'\u00BE'},
                                {0x5b, U'\u0133'},
                                {0x5c, U'\u00BD'},
                                {0x5d, U'|'},
                                {0x7b, U'\u00A8'},
                                {0x7c, U'f'},
                                {0x7d, U'\u00BC'},
                                {0x7e, U'\u00B4'}});
    CharSetMap finnish = makeMap({{0x5b, U'\u00C4'},
                                  {0x5c, U'\u00D6'},
                                  {0x5d, U'\u00C5'},
                                  {0x5e, U'\u00DC'},
                                  {0x60, U'\u00E9'},
                                  {0x7b, U'\u00E4'},
                                  {0x7c, U'\u00F6'},
                                  {0x7d, U'\u00E5'},
                                  {0x7e, U'\u00FC'}});
    CharSetMap french = makeMap({{0x23, U'\u00A3'},
                                 {0x40, U'\u00E0'},
                                 {0x5b, U'\u00B0'},
                                 {0x5c, U'\u00E7'},
                                 {0x5d, U'\u00A7'},
                                 {0x7b, U'\u00E9'},
                                 {0x7c, U'\u00F9'},
                                 {0x7d, U'\u00E8'},
                                 {0x7e, U'\u00A8'}});
    CharSetMap frenchCanadian = makeMap({{0x40, U'\u00E0'},
                                         {0x5b, U'\u00E2'},
                                         {0x5c, U'\u00E7'},
                                         {0x5d, U'\u00EA'},
                                         {0x5e, U'\u00EE'},
                                         {0x60, U'\u00F4'},
                                         {0x7b, U'\u00E9'},
                                         {0x7c, U'\u00F9'},
                                         {0x7d, U'\u00E8'},
                                         {0x7e, U'\u00FB'}});
    CharSetMap german = makeMap({{0x40, U'\u00A7'},
                                 {0x5b, U'\u00C4'},
                                 {0x5c, U'\u00D6'},
                                 {0x5d, U'\u00DC'},
                                 {0x7b, U'\u00E4'},
                                 {0x7c, U'\u00F6'},
                                 {0x7d, U'\u00FC'},
                                 {0x7e, U'\u00DF'}});
    CharSetMap italian = makeMap({{0x23, U'\u00A3'},
                                  {0x40, U'\u00A7'},
                                  {0x5b, U'\u00B0'},
                                  {0x5c, U'\u00E7'},
                                  {0x5d, U'\u00E9'},
                                  {0x60, U'\u00F9'},
                                  {0x7b, U'\u00E0'},
                                  {0x7c, U'\u00F2'},
                                  {0x7d, U'\u00E8'},
                                  {0x7e, U'\u00EC'}});
    CharSetMap norwegianDanish = makeMap({{0x40, U'\u00C4'},
                                          {0x5b, U'\u00C6'},
                                          {0x5c, U'\u00D8'},
                                          {0x5d, U'\u00C5'},
                                          {0x5e, U'\u00DC'},
                                          {0x60, U'\u00E4'},
                                          {0x7b, U'\u00E6'},
                                          {0x7c, U'\u00F8'},
                                          {0x7d, U'\u00E5'},
                                          {0x7e, U'\u00FC'}});
    CharSetMap spanish = makeMap({{0x23, U'\u00A3'},
                                  {0x40, U'\u00A7'},
                                  {0x5b, U'\u00A1'},
                                  {0x5c, U'\u00D1'},
                                  {0x5d, U'\u00BF'},
                                  {0x7b, U'\u00B0'},
                                  {0x7c, U'\u00F1'},
                                  {0x7d, U'\u00E7'}});
    // Has the same entries as finnish plus one for 0x40, so the two cannot share a table.
    CharSetMap swedish = makeMap({{0x40, U'\u00C9'},
                                  {0x5b, U'\u00C4'},
                                  {0x5c, U'\u00D6'},
                                  {0x5d, U'\u00C5'},
                                  {0x5e, U'\u00DC'},
                                  {0x60, U'\u00E9'},
                                  {0x7b, U'\u00E4'},
                                  {0x7c, U'\u00F6'},
                                  {0x7d, U'\u00E5'},
                                  {0x7e, U'\u00FC'}});
    // The one table here that replaces 0x5f. Its 0x23 becomes U+00F9, where the other tables with
    // that code give U+00A3.
    CharSetMap swiss = makeMap({{0x23, U'\u00F9'},
                                {0x40, U'\u00E0'},
                                {0x5b, U'\u00E9'},
                                {0x5c, U'\u00E7'},
                                {0x5d, U'\u00EA'},
                                {0x5e, U'\u00EE'},
                                {0x5f, U'\u00E8'},
                                {0x60, U'\u00F4'},
                                {0x7b, U'\u00E4'},
                                {0x7c, U'\u00F6'},
                                {0x7d, U'\u00FC'},
                                {0x7e, U'\u00FB'}});

    // Keys are character bytes, '4' being 0x34 and not the number 4. Designators may share a
    // table, as '5' and 'C' do with finnish, so 17 keys reach 13 tables. The pointers own nothing.
    std::map<std::uint8_t, const CharSetMap*> byDesignator = {
        {'0', &decSpecialGraphics},
        {'2', &decSpecialGraphics},
        {'A', &unitedKingdom},
        {'B', &unitedStates},
        {'4', &dutch},
        {'5', &finnish},
        {'C', &finnish},
        {'R', &french},
        {'Q', &frenchCanadian},
        {'K', &german},
        {'Y', &italian},
        {'6', &norwegianDanish},
        {'E', &norwegianDanish},
        {'Z', &spanish},
        {'7', &swedish},
        {'H', &swedish},
        {'=', &swiss},
    };
};

// The function-local static is built on the first call, and C++ guarantees a single construction
// even if threads arrive together. Pointers into it stay valid until static objects are destroyed
// at exit.
const CharSetTables& charSetTables() {
    static const CharSetTables tables;
    return tables;
}

} // namespace

const std::map<std::uint8_t, const CharSetMap*>& CharSets::tables() {
    return charSetTables().byDesignator;
}

// The match is exact, including case: 'K' finds german and 'k' gives nullptr. A non-null result
// may still be an empty map, as for 'B'.
const CharSetMap* CharSets::find(std::uint8_t designator) {
    const auto& t = tables();
    const auto found = t.find(designator);
    return found == t.end() ? nullptr : found->second;
}

} // namespace brisel
