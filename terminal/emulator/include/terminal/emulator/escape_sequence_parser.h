#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include <terminal/emulator/parser_sink.h>
#include <terminal/emulator/parser_types.h>
#include <terminal/emulator/transition_table.h>

namespace brisel {

/// Bounds on what outside input may make the parser hold.
struct ParserLimits {
    static constexpr std::size_t maximumParameters = Params::capacity;
    static constexpr std::int64_t maximumParameterValue = 65535;
    static constexpr std::size_t maximumCollectBytes = 8;
    /// OSC and APC strings (titles, clipboard, inline files, kitty chunks); longer ones are
    /// dropped.
    static constexpr std::size_t maximumStringBytes = std::size_t{10} * 1024 * 1024;
    /// Payload of one DCS string (sixel images); a longer string is aborted.
    static constexpr std::size_t maximumDcsBytes = std::size_t{64} * 1024 * 1024;
};

/// Turns program output into calls on a ParserSink: a table-driven VT500-style state machine with
/// fast paths for text, CSI digits and string payloads. A sequence may be split across blocks at
/// any byte. Thread: the thread that feeds its terminal; no locks.
class EscapeSequenceParser {
public:
    using OscHandler = std::function<void(ByteSpan payload)>;

    /// The sink is not owned; null stands for a terminal that is gone.
    explicit EscapeSequenceParser(ParserSink* sink = nullptr);

    void parse(ByteSpan block);
    /// Back to ground with everything collected discarded and no DCS handler.
    void reset();

    void setSink(ParserSink* sink) { terminal = sink; }
    ParserState state() const { return currentState; }
    const Params& parameters() const { return _pars; }
    const Bytes& collected() const { return _collect; }
    bool hasActiveDcsHandler() const { return activeDcsHandler != nullptr; }

    /// Asked while an APC string is dispatched: the parse stops right after that string, and
    /// the rest of the block and every later block wait unparsed, in order, until
    /// `releaseHeld`. Asked at any other time, the next block waits whole.
    void hold() { holdRequested_ = true; }
    bool holding() const { return holdRequested_; }
    /// Ends the hold; the bytes that waited, to be parsed again by the caller.
    Bytes releaseHeld();

    std::map<std::int64_t, OscHandler> oscHandlers;

    /// Hooks for what no handler takes. The terminal's dispatch calls the ESC, CSI, OSC and
    /// execute ones for sequences and controls it has no handler for (and the parser does, for
    /// all but execute, when the terminal is gone); the parser calls the DCS one for a header
    /// that names no handler, whose payload is then dropped. All are empty at creation except
    /// the CSI one, which writes "Cannot handle ESC-" and the final byte in decimal.
    std::function<void(ByteSpan collect, std::uint8_t finalByte)> escHandlerFallback;
    std::function<void(std::uint8_t finalByte, const Params& params)> dscHandlerFallback;
    std::function<void()> executeHandlerFallback;
    std::function<void(const Params& params, ByteSpan collect, std::uint8_t finalByte)>
        csiHandlerFallback;
    std::function<void(std::int64_t code, ByteSpan payload)> oscHandlerFallback;
    std::function<void(std::uint8_t command, ByteSpan payload)> apcHandlerFallback;

private:
    struct Block;

    // Inline: every control and sequence after text closes its run.
    inline void closePrintRun(Block& block, std::size_t i);
    void deliverDcsRun(Block& block, std::size_t end);
    void abortDcs(Block& block);
    void stringEndReset(Block& block);
    // stringEndReset without the sink's printStateReset.
    void clearCollected(Block& block);
    void dispatchCsi(std::uint8_t finalByte);
    std::size_t parseCsi(Block& block, std::size_t i);
    // Inline, with addSeparator: they run once per parameter byte.
    // A parameter value with one more decimal digit, held at the bound.
    static std::int64_t withDigit(std::int64_t v, std::uint8_t digit) {
        // v is held at the bound already, so v * 10 + 9 cannot overflow.
        return std::min<std::int64_t>(v * 10 + (digit - '0'), ParserLimits::maximumParameterValue);
    }
    void foldDigit(std::uint8_t digit) { _pars.back() = withDigit(_pars.back(), digit); }
    // Always inline: as a call it cost more than the CSI reader's whole loop for a sequence.
    [[gnu::always_inline]] void addSeparator(std::uint8_t separator) {
        if (_parameterLimitExceeded || _pars.size() >= ParserLimits::maximumParameters) {
            _parameterLimitExceeded = true;
            return;
        }
        _pars.append(0);
        _parsTxt.push_back(separator);
    }
    void collectByte(std::uint8_t byte);
    std::size_t collectString(Block& block, std::size_t i);
    void endString(std::uint8_t endingByte);
    void dispatchOsc(ByteSpan buffer);
    void dispatchApc(ByteSpan buffer);
    void hookDcs(std::uint8_t finalByte);
    void execute(std::uint8_t code);
    bool handleError(Block& block, std::size_t i, ParserState& next);

    ParserSink* terminal = nullptr;
    std::unique_ptr<DcsHandler> activeDcsHandler;
    ParserState initialState = ParserState::ground;
    ParserState currentState = ParserState::ground;
    Bytes _osc;
    Bytes _apc;
    Params _pars{0};
    Bytes _parsTxt;
    Bytes _collect;
    bool _parameterLimitExceeded = false;
    bool _stringOverflow = false;
    std::size_t _dcsBytes = 0;
    bool holdRequested_ = false;
    Bytes held_;
    const TransitionTable& table;
};

} // namespace brisel
