/*
 * Answers questions about single code points for paragraph layout: how a letter joins, which
 * ligature an alef forms with lam, and which box-drawing character faces the other way. Joining
 * types come from a sorted range table by binary search, ligatures and box pairs from short linear
 * scans, and marks, format characters and letters from ICU properties. A table lookup that finds
 * nothing returns nullopt, which leaves the default to the caller. The tables are constant and no
 * function keeps state, so calls may come in any order.
 */
#include "joining_tables.h"

#include <algorithm>
#include <array>

#include <unicode/uchar.h>

namespace brisel::bidi {
namespace {

using J = JoiningType;

// Both ends of a range are inclusive, and the rows must stay in ascending order because
// tableJoiningType searches by halves. Gaps carry meaning: 0x0621 lies between the first two rows
// and so has no stored type. The size has to follow the rows: with too few, the array ends in
// zero-filled entries, which the sort check below rejects, and with too many it does not compile.
constexpr std::array<JoiningTypeRange, 157> ranges{{
    {0x0620, 0x0620, J::dualJoining},    {0x0622, 0x0625, J::rightJoining},
    {0x0626, 0x0626, J::dualJoining},    {0x0627, 0x0627, J::rightJoining},
    {0x0628, 0x0628, J::dualJoining},    {0x0629, 0x0629, J::rightJoining},
    {0x062A, 0x062E, J::dualJoining},    {0x062F, 0x0632, J::rightJoining},
    {0x0633, 0x063F, J::dualJoining},    {0x0640, 0x0640, J::joinCausing},
    {0x0641, 0x0647, J::dualJoining},    {0x0648, 0x0648, J::rightJoining},
    {0x0649, 0x064A, J::dualJoining},    {0x066E, 0x066F, J::dualJoining},
    {0x0671, 0x0673, J::rightJoining},   {0x0675, 0x0677, J::rightJoining},
    {0x0678, 0x0687, J::dualJoining},    {0x0688, 0x0699, J::rightJoining},
    {0x069A, 0x06BF, J::dualJoining},    {0x06C0, 0x06C0, J::rightJoining},
    {0x06C1, 0x06C2, J::dualJoining},    {0x06C3, 0x06CB, J::rightJoining},
    {0x06CC, 0x06CC, J::dualJoining},    {0x06CD, 0x06CD, J::rightJoining},
    {0x06CE, 0x06CE, J::dualJoining},    {0x06CF, 0x06CF, J::rightJoining},
    {0x06D0, 0x06D1, J::dualJoining},    {0x06D2, 0x06D3, J::rightJoining},
    {0x06D5, 0x06D5, J::rightJoining},   {0x06EE, 0x06EF, J::rightJoining},
    {0x06FA, 0x06FC, J::dualJoining},    {0x06FF, 0x06FF, J::dualJoining},
    {0x070F, 0x070F, J::transparent},    {0x0710, 0x0710, J::rightJoining},
    {0x0712, 0x0714, J::dualJoining},    {0x0715, 0x0719, J::rightJoining},
    {0x071A, 0x071D, J::dualJoining},    {0x071E, 0x071E, J::rightJoining},
    {0x071F, 0x0727, J::dualJoining},    {0x0728, 0x0728, J::rightJoining},
    {0x0729, 0x0729, J::dualJoining},    {0x072A, 0x072A, J::rightJoining},
    {0x072B, 0x072B, J::dualJoining},    {0x072C, 0x072C, J::rightJoining},
    {0x072D, 0x072E, J::dualJoining},    {0x072F, 0x072F, J::rightJoining},
    {0x074D, 0x074D, J::rightJoining},   {0x074E, 0x0758, J::dualJoining},
    {0x0759, 0x075B, J::rightJoining},   {0x075C, 0x076A, J::dualJoining},
    {0x076B, 0x076C, J::rightJoining},   {0x076D, 0x0770, J::dualJoining},
    {0x0771, 0x0771, J::rightJoining},   {0x0772, 0x0772, J::dualJoining},
    {0x0773, 0x0774, J::rightJoining},   {0x0775, 0x0777, J::dualJoining},
    {0x0778, 0x0779, J::rightJoining},   {0x077A, 0x077F, J::dualJoining},
    {0x07CA, 0x07EA, J::dualJoining},    {0x07FA, 0x07FA, J::joinCausing},
    {0x0840, 0x0840, J::rightJoining},   {0x0841, 0x0845, J::dualJoining},
    {0x0846, 0x0847, J::rightJoining},   {0x0848, 0x0848, J::dualJoining},
    {0x0849, 0x0849, J::rightJoining},   {0x084A, 0x0853, J::dualJoining},
    {0x0854, 0x0854, J::rightJoining},   {0x0855, 0x0855, J::dualJoining},
    {0x0856, 0x0858, J::rightJoining},   {0x0860, 0x0860, J::dualJoining},
    {0x0862, 0x0865, J::dualJoining},    {0x0867, 0x0867, J::rightJoining},
    {0x0868, 0x0868, J::dualJoining},    {0x0869, 0x086A, J::rightJoining},
    {0x0870, 0x0882, J::rightJoining},   {0x0883, 0x0885, J::joinCausing},
    {0x0886, 0x0886, J::dualJoining},    {0x0889, 0x088D, J::dualJoining},
    {0x088E, 0x088E, J::rightJoining},   {0x088F, 0x088F, J::dualJoining},
    {0x08A0, 0x08A9, J::dualJoining},    {0x08AA, 0x08AC, J::rightJoining},
    {0x08AE, 0x08AE, J::rightJoining},   {0x08AF, 0x08B0, J::dualJoining},
    {0x08B1, 0x08B2, J::rightJoining},   {0x08B3, 0x08B8, J::dualJoining},
    {0x08B9, 0x08B9, J::rightJoining},   {0x08BA, 0x08C8, J::dualJoining},
    {0x1807, 0x1807, J::dualJoining},    {0x180A, 0x180A, J::joinCausing},
    {0x1820, 0x1878, J::dualJoining},    {0x1885, 0x1886, J::transparent},
    {0x1887, 0x18A8, J::dualJoining},    {0x18AA, 0x18AA, J::dualJoining},
    {0x200D, 0x200D, J::joinCausing},    {0xA840, 0xA871, J::dualJoining},
    {0xA872, 0xA872, J::leftJoining},    {0x10AC0, 0x10AC4, J::dualJoining},
    {0x10AC5, 0x10AC5, J::rightJoining}, {0x10AC7, 0x10AC7, J::rightJoining},
    {0x10AC9, 0x10ACA, J::rightJoining}, {0x10ACD, 0x10ACD, J::leftJoining},
    {0x10ACE, 0x10AD2, J::rightJoining}, {0x10AD3, 0x10AD6, J::dualJoining},
    {0x10AD7, 0x10AD7, J::leftJoining},  {0x10AD8, 0x10ADC, J::dualJoining},
    {0x10ADD, 0x10ADD, J::rightJoining}, {0x10ADE, 0x10AE0, J::dualJoining},
    {0x10AE1, 0x10AE1, J::rightJoining}, {0x10AE4, 0x10AE4, J::rightJoining},
    {0x10AEB, 0x10AEE, J::dualJoining},  {0x10AEF, 0x10AEF, J::rightJoining},
    {0x10B80, 0x10B80, J::dualJoining},  {0x10B81, 0x10B81, J::rightJoining},
    {0x10B82, 0x10B82, J::dualJoining},  {0x10B83, 0x10B85, J::rightJoining},
    {0x10B86, 0x10B88, J::dualJoining},  {0x10B89, 0x10B89, J::rightJoining},
    {0x10B8A, 0x10B8B, J::dualJoining},  {0x10B8C, 0x10B8C, J::rightJoining},
    {0x10B8D, 0x10B8D, J::dualJoining},  {0x10B8E, 0x10B8F, J::rightJoining},
    {0x10B90, 0x10B90, J::dualJoining},  {0x10B91, 0x10B91, J::rightJoining},
    {0x10BA9, 0x10BAC, J::rightJoining}, {0x10BAD, 0x10BAE, J::dualJoining},
    {0x10D00, 0x10D00, J::leftJoining},  {0x10D01, 0x10D21, J::dualJoining},
    {0x10D22, 0x10D22, J::rightJoining}, {0x10D23, 0x10D23, J::dualJoining},
    {0x10EC2, 0x10EC2, J::rightJoining}, {0x10EC3, 0x10EC4, J::dualJoining},
    {0x10EC6, 0x10EC7, J::dualJoining},  {0x10F30, 0x10F32, J::dualJoining},
    {0x10F33, 0x10F33, J::rightJoining}, {0x10F34, 0x10F44, J::dualJoining},
    {0x10F51, 0x10F53, J::dualJoining},  {0x10F54, 0x10F54, J::rightJoining},
    {0x10F70, 0x10F73, J::dualJoining},  {0x10F74, 0x10F75, J::rightJoining},
    {0x10F76, 0x10F81, J::dualJoining},  {0x10FB0, 0x10FB0, J::dualJoining},
    {0x10FB2, 0x10FB3, J::dualJoining},  {0x10FB4, 0x10FB6, J::rightJoining},
    {0x10FB8, 0x10FB8, J::dualJoining},  {0x10FB9, 0x10FBA, J::rightJoining},
    {0x10FBB, 0x10FBC, J::dualJoining},  {0x10FBD, 0x10FBD, J::rightJoining},
    {0x10FBE, 0x10FBF, J::dualJoining},  {0x10FC1, 0x10FC1, J::dualJoining},
    {0x10FC2, 0x10FC3, J::rightJoining}, {0x10FC4, 0x10FC4, J::dualJoining},
    {0x10FC9, 0x10FC9, J::rightJoining}, {0x10FCA, 0x10FCA, J::dualJoining},
    {0x10FCB, 0x10FCB, J::leftJoining},  {0x1E900, 0x1E943, J::dualJoining},
    {0x1E94B, 0x1E94B, J::transparent},
}};

// Stops the build when a range ends before its predecessor begins. Swapping the first two rows,
// for example, would compare 0x0620 < 0x0622 and fail here, instead of making the binary search
// miss letters at run time.
static_assert(std::is_sorted(ranges.begin(), ranges.end(),
                             [](const auto& a, const auto& b) { return a.last < b.first; }));

// One alef variant with the two single code points that replace lam plus that alef.
struct LamAlef {
    std::uint32_t alef;
    // The form for a lam that is not joined to a letter before it.
    std::uint32_t isolated;
    // The form for a lam that is joined to the letter before it. `final` is reserved only in
    // certain positions, so it is valid as a member name.
    std::uint32_t final;
};

// Alef with madda, with hamza above, with hamza below, and plain. The lam appears nowhere in the
// rows, so a caller has to establish for itself that a lam comes before the alef.
constexpr std::array<LamAlef, 4> lamAlef{{
    {0x0622, 0xFEF5, 0xFEF6},
    {0x0623, 0xFEF7, 0xFEF8},
    {0x0625, 0xFEF9, 0xFEFA},
    {0x0627, 0xFEFB, 0xFEFC},
}};

// Corners, tees and half lines that change sides; each pair maps both ways.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 19> boxPairs{{
    {0x250C, 0x2510}, {0x2514, 0x2518}, {0x251C, 0x2524}, {0x250F, 0x2513}, {0x2517, 0x251B},
    {0x2523, 0x252B}, {0x2554, 0x2557}, {0x255A, 0x255D}, {0x2560, 0x2563}, {0x256D, 0x256E},
    {0x2570, 0x256F}, {0x2552, 0x2555}, {0x2558, 0x255B}, {0x2553, 0x2556}, {0x2559, 0x255C},
    {0x255E, 0x2561}, {0x255F, 0x2562}, {0x2574, 0x2576}, {0x2578, 0x257A},
}};

// Ties the table to the count the header publishes: 19 pairs of distinct characters give 38.
// Adding a pair means changing the array size and boxMirrorCount together.
static_assert(boxPairs.size() * 2 == boxMirrorCount);

} // namespace

// The span points into a constant with static storage, so it stays valid for the life of the
// program and nobody has to free it.
std::span<const JoiningTypeRange> joiningTypeRanges() {
    return ranges;
}

// The search finds the first range whose last value is not below the scalar; only that range can
// contain it. For 0x0624 this is 0x0622 to 0x0625, giving rightJoining. For 0x0621 it is the same
// range, but the scalar lies before its start, so the result is nullopt.
std::optional<JoiningType> tableJoiningType(std::uint32_t scalar) {
    const auto* it =
        std::lower_bound(ranges.begin(), ranges.end(), scalar,
                         [](const JoiningTypeRange& r, std::uint32_t key) { return r.last < key; });
    // The end test has to come first: a scalar above 0x1E94B, the last entry, leaves `it` past the
    // table, where it must not be dereferenced.
    if (it == ranges.end() || scalar < it->first) {
        return std::nullopt;
    }
    return it->type;
}

// Meant for scalars that tableJoiningType does not know, so ask the table first. The zero-width
// joiner 0x200D shows why: it is a format character and would pass here as transparent, while the
// table makes it joinCausing.
bool isTransparentCategory(std::uint32_t scalar) {
    const auto category = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(scalar)));
    return category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK ||
           category == U_FORMAT_CHAR;
}

// Returns the isolated form first and the final form second: 0x0627 gives 0xFEFB and 0xFEFC. Other
// alefs, such as 0x0671, have no row and give nullopt.
std::optional<std::pair<std::uint32_t, std::uint32_t>> lamAlefLigature(std::uint32_t alef) {
    for (const LamAlef& entry : lamAlef) {
        if (entry.alef == alef) {
            return std::pair{entry.isolated, entry.final};
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> boxMirror(std::uint32_t scalar) {
    // These bounds are the smallest and largest values in boxPairs and spare other text the scan.
    // A new pair outside them would not be found until they are widened too.
    if (scalar < 0x250C || scalar > 0x257A) {
        return std::nullopt;
    }
    // Each pair is tested from both sides, so 0x250C gives 0x2510 and 0x2510 gives 0x250C, and
    // mirroring twice restores the character. A symmetric shape such as 0x252C passes the bounds
    // but is in no pair, so it ends in nullopt.
    for (const auto& [left, right] : boxPairs) {
        if (left == scalar) {
            return right;
        }
        if (right == scalar) {
            return left;
        }
    }
    return std::nullopt;
}

// Reads ICU's derived Alphabetic property, which digits, spaces and punctuation lack;
// firstStrongDirection relies on that to pass over them.
bool isAlphabetic(std::uint32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC) != 0;
}

bool isMark(std::uint32_t scalar) {
    const auto c = static_cast<UChar32>(scalar);
    // Neither test is enough alone. The enclosing circle 0x20DD has combining class 0 and is
    // caught by its category below, while some spacing marks have a nonzero class and are caught
    // here. A spacing vowel sign of class 0, such as 0x093E, is not counted as a mark.
    if (u_getCombiningClass(c) != 0) {
        return true;
    }
    const auto category = static_cast<UCharCategory>(u_charType(c));
    // Unlike isTransparentCategory, this leaves out format characters, so a zero-width joiner is
    // not a mark.
    return category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK;
}

} // namespace brisel::bidi
