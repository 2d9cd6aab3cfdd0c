#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include <terminal/emulator/escape_sequence_parser.h>
#include <terminal/model/log.h>

#include "parser/parser_profile.h"

namespace brisel {

namespace {
constexpr std::uint8_t BEL = 0x07, CAN = 0x18, SUB = 0x1A, ESC = 0x1B;

/// The eight bytes at p as a word, with the top bit of every byte below 0x20 set; the lowest
/// set bit is exact (a borrow only runs above a byte that is flagged).
std::uint64_t controlFlags(const std::uint8_t* p) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
    return (word - ones * 0x20) & ~word & (ones * 0x80);
}

/// Steps from i over eight bytes at a time while none of them is a C0 control (text and
/// image payloads come in long runs); stops at the first word that holds one, or near the end.
std::size_t skipControlFreeWords(ByteSpan bytes, std::size_t i) {
    const std::size_t n = bytes.size();
    while (n - i >= 8 && controlFlags(bytes.data() + i) == 0) {
        i += 8;
    }
    return i;
}

/// The top bit of every byte of 0x7F or above in a word of bytes none of which is below 0x20
/// (where no byte has its top bit set, adding one carries out of none).
std::uint64_t nonAsciiFlags(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    return ((word + ones) | word) & (ones * 0x80);
}

/// The index of the first byte below 0x20 from i on, or the size. In the word that holds one,
/// the first is found from the lowest flag, so that the short runs between two sequences end
/// without a loop per byte. Flags the bytes of 0x7F or above it steps over into nonAscii, so
/// that the print handler need not look at a short run again (a check per run mispredicts on
/// its length). Always inline: it runs for every text run, from the parse loop and the CSI
/// reader.
[[gnu::always_inline]] inline std::size_t skipPrintable(ByteSpan bytes, std::size_t i,
                                                        std::uint64_t& nonAscii) {
    const std::size_t n = bytes.size();
    while (n - i >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, 8);
        const std::uint64_t controls = controlFlags(bytes.data() + i);
        if (controls != 0) {
            if (std::endian::native != std::endian::little) {
                break;
            }
            // Only the bytes below the first control belong to the run; a carry from the
            // bytes above it cannot reach them.
            nonAscii |= nonAsciiFlags(word) & ((controls & (~controls + 1)) - 1);
            return i + static_cast<std::size_t>(std::countr_zero(controls) / 8);
        }
        nonAscii |= nonAsciiFlags(word);
        i += 8;
    }
    while (i < n && bytes[i] >= 0x20) {
        nonAscii |= (bytes[i] | (bytes[i] + 1U)) & 0x80U;
        ++i;
    }
    return i;
}

} // namespace

/// The open runs of the block being parsed: start indices, or -1 while none is open.
struct EscapeSequenceParser::Block {
    ByteSpan bytes;
    std::int64_t printStart = -1;
    std::int64_t dcsStart = -1;
    /// Non-zero when the open text run may hold a byte of 0x7F or above.
    std::uint64_t printNonAscii = 0;
    void openPrintRun(std::size_t i, std::uint64_t nonAscii) {
        if (printStart < 0) {
            printStart = static_cast<std::int64_t>(i);
            printNonAscii = 0;
        }
        printNonAscii |= nonAscii;
    }
};

EscapeSequenceParser::EscapeSequenceParser(ParserSink* sink)
    : terminal(sink), table(TransitionTable::shared()) {
    csiHandlerFallback = [](const Params&, ByteSpan, std::uint8_t finalByte) {
        logLine(LogStream::standardOutput, "Cannot handle ESC-" + std::to_string(finalByte));
    };
}

void EscapeSequenceParser::reset() {
    currentState = initialState;
    _osc.clear();
    _apc.clear();
    _parsTxt.clear();
    _collect.clear();
    _pars.reset();
    _parameterLimitExceeded = false;
    _stringOverflow = false;
    _dcsBytes = 0;
    activeDcsHandler.reset();
    if (terminal != nullptr) {
        terminal->printStateReset();
    }
}

inline void EscapeSequenceParser::closePrintRun(Block& block, std::size_t i) {
    if (block.printStart < 0) {
        return;
    }
    const auto start = static_cast<std::size_t>(block.printStart);
    block.printStart = -1;
    if (terminal != nullptr) {
        terminal->print(block.bytes.subspan(start, i - start), block.printNonAscii == 0
                                                                   ? PrintRunBytes::printableAscii
                                                                   : PrintRunBytes::unchecked);
    }
}

void EscapeSequenceParser::deliverDcsRun(Block& block, std::size_t end) {
    if (block.dcsStart < 0) {
        return;
    }
    const auto start = static_cast<std::size_t>(block.dcsStart);
    block.dcsStart = -1;
    if (activeDcsHandler == nullptr || end <= start) {
        return;
    }
    _dcsBytes += end - start;
    if (_dcsBytes > ParserLimits::maximumDcsBytes) {
        // Too large to be a real image: the handler is dropped as if the string were aborted.
        activeDcsHandler.reset();
        return;
    }
    activeDcsHandler->put(block.bytes.subspan(start, end - start));
}

void EscapeSequenceParser::abortDcs(Block& block) {
    block.dcsStart = -1;
    activeDcsHandler.reset();
}

// Inline: it runs for every sequence.
inline void EscapeSequenceParser::stringEndReset(Block& block) {
    clearCollected(block);
    if (terminal != nullptr) {
        terminal->printStateReset();
    }
}

inline void EscapeSequenceParser::clearCollected(Block& block) {
    _collect.clear();
    _parsTxt.clear();
    _apc.clear();
    _osc.clear();
    _pars.reset();
    _parameterLimitExceeded = false;
    _stringOverflow = false;
    _dcsBytes = 0;
    block.dcsStart = -1;
}

void EscapeSequenceParser::collectByte(std::uint8_t byte) {
    if (_collect.size() >= ParserLimits::maximumCollectBytes) {
        // No function has this many intermediates: drop the sequence rather than grow.
        _parameterLimitExceeded = true;
        return;
    }
    _collect.push_back(byte);
}

std::size_t EscapeSequenceParser::collectString(Block& block, std::size_t i) {
    Bytes& buffer = currentState == ParserState::apcString ? _apc : _osc;
    const ByteSpan bytes = block.bytes;
    const std::size_t n = bytes.size();
    std::size_t runStart = i;
    auto flush = [&](std::size_t end) {
        if (end <= runStart) {
            return;
        }
        if (_stringOverflow ||
            buffer.size() + (end - runStart) > ParserLimits::maximumStringBytes) {
            _stringOverflow = true;
            buffer.clear();
            buffer.shrink_to_fit();
            return;
        }
        buffer.insert(buffer.end(), bytes.begin() + static_cast<std::ptrdiff_t>(runStart),
                      bytes.begin() + static_cast<std::ptrdiff_t>(end));
    };
    while (i < n) {
        i = skipControlFreeWords(bytes, i);
        if (i == n) {
            break;
        }
        const std::uint8_t c = bytes[i];
        if (c >= 0x20) {
            ++i;
            continue;
        }
        flush(i);
        if (c == BEL || c == CAN || c == SUB || c == ESC) {
            return i;
        }
        ++i; // other C0 controls are dropped from the string
        runStart = i;
    }
    flush(i);
    return i;
}

void EscapeSequenceParser::dispatchOsc(ByteSpan buffer) {
    std::size_t semicolon = 0;
    while (semicolon < buffer.size() && buffer[semicolon] != ';') {
        ++semicolon;
    }
    if (semicolon == 0) {
        return;
    }
    std::int64_t code = 0;
    for (std::size_t k = 0; k < semicolon; ++k) {
        const std::uint8_t c = buffer[k];
        if (c < '0' || c > '9') {
            return;
        }
        const std::int64_t d = c - '0';
        if (code > (std::numeric_limits<std::int64_t>::max() - d) / 10) {
            return;
        }
        code = code * 10 + d;
    }
    const ByteSpan payload = semicolon < buffer.size() ? buffer.subspan(semicolon + 1) : ByteSpan{};
    if (auto handler = oscHandlers.find(code); handler != oscHandlers.end()) {
        handler->second(payload);
        return;
    }
    if (terminal != nullptr) {
        terminal->dispatchOsc(code, payload);
    } else if (oscHandlerFallback) {
        oscHandlerFallback(code, payload);
    }
}

void EscapeSequenceParser::dispatchApc(ByteSpan buffer) {
    const std::uint8_t command = buffer[0];
    const ByteSpan payload = buffer.subspan(1);
    if (terminal != nullptr && command == 'G') {
        terminal->handleKittyGraphicsCommand(payload);
    } else if (apcHandlerFallback) {
        apcHandlerFallback(command, payload);
    }
}

void EscapeSequenceParser::endString(std::uint8_t endingByte) {
    const bool apc = currentState == ParserState::apcString;
    // A copy, so that a handler that feeds the terminal again cannot pull the buffer away.
    Bytes buffer;
    buffer.swap(apc ? _apc : _osc);
    if (endingByte == CAN || endingByte == SUB || buffer.empty() || _stringOverflow) {
        return;
    }
    if (apc) {
        dispatchApc(buffer);
    } else {
        dispatchOsc(buffer);
    }
}

void EscapeSequenceParser::hookDcs(std::uint8_t finalByte) {
    activeDcsHandler.reset();
    _dcsBytes = 0;
    if (_parameterLimitExceeded) {
        return;
    }
    if (terminal != nullptr) {
        activeDcsHandler = terminal->makeDcsHandler(_collect, finalByte);
    }
    if (activeDcsHandler != nullptr) {
        activeDcsHandler->hook(_collect, _pars, finalByte);
    } else if (dscHandlerFallback) {
        // No handler takes the header: its payload and end are dropped.
        dscHandlerFallback(finalByte, _pars);
    }
}

void EscapeSequenceParser::execute(std::uint8_t code) {
    if (terminal != nullptr) {
        terminal->execute(code);
    }
}

bool EscapeSequenceParser::handleError(Block& block, std::size_t i, ParserState& next) {
    const std::uint8_t b = block.bytes[i];
    if (b >= 0xA0) {
        switch (currentState) {
        case ParserState::ground:
            block.openPrintRun(i, 0x80);
            next = currentState;
            return false;
        case ParserState::csiIgnore:
        case ParserState::dcsIgnore:
            next = currentState;
            return false;
        case ParserState::dcsPassthrough:
            if (block.dcsStart < 0) {
                block.dcsStart = static_cast<std::int64_t>(i);
            }
            next = currentState;
            return false;
        default:
            break;
        }
    }
    ParsingState state;
    state.position = static_cast<std::int64_t>(i);
    state.code = b;
    state.currentState = currentState;
    state.print = block.printStart;
    state.dcs = block.dcsStart;
    state.osc = _osc;
    state.apc = _apc;
    state.collect = _collect;
    if (terminal != nullptr) {
        state = terminal->parseError(std::move(state));
    }
    next = ParserState::ground;
    return state.abort;
}

inline void EscapeSequenceParser::dispatchCsi(std::uint8_t finalByte) {
    if (_parameterLimitExceeded) {
        return;
    }
    if (terminal != nullptr) {
        terminal->dispatchCsi(CsiSequence{finalByte, _pars, _collect, _parsTxt});
    } else if (csiHandlerFallback) {
        csiHandlerFallback(_pars, _collect, finalByte);
    }
}

// ESC [ from the ground state, read in one pass when the whole sequence is in the block and
// holds nothing but an optional private marker, parameters, intermediates and the final
// byte: what the table would do byte by byte, without a transition per byte. Anything else
// (a control inside, a byte that makes it ignored, the end of the block) goes back to the
// table at the byte after the '[', in the state the table would have reached there.
std::size_t EscapeSequenceParser::parseCsi(Block& block, std::size_t i) {
    const ByteSpan bytes = block.bytes;
    const std::size_t n = bytes.size();
    // The parameter being read is folded in a register and stored into _pars.back() when it
    // ends (or before anything could stop the folding), not written back at every digit.
    std::int64_t value = 0;
    const auto store = [&] {
        if (!_parameterLimitExceeded) {
            _pars.back() = value;
        }
    };
    // One sequence per turn: a sequence right after another (an erase, then a move), or after
    // a text run that follows one, is read here as the parse loop would read it, without
    // going back to it first.
    for (;;) {
        closePrintRun(block, i);
        // ESC and '[' each clear; a second clear changes nothing. The sink's print state is
        // reset by the dispatch (a virtual call less for every sequence), or below when there
        // is none.
        clearCollected(block);
        std::size_t j = i + 2;
        ParserState state = ParserState::csiEntry;
        if (j < n && bytes[j] >= 0x3C && bytes[j] <= 0x3F) {
            collectByte(bytes[j]);
            state = ParserState::csiParam;
            ++j;
        }
        value = 0;
        bool dispatched = false;
        while (j < n) {
            const std::uint8_t c = bytes[j];
            if (c >= '0' && c <= '9') {
                if (state == ParserState::csiIntermediate) {
                    break;
                }
                // The digits of one parameter in a loop of their own, without the state checks.
                std::uint8_t d = c;
                do {
                    value = withDigit(value, d);
                    ++j;
                } while (j < n && (d = bytes[j]) >= '0' && d <= '9');
                state = ParserState::csiParam;
                continue;
            }
            if (c == ';' || c == ':') {
                if (state == ParserState::csiIntermediate ||
                    (c == ':' && state == ParserState::csiEntry)) {
                    break;
                }
                store();
                addSeparator(c);
                value = 0;
                state = ParserState::csiParam;
            } else if (c >= 0x40 && c <= 0x7E) {
                store();
                currentState = state;
                if (_parameterLimitExceeded && terminal != nullptr) {
                    terminal->printStateReset(); // dropped: no dispatch resets it
                }
                dispatchCsi(c);
                currentState = ParserState::ground;
                dispatched = true;
                ++j;
                break;
            } else if (c >= 0x20 && c <= 0x2F) {
                store();
                collectByte(c);
                state = ParserState::csiIntermediate;
            } else {
                break;
            }
            ++j;
        }
        if (!dispatched) {
            stringEndReset(block);
            currentState = ParserState::csiEntry;
            return i + 2;
        }
        if (j < n && bytes[j] >= 0x20) {
            // Text: its run, as the parse loop opens it.
            const std::uint8_t b = bytes[j];
            block.openPrintRun(j, (b | (b + 1U)) & 0x80U);
            j = skipPrintable(bytes, j + 1, block.printNonAscii);
        }
        if (j + 1 >= n || bytes[j] != ESC || bytes[j + 1] != '[') {
            return j;
        }
        i = j;
    }
}

Bytes EscapeSequenceParser::releaseHeld() {
    holdRequested_ = false;
    return std::exchange(held_, {});
}

void EscapeSequenceParser::parse(ByteSpan bytes) {
    if (holdRequested_) {
        held_.insert(held_.end(), bytes.begin(), bytes.end());
        return;
    }
    const ParserProfileInterval profile(bytes.size());
    Block block{bytes};
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = bytes[i];
        if (currentState == ParserState::ground && b >= 0x20) {
            block.openPrintRun(i, (b | (b + 1U)) & 0x80U);
            ++i;
            i = skipPrintable(bytes, i, block.printNonAscii);
            continue;
        }
        if (currentState == ParserState::ground && b == ESC && i + 1 < n && bytes[i + 1] == '[') {
            i = parseCsi(block, i);
            continue;
        }
        if (currentState == ParserState::dcsPassthrough && b >= 0x20 && b < 0x7f) {
            // A string's data (sixel images run to megabytes): put as one run.
            if (block.dcsStart < 0) {
                block.dcsStart = static_cast<std::int64_t>(i);
            }
            ++i;
            while (i < n && bytes[i] >= 0x20 && bytes[i] < 0x7f) {
                ++i;
            }
            continue;
        }
        if (currentState == ParserState::csiParam && b >= '0' && b <= '9') {
            do {
                if (!_parameterLimitExceeded) {
                    foldDigit(bytes[i]);
                }
                ++i;
            } while (i < n && bytes[i] >= '0' && bytes[i] <= '9');
            continue;
        }
        const std::uint8_t entry = table.entry(currentState, b);
        const ParserAction action = TransitionTable::actionOf(entry);
        ParserState next = TransitionTable::stateOf(entry);
        const ParserState before = currentState;
        switch (action) {
        case ParserAction::ignore:
            if (block.printStart >= 0) {
                closePrintRun(block, i);
            } else {
                deliverDcsRun(block, i);
            }
            break;
        case ParserAction::error:
            if (handleError(block, i, next)) {
                return;
            }
            break;
        case ParserAction::print:
            block.openPrintRun(i, 0x80);
            break;
        case ParserAction::execute:
            closePrintRun(block, i);
            if (before == ParserState::dcsPassthrough) {
                abortDcs(block);
            }
            execute(b);
            break;
        case ParserAction::oscStart:
            closePrintRun(block, i);
            (next == ParserState::apcString ? _apc : _osc).clear();
            _stringOverflow = false;
            break;
        case ParserAction::oscPut:
            i = collectString(block, i);
            continue;
        case ParserAction::oscEnd:
            endString(b);
            stringEndReset(block);
            next = b == ESC ? ParserState::escape : ParserState::ground;
            if (holdRequested_) {
                // The string's handler waits for work of its own: what follows keeps its place.
                currentState = next;
                held_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(i) + 1, bytes.end());
                return;
            }
            break;
        case ParserAction::csiDispatch:
            dispatchCsi(b);
            break;
        case ParserAction::param:
            if (b == ';' || b == ':') {
                addSeparator(b);
            } else if (!_parameterLimitExceeded) {
                foldDigit(b);
            }
            break;
        case ParserAction::collect:
            collectByte(b);
            break;
        case ParserAction::escDispatch:
            if (terminal != nullptr) {
                terminal->dispatchEsc(_collect, b);
            } else if (escHandlerFallback) {
                escHandlerFallback(_collect, b);
            }
            break;
        case ParserAction::clear:
            closePrintRun(block, i);
            stringEndReset(block);
            break;
        case ParserAction::dcsHook:
            hookDcs(b);
            break;
        case ParserAction::dcsPut:
            if (block.dcsStart < 0) {
                block.dcsStart = static_cast<std::int64_t>(i);
            }
            break;
        case ParserAction::dcsUnhook:
            deliverDcsRun(block, i);
            if (activeDcsHandler != nullptr) {
                // Moved out first: unhook may feed the terminal, which must see no active string.
                auto handler = std::move(activeDcsHandler);
                handler->unhook();
            }
            stringEndReset(block);
            next = b == ESC ? ParserState::escape : ParserState::ground;
            break;
        }
        if (before == ParserState::dcsPassthrough && next != ParserState::dcsPassthrough &&
            action != ParserAction::dcsUnhook) {
            // CAN, SUB, an 8-bit control or an introducer left the string: its handler must not
            // receive the payload of a later string whose header names no handler.
            abortDcs(block);
        }
        currentState = next;
        ++i;
    }
    if (currentState == ParserState::ground) {
        closePrintRun(block, n);
    } else if (currentState == ParserState::dcsPassthrough) {
        deliverDcsRun(block, n);
    }
}

} // namespace brisel
