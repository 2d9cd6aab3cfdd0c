#pragma once

#include <memory>

#include <terminal/emulator/parser_types.h>

namespace brisel {

/// One complete control sequence as the parser hands it on. The spans live only during the call.
struct CsiSequence {
    std::uint8_t finalByte = 0;
    const Params& params;
    ByteSpan collect;
    /// The separators seen, ';' or ':', separator k standing between parameters k and k + 1.
    ByteSpan separators;
};

/// What the parser knows of a text run's bytes from the scan that found its end.
enum class PrintRunBytes : std::uint8_t {
    printableAscii, // every byte lies in 0x20...0x7E
    unchecked,      // bytes of 0x20 or more, any of them possibly 0x7F or above
};

/// What the parser drives: the terminal in this system, a no-op or recording sink in tests.
/// Thread: the thread that feeds the parser.
class ParserSink {
public:
    virtual ~ParserSink() = default;
    /// A run of bytes of 0x20 or more from the ground state; may end inside a UTF-8 sequence.
    virtual void print(ByteSpan run, PrintRunBytes bytes) = 0;
    /// The parser discarded its collected state: drop any partly received character.
    virtual void printStateReset() = 0;
    virtual void execute(std::uint8_t code) = 0;
    /// A sink that keeps print state resets it first, as printStateReset would: the parser's
    /// reader of whole sequences calls no printStateReset of its own before it.
    virtual void dispatchCsi(const CsiSequence& sequence) = 0;
    virtual void dispatchEsc(ByteSpan collect, std::uint8_t finalByte) = 0;
    virtual void dispatchOsc(std::int64_t code, ByteSpan payload) = 0;
    /// The factory of DCS consumers: none for a header that names no handler.
    virtual std::unique_ptr<DcsHandler> makeDcsHandler(ByteSpan collect,
                                                       std::uint8_t finalByte) = 0;
    virtual void handleKittyGraphicsCommand(ByteSpan payload) = 0;
    virtual ParsingState parseError(ParsingState state) = 0;
};

/// A sink that does nothing, so that the parser can run alone.
class NoOpParserSink : public ParserSink {
public:
    void print(ByteSpan, PrintRunBytes) override {}
    void printStateReset() override {}
    void execute(std::uint8_t) override {}
    void dispatchCsi(const CsiSequence&) override {}
    void dispatchEsc(ByteSpan, std::uint8_t) override {}
    void dispatchOsc(std::int64_t, ByteSpan) override {}
    std::unique_ptr<DcsHandler> makeDcsHandler(ByteSpan, std::uint8_t) override { return nullptr; }
    void handleKittyGraphicsCommand(ByteSpan) override {}
    ParsingState parseError(ParsingState state) override { return state; }
};

} // namespace brisel
