#pragma once

#include <array>
#include <string>

#include <terminal/emulator/parser_types.h>

namespace brisel {

/// The parser's byte-to-action table: entry (state, byte) at state * 256 + min(byte, 0xA0), each
/// entry action * 16 + next state. Built once per process (thread-safe static) and shared
/// read-only by the parsers of every thread.
class TransitionTable {
public:
    static constexpr std::size_t size = 16 * 256 - 1;

    static const TransitionTable& shared();

    std::uint8_t entry(ParserState state, std::uint8_t byte) const {
        return table[static_cast<std::size_t>(state) * 256 + (byte < 0xA0 ? byte : 0xA0)];
    }
    static ParserAction actionOf(std::uint8_t entry) {
        return static_cast<ParserAction>(entry >> 4);
    }
    static ParserState stateOf(std::uint8_t entry) {
        return static_cast<ParserState>(entry & 0x0F);
    }

    /// One line per state and byte class, for reading the table when debugging the parser.
    std::string describe() const;

    std::array<std::uint8_t, size> table{};

private:
    TransitionTable();
};

const char* parserStateName(ParserState state);
const char* parserActionName(ParserAction action);

} // namespace brisel
