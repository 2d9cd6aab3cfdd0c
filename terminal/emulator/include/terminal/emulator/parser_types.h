#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace brisel {

/// The fifteen states of the VT500-style parser; the raw values index the transition table.
enum class ParserState : std::uint8_t {
    ground = 0,
    escape,
    escapeIntermediate,
    csiEntry,
    csiParam,
    csiIntermediate,
    csiIgnore,
    sosPmApcString,
    oscString,
    apcString,
    dcsEntry,
    dcsParam,
    dcsIgnore,
    dcsIntermediate,
    dcsPassthrough,
};

inline constexpr int parserStateCount = 15;

enum class ParserAction : std::uint8_t {
    ignore = 0,
    error,
    print,
    execute,
    oscStart,
    oscPut,
    oscEnd,
    csiDispatch,
    param,
    collect,
    escDispatch,
    clear,
    dcsHook,
    dcsPut,
    dcsUnhook,
};

using ByteSpan = std::span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;
/// Numeric parameters of a control sequence; never empty when handed to a handler.
using Params = std::vector<std::int64_t>;

/// What the error hook sees of the parser at a byte the table marks as an error.
struct ParsingState {
    std::int64_t position = 0;
    std::uint8_t code = 0;
    ParserState currentState = ParserState::ground;
    std::int64_t print = -1;
    std::int64_t dcs = -1;
    Bytes osc;
    Bytes apc;
    Bytes collect;
    std::vector<std::int32_t> parameters;
    bool abort = false;
};

/// Consumer of one DCS string: the header once, the payload in any number of runs, then the end.
/// A string aborted by CAN, SUB or an 8-bit control gets no unhook. Thread: the parser's.
class DcsHandler {
public:
    virtual ~DcsHandler() = default;
    virtual void hook(ByteSpan collect, const Params& params, std::uint8_t finalByte) = 0;
    virtual void put(ByteSpan data) = 0;
    virtual void unhook() = 0;
};

} // namespace brisel
