/*
 * Turns sequences the terminal does not recognise into log lines, and turns reply items into the
 * bytes handed to the delegate. The logUnknown functions build their text and pass through
 * logInfo, which drops it when silentLog_ is set. Replies take a separate path: encodeReply
 * flattens the items and emitReply sends the result.
 */
#include <terminal/emulator/reply.h>
#include <terminal/emulator/terminal.h>
#include <terminal/model/log.h>

#include "terminal/debug_lines.h"

namespace brisel {

namespace {
template <typename Range>
std::string listOf(const Range& values) {
    // Elements are widened to integers, so bytes appear as numbers: the single byte '?' gives
    // "[63]", and an empty range gives "[]".
    std::string out = "[";
    bool first = true;
    for (const auto v : values) {
        if (!first) {
            out += ", ";
        }
        first = false;
        out += std::to_string(static_cast<long long>(v));
    }
    return out + "]";
}
} // namespace

std::string bracketedList(ByteSpan values) {
    return listOf(values);
}
std::string bracketedList(const Params& values) {
    return listOf(values);
}

void writeDebugLine(const std::string& line) {
    logLine(LogStream::standardOutput, line);
}

void Terminal::logInfo(const std::string& line) const {
    if (!silentLog_) {
        writeDebugLine("Info: " + line);
    }
}

void Terminal::logUnknownCsi(const Params& pars, ByteSpan collect, std::uint8_t finalByte) {
    logInfo("Brisel: Unknown CSI Code (collect=" + bracketedList(collect) +
            " code=" + static_cast<char>(finalByte) + " pars=" + bracketedList(pars) + ")");
}

void Terminal::logUnknownEsc(ByteSpan collect, std::uint8_t finalByte) {
    // The explicit std::string matters: a bare literal plus a char would be pointer arithmetic.
    logInfo(std::string("Brisel: Unknown ESC Code: ESC + ") + static_cast<char>(finalByte) +
            " txt=" + bracketedList(collect));
}

void Terminal::logUnknownExecute() {
    logInfo("Brisel: Unknown EXECUTE code");
}

void Terminal::logUnknownOsc(std::int64_t code) {
    logInfo("Brisel: Unknown OSC code: " + std::to_string(code));
}

void Terminal::logUnknownApc(std::uint8_t first) {
    logInfo(std::string("Brisel: Unknown APC code: ") + static_cast<char>(first));
}

ParsingState Terminal::reportParseError(ParsingState state) {
    logInfo("Brisel: Parsing error, state: Brisel.ParsingState");
    return state;
}

Bytes introducerBytes(ControlIntroducer introducer, bool send8bit) {
    // Both arrays are indexed by the enum's value, so their order must follow ControlIntroducer.
    // The forms correspond: '[' is 0x5B, and adding 0x40 gives 0x9B.
    static constexpr std::uint8_t eightBit[] = {0x9B, 0x90, 0x9D, 0x9C, 0x9F};
    static constexpr std::uint8_t sevenBit[] = {'[', 'P', ']', '\\', '_'};
    const auto i = static_cast<std::size_t>(introducer);
    if (send8bit) {
        return {eightBit[i]};
    }
    return {0x1B, sevenBit[i]};
}

Bytes encodeReply(const std::vector<ReplyItem>& items) {
    Bytes out;
    for (const auto& item : items) {
        if (const auto* bytes = std::get_if<Bytes>(&item)) {
            out.insert(out.end(), bytes->begin(), bytes->end());
        } else if (const auto* text = std::get_if<std::string>(&item)) {
            out.insert(out.end(), text->begin(), text->end());
        } else {
            // Last alternative: std::get throws if ReplyItem gains another type without a branch
            // here.
            out.push_back(std::get<std::uint8_t>(item));
        }
    }
    return out;
}

void Terminal::emitReply(const std::vector<ReplyItem>& items) {
    const Bytes bytes = encodeReply(items);
    // Without a delegate the reply is dropped.
    if (auto d = delegate()) {
        d->sendReply(*this, bytes);
    }
}

} // namespace brisel
