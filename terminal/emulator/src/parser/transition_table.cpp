/*
 * Builds the lookup table behind the byte-by-byte path of EscapeSequenceParser::parse(): a state
 * and a byte give one packed action and next state. Each state first gets a row by byte class,
 * then single bytes are overwritten by rules for that state and last by rules for control bytes,
 * so the order of the writes decides the result. The finished table is const and shared, while the
 * current state stays in the parser. The name functions and the text dump make the entries
 * readable.
 */
#include <sstream>

#include <terminal/emulator/transition_table.h>

namespace brisel {
namespace {

using A = ParserAction;
using S = ParserState;

// The byte classes of a state row: C0 controls (less CAN, EM, SUB and ESC), 0x20-0x2F, digits,
// ':', ';', 0x3C-0x3F, 0x40-0x7E, DEL and every byte from 0xA0 on.
struct Row {
    struct Cell {
        A action;
        S next;
    };
    // The brace lists in rowFor() fill these by position, so a field added or moved here must be
    // matched in each of its rows.
    Cell c0, intermediate, digit, colon, semicolon, marker, finalByte, del, high;
};

// The action takes the high four bits and the next state the low four, so both must stay below 16;
// a larger state would spill into the action. With values in the order of the name tables below,
// param (8) to csiParam (4) packs to 0x84.
constexpr std::uint8_t pack(A action, S next) {
    return static_cast<std::uint8_t>(static_cast<unsigned>(action) << 4 |
                                     static_cast<unsigned>(next));
}

Row rowFor(S s) {
    switch (s) {
    case S::ground:
        return {{A::execute, s}, {A::print, s},         {A::print, s},
                {A::print, s},   {A::print, s},         {A::print, s},
                {A::print, s},   {A::error, S::ground}, {A::error, S::ground}};
    // The final byte cell is a default here: the constructor later turns P, [, ], _, X and ^ into
    // introducers.
    case S::escape:
        return {{A::execute, s},
                {A::collect, S::escapeIntermediate},
                {A::escDispatch, S::ground},
                {A::escDispatch, S::ground},
                {A::escDispatch, S::ground},
                {A::escDispatch, S::ground},
                {A::escDispatch, S::ground},
                {A::ignore, s},
                {A::error, S::ground}};
    case S::escapeIntermediate:
        return {{A::execute, s},
                {A::collect, s},
                {A::escDispatch, S::ground},
                {A::escDispatch, S::ground},
                {A::escDispatch, S::ground},
                {A::escDispatch, S::ground},
                {A::escDispatch, S::ground},
                {A::ignore, s},
                {A::error, S::ground}};
    // Of the CSI states, only this one collects a private marker. A leading ';' closes an empty
    // parameter, while a leading ':' is an error. In ESC [ ? 2 5 h, '?' is collected and moves to
    // csiParam, '2' and '5' are folded as digits, and 'h' dispatches and returns to ground.
    // parseCsi() reads the same grammar without the table, so a change to the three CSI rows must
    // be made there too.
    case S::csiEntry:
        return {{A::execute, s},
                {A::collect, S::csiIntermediate},
                {A::param, S::csiParam},
                {A::error, S::ground},
                {A::param, S::csiParam},
                {A::collect, S::csiParam},
                {A::csiDispatch, S::ground},
                {A::ignore, s},
                {A::error, S::ground}};
    case S::csiParam:
        return {{A::execute, s},
                {A::collect, S::csiIntermediate},
                {A::param, s},
                {A::param, s},
                {A::param, s},
                {A::ignore, S::csiIgnore},
                {A::csiDispatch, S::ground},
                {A::ignore, s},
                {A::error, S::ground}};
    // No parameter may follow an intermediate: such a sequence goes to csiIgnore, which swallows
    // it through its final byte, so that the rest does not show up as text.
    case S::csiIntermediate:
        return {{A::execute, s},
                {A::collect, s},
                {A::ignore, S::csiIgnore},
                {A::ignore, S::csiIgnore},
                {A::ignore, S::csiIgnore},
                {A::ignore, S::csiIgnore},
                {A::csiDispatch, S::ground},
                {A::ignore, s},
                {A::error, S::ground}};
    case S::csiIgnore:
        return {{A::execute, s},        {A::ignore, s}, {A::ignore, s},
                {A::ignore, s},         {A::ignore, s}, {A::ignore, s},
                {A::ignore, S::ground}, {A::ignore, s}, {A::error, s}};
    case S::sosPmApcString:
        return {{A::ignore, s}, {A::ignore, s}, {A::ignore, s},
                {A::ignore, s}, {A::ignore, s}, {A::ignore, s},
                {A::ignore, s}, {A::ignore, s}, {A::error, S::ground}};
    // Bytes from 0xA0 on are data here, which lets UTF-8 text through. On oscPut, parse() hands
    // over to collectString(), which consumes the whole run and stops at BEL, CAN, SUB, ESC or the
    // end of the block.
    case S::oscString:
    case S::apcString:
        return {{A::ignore, s}, {A::oscPut, s}, {A::oscPut, s}, {A::oscPut, s}, {A::oscPut, s},
                {A::oscPut, s}, {A::oscPut, s}, {A::oscPut, s}, {A::oscPut, s}};
    case S::dcsEntry:
        return {{A::ignore, s},
                {A::collect, S::dcsIntermediate},
                {A::param, S::dcsParam},
                {A::ignore, S::dcsIgnore},
                {A::param, S::dcsParam},
                {A::collect, S::dcsParam},
                {A::dcsHook, S::dcsPassthrough},
                {A::ignore, s},
                {A::error, S::ground}};
    case S::dcsParam:
        return {{A::ignore, s},
                {A::collect, S::dcsIntermediate},
                {A::param, s},
                {A::ignore, S::dcsIgnore},
                {A::param, s},
                {A::ignore, S::dcsIgnore},
                {A::dcsHook, S::dcsPassthrough},
                {A::ignore, s},
                {A::error, S::ground}};
    // Unlike in csiIgnore, a final byte does not leave this state, because a payload still follows
    // the header. The way out is through the control bytes set in the constructor, ESC among them.
    case S::dcsIgnore:
        return {{A::ignore, s}, {A::ignore, s}, {A::ignore, s}, {A::ignore, s}, {A::ignore, s},
                {A::ignore, s}, {A::ignore, s}, {A::ignore, s}, {A::error, s}};
    case S::dcsIntermediate:
        return {{A::ignore, s},
                {A::collect, s},
                {A::ignore, S::dcsIgnore},
                {A::ignore, S::dcsIgnore},
                {A::ignore, S::dcsIgnore},
                {A::ignore, S::dcsIgnore},
                {A::dcsHook, S::dcsPassthrough},
                {A::ignore, s},
                {A::error, S::ground}};
    // DEL is cut out of the payload: on ignore, parse() delivers the open run, so "ab", DEL, "cd"
    // reaches the handler as two puts. Bytes from 0xA0 on are marked as errors, yet handleError()
    // keeps them as payload and stays in this state.
    case S::dcsPassthrough:
        return {{A::dcsPut, s}, {A::dcsPut, s}, {A::dcsPut, s}, {A::dcsPut, s}, {A::dcsPut, s},
                {A::dcsPut, s}, {A::dcsPut, s}, {A::ignore, s}, {A::error, s}};
    }
    return {};
}

// sosPmApcString does not count: its bytes are dropped, so nothing is buffered or dispatched when
// it ends.
bool isString(S s) {
    return s == S::oscString || s == S::apcString;
}

} // namespace

TransitionTable::TransitionTable() {
    for (int si = 0; si < parserStateCount; ++si) {
        const auto s = static_cast<S>(si);
        const Row row = rowFor(s);
        auto set = [&](unsigned byte, A action, S next) {
            table[si * 256 + byte] = pack(action, next);
        };
        auto setCell = [&](unsigned byte, Row::Cell cell) { set(byte, cell.action, cell.next); };
        for (unsigned b = 0; b < 0x20; ++b) {
            setCell(b, row.c0);
        }
        for (unsigned b = 0x20; b <= 0x2F; ++b) {
            setCell(b, row.intermediate);
        }
        for (unsigned b = 0x30; b <= 0x39; ++b) {
            setCell(b, row.digit);
        }
        setCell(0x3A, row.colon);
        setCell(0x3B, row.semicolon);
        for (unsigned b = 0x3C; b <= 0x3F; ++b) {
            setCell(b, row.marker);
        }
        for (unsigned b = 0x40; b <= 0x7E; ++b) {
            setCell(b, row.finalByte);
        }
        setCell(0x7F, row.del);
        // The one slot written for the whole class of bytes from 0xA0 on; describe() stops at it
        // as well.
        setCell(0xA0, row.high);
        // BEL ends an OSC or APC string. This must come after the C0 loop, which has set it to
        // ignore.
        if (s == S::oscString) {
            set(0x07, A::oscEnd, S::ground);
        }
        if (s == S::apcString) {
            set(0x07, A::oscEnd, S::ground);
        }
        if (s == S::escape) {
            set('P', A::clear, S::dcsEntry);
            set('[', A::clear, S::csiEntry);
            set(']', A::oscStart, S::oscString);
            set('_', A::oscStart, S::apcString);
            set('X', A::ignore, S::sosPmApcString);
            set('^', A::ignore, S::sosPmApcString);
        }

        // Rules that hold in every state.
        const bool string = isString(s);
        const bool passthrough = s == S::dcsPassthrough;
        set(0x18, string ? A::oscEnd : A::execute, S::ground);
        set(0x1A, string ? A::oscEnd : A::execute, S::ground);
        set(0x19, A::error, S::ground);
        set(0x1B,
            string        ? A::oscEnd
            : passthrough ? A::dcsUnhook
                          : A::clear,
            string || passthrough ? S::ground : S::escape);
        if (string) {
            // In UTF-8 a byte 0x80-0x9F inside a string is a continuation byte, never a C1
            // control: it is data wherever the network happened to split the input.
            for (unsigned b = 0x80; b <= 0x9F; ++b) {
                set(b, A::oscPut, s);
            }
            // Leaving out the C1 rules below keeps characters whole: U+00DC is the bytes C3 9C,
            // and the rule for 0x9C would send the parser to ground in the middle of it.
            continue;
        }
        // The default for the C1 range. The lines after it replace the introducers and the
        // terminator, so they must stay below this loop.
        for (unsigned b = 0x80; b <= 0x9F; ++b) {
            set(b, A::execute, S::ground);
        }
        set(0x90, A::clear, S::dcsEntry);
        set(0x98, A::ignore, S::sosPmApcString);
        set(0x9E, A::ignore, S::sosPmApcString);
        set(0x9B, A::clear, S::csiEntry);
        set(0x9C, passthrough ? A::dcsUnhook : A::ignore, S::ground);
        set(0x9D, A::oscStart, S::oscString);
        set(0x9F, A::oscStart, S::apcString);
    }
}

// Built on the first call; the language makes that initialization thread-safe, and the object
// lives until the program exits, so the reference stays valid for the parsers.
const TransitionTable& TransitionTable::shared() {
    static const TransitionTable instance;
    return instance;
}

// Writes one line per state and byte, with the byte in hex, such as "ground 1b clear escape".
std::string TransitionTable::describe() const {
    std::ostringstream out;
    for (int si = 0; si < parserStateCount; ++si) {
        const auto s = static_cast<S>(si);
        for (unsigned b = 0; b <= 0xA0; ++b) {
            const std::uint8_t e = entry(s, static_cast<std::uint8_t>(b));
            out << parserStateName(s) << ' ' << std::hex << b << std::dec << ' '
                << parserActionName(actionOf(e)) << ' ' << parserStateName(stateOf(e)) << '\n';
        }
    }
    return out.str();
}

const char* parserStateName(ParserState state) {
    // Indexed by enumerator value, so the order must match ParserState; a mismatch would mislabel
    // the dump without any error.
    static constexpr const char* names[] = {
        "ground",          "escape",    "escapeIntermediate", "csiEntry",        "csiParam",
        "csiIntermediate", "csiIgnore", "sosPmApcString",     "oscString",       "apcString",
        "dcsEntry",        "dcsParam",  "dcsIgnore",          "dcsIntermediate", "dcsPassthrough"};
    const auto i = static_cast<std::size_t>(state);
    return i < std::size(names) ? names[i] : "none";
}

const char* parserActionName(ParserAction action) {
    static constexpr const char* names[] = {"ignore",   "error",   "print",       "execute",
                                            "oscStart", "oscPut",  "oscEnd",      "csiDispatch",
                                            "param",    "collect", "escDispatch", "clear",
                                            "dcsHook",  "dcsPut",  "dcsUnhook"};
    // The names above follow the order of ParserAction in the same way; a value past the end gives
    // "none" instead of a read beyond the array.
    const auto i = static_cast<std::size_t>(action);
    return i < std::size(names) ? names[i] : "none";
}

} // namespace brisel
