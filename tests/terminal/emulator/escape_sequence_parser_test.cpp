/*
 * Checks the escape sequence parser by the calls it makes: bytes go in, a recording sink turns the
 * calls into short strings, and the tests compare these with the expected ones. Most tests drive a
 * bare parser, whose state lasts from one parse call to the next, so many of them cut their input
 * into blocks on purpose. Two parameterized suites check that the way input is cut makes no
 * difference and that text runs are described exactly. The debug-line and terminfo tests feed a
 * whole terminal instead and read what it writes to standard output.
 */
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <terminal/emulator/escape_sequence_parser.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

using namespace std::string_view_literals;

// Copies the bytes, so that the recorded events do not depend on the parser's buffers after the
// call.
std::string str(ByteSpan b) {
    return {b.begin(), b.end()};
}

// Writes to a log that belongs to the sink, so the record is still there once the parser has let
// go of the handler. The log must outlive the handler.
struct RecordingDcs : DcsHandler {
    explicit RecordingDcs(std::string& log) : log(log) {}
    void hook(ByteSpan collect, const Params& params, std::uint8_t f) override {
        log += "hook(" + str(collect) + "," + std::to_string(params.size()) + "," +
               static_cast<char>(f) + ")";
    }
    void put(ByteSpan data) override { log += "put(" + str(data) + ")"; }
    void unhook() override { log += "unhook"; }
    std::string& log;
};

// Records every action as a short line.
struct RecordingSink : NoOpParserSink {
    void print(ByteSpan run, PrintRunBytes) override { events.push_back("print:" + str(run)); }
    void execute(std::uint8_t code) override { events.push_back("exec:" + std::to_string(code)); }
    void dispatchCsi(const CsiSequence& s) override {
        // The parts are joined by colons: collected bytes, parameters, separators, final byte. CSI
        // 4:3m gives "csi::4,3:::m", where the middle one of the three colons before the m is the
        // separator itself.
        std::string e = "csi:" + str(s.collect) + ":";
        for (std::size_t i = 0; i < s.params.size(); ++i) {
            e += (i ? "," : "") + std::to_string(s.params[i]);
        }
        e += ":" + str(s.separators) + ":" + static_cast<char>(s.finalByte);
        events.push_back(e);
    }
    void dispatchEsc(ByteSpan collect, std::uint8_t f) override {
        events.push_back("esc:" + str(collect) + static_cast<char>(f));
    }
    void dispatchOsc(std::int64_t code, ByteSpan payload) override {
        events.push_back("osc:" + std::to_string(code) + ":" + str(payload));
    }
    std::unique_ptr<DcsHandler> makeDcsHandler(ByteSpan collect, std::uint8_t f) override {
        // Only a plain q header gets a handler. Null for the others means that nobody takes the
        // payload, which the tests of unknown headers rely on.
        if (collect.empty() && f == 'q') {
            return std::make_unique<RecordingDcs>(dcs);
        }
        return nullptr;
    }
    void handleKittyGraphicsCommand(ByteSpan payload) override {
        events.push_back("kitty:" + str(payload));
    }
    ParsingState parseError(ParsingState state) override {
        // Records the offending byte and the number of the state it came in. The state is handed
        // back as it was, so recording asks for no change.
        events.push_back("error:" + std::to_string(state.code) + ":" +
                         std::to_string(static_cast<int>(state.currentState)));
        return state;
    }
    std::vector<std::string> events;
    std::string dcs;
};

struct ParserFixture : ::testing::Test {
    ParserFixture() : parser(&sink) {
        // Receives the APC strings that are not kitty graphics commands, with the first byte of
        // the string apart from the rest.
        parser.apcHandlerFallback = [this](std::uint8_t c, ByteSpan p) {
            sink.events.push_back(std::string("apc:") + static_cast<char>(c) + str(p));
        };
    }
    void feed(std::string_view s) {
        parser.parse(ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    }
    using Events = std::vector<std::string>;
    // Declared before the parser, so it is built first and destroyed last; the parser and the DCS
    // handlers it owns refer to it.
    RecordingSink sink;
    EscapeSequenceParser parser;
};

TEST_F(ParserFixture, ParametersAndSeparators) {
    // 99999 is held at 65535, and the missing number in ";5H" reads as 0. In the last sequence
    // both the marker "?" and the intermediate "$" end up in the collected bytes.
    feed(CSI "38;2;255;0;0m" CSI "4:3m" CSI "99999A" CSI ";5H" CSI "?1$p");
    EXPECT_EQ(sink.events, (Events{"csi::38,2,255,0,0:;;;;:m", "csi::4,3:::m", "csi::65535::A",
                                   "csi::0,5:;:H", "csi:?$:1::p"}));
}

TEST_F(ParserFixture, TwentyFourParametersDispatchTwentyFiveDrop) {
    std::string p24, p25;
    // Builds the numbers 0 to 23, the longest list that is still dispatched. One more drops the
    // sequence as a whole, yet its final byte is still consumed, so only "ok" comes out as text.
    for (int i = 0; i < 24; ++i) {
        p24 += (i ? ";" : "") + std::to_string(i);
    }
    p25 = p24 + ";24";
    feed(CSI + p24 + "m" CSI + p25 + "mok");
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0].substr(0, 9), "csi::0,1,");
    EXPECT_EQ(sink.events[1], "print:ok");
}

TEST_F(ParserFixture, SplitSequenceContinuesAcrossBlocks) {
    feed(ESC "[");
    // The 3 that ends this block and the 1 that starts the next form one number, 31. Text does not
    // wait in the same way: a run is handed on when its block ends, so "ab" and "cd" are two
    // events.
    feed("1;3");
    feed("1mab");
    feed("cd");
    EXPECT_EQ(sink.events, (Events{"csi::1,31:;:m", "print:ab", "print:cd"}));
}

TEST_F(ParserFixture, HighBytesInGroundAreText) {
    // 0x9B is the eight-bit form of CSI but counts as text here. The literal is in two pieces
    // because the digit after it would otherwise be read as part of the hex escape.
    feed("\x9b"
         "1m");
    EXPECT_EQ(sink.events, (Events{"print:\x9b"
                                   "1m"}));
}

TEST_F(ParserFixture, EmInTextCallsTheErrorHookAndStaysInTheRun) {
    // The hook is called when the byte is met, while the run is printed only at its end, so the
    // error comes before the text that precedes it.
    feed("abc\x19"
         "def");
    EXPECT_EQ(sink.events, (Events{"error:25:0", "print:abc\x19"
                                                 "def"}));
}

TEST_F(ParserFixture, CanCancelsASequence) {
    // CAN, byte 24, is executed and ends the sequence, so the m after it is ordinary text.
    feed(CSI "1\x18m");
    EXPECT_EQ(sink.events, (Events{"exec:24", "print:m"}));
}

TEST_F(ParserFixture, OscEndings) {
    // The strings end in turn with BEL, ST, CAN and SUB, followed by one with no code and one with
    // a letter in its code. Only the first two are dispatched; the last two are dropped although
    // they end properly.
    feed(OSC "0;title\x07" OSC "0;title" ST OSC "0;x\x18" OSC "0;y\x1a" OSC ";x\x07" OSC
             "10a;x\x07");
    EXPECT_EQ(sink.events, (Events{"osc:0:title", "osc:0:title", "esc:\\"}))
        << "ESC \\ completes as an ESC sequence; CAN and SUB drop the string";
}

TEST_F(ParserFixture, EightBitStInsideTheStringIsData) {
    feed(OSC "0;a\x9c"
             "b\x07");
    EXPECT_EQ(sink.events, (Events{"osc:0:a\x9c"
                                   "b"}));
}

// A UTF-8 title whose continuation byte 0x9C (from U+4E1C) starts a block must not end the string.
TEST_F(ParserFixture, ContinuationByteAtTheStartOfABlockStaysInTheString) {
    // The split moves through the three bytes of the character, from before the first to after the
    // last. At split 2 the second block starts with 0x9C itself.
    for (std::size_t split = 0; split <= 3; ++split) {
        sink.events.clear();
        const std::string title = "\xe4\xb8\x9c";
        feed(std::string(OSC "2;") + title.substr(0, split));
        feed(title.substr(split) + "\x07");
        EXPECT_EQ(sink.events, (Events{"osc:2:" + title})) << "split " << split;
        sink.events.clear();
        feed(std::string(ESC "_G") + title.substr(0, split));
        // This string ends with ST instead of BEL, so the backslash adds an ESC event of its own
        // after the payload.
        feed(title.substr(split) + ST);
        EXPECT_EQ(sink.events, (Events{"kitty:" + title, "esc:\\"})) << "split " << split;
    }
}

TEST_F(ParserFixture, DcsStreamsToItsHandler) {
    // The header has no parameter and still reports one. The first block ends inside the payload,
    // so its data is put at once; in the second block the DEL is left out and cuts the data in
    // two.
    feed(DCS "q#0;2;0;0;0");
    feed("!10~\x7f"
         "-" ST);
    EXPECT_EQ(sink.dcs, "hook(,1,q)put(#0;2;0;0;0)put(!10~)put(-)unhook");
}

TEST_F(ParserFixture, AbortedDcsLeavesNoHandlerForTheNextString) {
    // The second header has no handler. If the aborted one were still attached, "payload" would
    // show up in its log.
    feed(DCS "qabc\x18" DCS "zpayload" ST);
    EXPECT_EQ(sink.dcs, "hook(,1,q)") << "aborted: no put of the open run, no unhook";
    EXPECT_FALSE(parser.hasActiveDcsHandler());
    // The byte 0x9A aborts the string just as CAN does, here before any payload, so the log gains
    // a second hook and nothing else.
    feed(DCS "q"
             "\x9a" DCS "$zmore" ST);
    EXPECT_EQ(sink.dcs, "hook(,1,q)hook(,1,q)");
}

TEST_F(ParserFixture, ApcAndSos) {
    // The first string has an empty payload and still reaches the kitty handler. The text of the
    // SOS string is thrown away, and only its closing ESC sequence and the z after it are
    // reported.
    feed(ESC "_G\x07" ESC "_Xabc\x07" ESC "Xtext" ST "z");
    EXPECT_EQ(sink.events, (Events{"kitty:", "apc:Xabc", "esc:\\", "print:z"}));
}

TEST_F(ParserFixture, OversizedStringsAreDroppedAndDoNotStick) {
    feed(OSC "0;");
    const std::string chunk(1 << 20, 'a');
    // The comparison is "less or equal", so one block more than the limit holds is fed: a limit of
    // n blocks gets n + 1.
    for (std::size_t i = 0; i <= ParserLimits::maximumStringBytes / chunk.size(); ++i) {
        feed(chunk);
    }
    // The BEL ends the string that grew too long, which gives no event. The short one behind it
    // must come through, which shows that the overflow was cleared.
    feed("\x07" OSC "0;ok\x07");
    EXPECT_EQ(sink.events, (Events{"osc:0:ok"}));
}

TEST_F(ParserFixture, OversizedApcStringsAreDropped) {
    feed(ESC "_G");
    const std::string chunk(1 << 20, 'a');
    for (std::size_t i = 0; i <= ParserLimits::maximumStringBytes / chunk.size(); ++i) {
        feed(chunk);
    }
    feed(ST ESC "_Gok" ST);
    // The oversized payload is missing, but the ST that closes it still gives its ESC event, so
    // there are two of these around the short string.
    EXPECT_EQ(sink.events, (Events{"esc:\\", "kitty:ok", "esc:\\"}));
}

// A header that names no handler goes to the DCS fallback with its final byte and parameters;
// its payload reaches nobody. A header the sink takes, and one dropped for too many
// intermediates, do not.
TEST(ParserFallbacks, UnknownDcsHeaderReachesTheDcsFallback) {
    // The second pass gives the parser no sink at all. Then nobody can take the q header either,
    // and it goes to the fallback with its missing parameter as 0.
    for (const bool sinkGone : {false, true}) {
        RecordingSink sink;
        EscapeSequenceParser parser(sinkGone ? nullptr : &sink);
        std::vector<std::string> headers;
        parser.dscHandlerFallback = [&](std::uint8_t f, const Params& params) {
            std::string h(1, static_cast<char>(f));
            for (const auto p : params) {
                h += "," + std::to_string(p);
            }
            headers.push_back(h);
        };
        const std::string input = DCS "1;2zpayload" ST DCS "qsix" ST DCS "         zx" ST;
        parser.parse(ByteSpan(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
        if (sinkGone) {
            EXPECT_EQ(headers, (std::vector<std::string>{"z,1,2", "q,0"}));
        } else {
            EXPECT_EQ(headers, (std::vector<std::string>{"z,1,2"}));
            EXPECT_EQ(sink.dcs, "hook(,1,q)put(six)unhook");
        }
        EXPECT_FALSE(parser.hasActiveDcsHandler());
    }
}

// Controls without a handler reach the execute fallback, which the terminal fills with its
// debug line; the controls it handles, and a terminal with silentLog, write nothing.
TEST(ParserFallbacks, ControlsWithoutHandlerReachTheExecuteFallback) {
    Harness h(10, 3);
    // The debug lines are written only with silentLog off, so the test has to switch it off before
    // it captures the output.
    h.terminal->setSilentLog(false);
    ::testing::internal::CaptureStdout();
    // The sv suffix keeps the full length; as a plain C string the literal would end at its first
    // byte, which is NUL. The fourth message comes from the 0x06 inside the control sequence,
    // which is executed while the sequence is still being read.
    h.feed("\x00\x05\x1c" CSI "1\x06m"sv);
    h.feed("a\x07\x08\t\r\n\x0e\x0f");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Info: Brisel: Unknown EXECUTE code\n"
                                                        "Info: Brisel: Unknown EXECUTE code\n"
                                                        "Info: Brisel: Unknown EXECUTE code\n"
                                                        "Info: Brisel: Unknown EXECUTE code\n");
    EXPECT_EQ(h.screenText(), "a");
    h.terminal->setSilentLog(true);
    ::testing::internal::CaptureStdout();
    h.feed("\x00\x05"sv);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// A DCS string longer than any image is aborted: its handler gets no more data and no unhook.
TEST(ParserLimitsTest, OversizedDcsPayloadAbortsTheString) {
    // Counts instead of recording, since the payload is too large to keep. Each handler refers
    // back to the sink, so the totals remain after the parser drops the handler.
    struct Counting : NoOpParserSink {
        struct Handler : DcsHandler {
            explicit Handler(Counting& owner) : owner(owner) {}
            void hook(ByteSpan, const Params&, std::uint8_t) override {}
            void put(ByteSpan data) override { owner.bytes += data.size(); }
            void unhook() override { ++owner.unhooks; }
            Counting& owner;
        };
        std::unique_ptr<DcsHandler> makeDcsHandler(ByteSpan, std::uint8_t) override {
            return std::make_unique<Handler>(*this);
        }
        std::size_t bytes = 0;
        int unhooks = 0;
    } sink;
    EscapeSequenceParser parser(&sink);
    const std::string start = DCS "q";
    parser.parse(ByteSpan(reinterpret_cast<const std::uint8_t*>(start.data()), start.size()));
    const std::vector<std::uint8_t> chunk(1 << 20, '?');
    // Feeds one block more than the limit holds, so the limit is passed whatever its exact value.
    for (std::size_t i = 0; i <= ParserLimits::maximumDcsBytes / chunk.size(); ++i) {
        parser.parse(chunk);
    }
    const std::string end = ST;
    // A normal end of string would call unhook here. The string has already been aborted, so the
    // count must stay at zero.
    parser.parse(ByteSpan(reinterpret_cast<const std::uint8_t*>(end.data()), end.size()));
    EXPECT_LE(sink.bytes, ParserLimits::maximumDcsBytes);
    EXPECT_EQ(sink.unhooks, 0);
    EXPECT_FALSE(parser.hasActiveDcsHandler());
}

TEST_F(ParserFixture, EndlessIntermediatesDispatchNothing) {
    // The run of spaces is far longer than what is kept. The sequence is dropped but still ends at
    // its m, so the x after it is text, and the collected bytes stay within their limit.
    feed(CSI + std::string(1000, ' ') + "mx");
    EXPECT_EQ(sink.events, (Events{"print:x"}));
    EXPECT_LE(parser.collected().size(), ParserLimits::maximumCollectBytes);
}

// A control sequence read whole from one block must give what the table gives byte by byte:
// the same calls (text runs joined), the same state and parameters where the input ends.
struct WholeBlockCase {
    // Becomes part of the test's name, so it must be unique in the suite and hold only letters,
    // digits and underscores.
    const char* name;
    std::string input;
    // googletest calls this to show the parameter, so it prints the name and not the raw bytes of
    // the input.
    friend void PrintTo(const WholeBlockCase& c, std::ostream* out) { *out << c.name; }
};

class WholeBlockAgreesWithBytes : public ::testing::TestWithParam<WholeBlockCase> {};

TEST_P(WholeBlockAgreesWithBytes, SameCallsAndState) {
    const std::string& input = GetParam().input;
    // Fed byte by byte, "ab" arrives as two events, "print:a" and "print:b". Neighbouring text
    // events are merged on both sides, so that only real differences remain; 6 is the length of
    // "print:".
    const auto joined = [](const std::vector<std::string>& events) {
        std::vector<std::string> out;
        for (const std::string& e : events) {
            if (e.starts_with("print:") && !out.empty() && out.back().starts_with("print:")) {
                out.back() += e.substr(6);
            } else {
                out.push_back(e);
            }
        }
        return out;
    };
    RecordingSink wholeSink;
    EscapeSequenceParser whole(&wholeSink);
    whole.parse(ByteSpan(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
    RecordingSink bytesSink;
    EscapeSequenceParser bytes(&bytesSink);
    for (const char c : input) {
        const auto b = static_cast<std::uint8_t>(c);
        // Each call carries a single byte, so no sequence is ever complete within one block.
        bytes.parse(ByteSpan(&b, 1));
    }
    EXPECT_EQ(joined(wholeSink.events), joined(bytesSink.events));
    // For inputs that stop inside a sequence the events say nothing of the open part; the state,
    // the parameters and the collected bytes do.
    EXPECT_EQ(whole.state(), bytes.state());
    EXPECT_EQ(whole.parameters(), bytes.parameters());
    EXPECT_EQ(whole.collected(), bytes.collected());
}

// Thirty parameters are more than the parser accepts, so the sequence is dropped. The x after it
// shows that both ways of reading find its end at the same byte.
std::string manyParameters() {
    std::string p;
    for (int i = 0; i < 30; ++i) {
        p += (i ? ";" : "") + std::to_string(i);
    }
    return CSI + p + "mx";
}

// Text runs of 1 to 17 bytes, each ended by a control or a sequence: the end of a run is
// found inside an eight-byte word at every offset.
std::string textRunsOfEveryLength() {
    std::string out;
    for (int length = 1; length <= 17; ++length) {
        // Each length has its own letter, from "b" for 1 to "r" for 17, so a byte that lands in
        // the wrong run shows up. Even lengths end with a carriage return, odd ones with a
        // sequence.
        out += std::string(static_cast<std::size_t>(length), static_cast<char>('a' + length));
        out += length % 2 == 0 ? "\r" : CSI "m";
    }
    // The last run mixes a two-byte character with a plain letter and is ended by the end of the
    // input alone.
    return out + "\xc3\xa9z";
}

// The first cases each put one unusual byte or limit into a sequence. The later ones join several
// sequences, with or without text between them, in one block, and break that chain with a control,
// another escape, a high byte or the end of the input.
INSTANTIATE_TEST_SUITE_P(
    Sequences, WholeBlockAgreesWithBytes,
    ::testing::Values(WholeBlockCase{"position_between_text", "ab" CSI "12;34Hcd"},
                      WholeBlockCase{"private_marker", CSI "?25l" CSI ">1;2c"},
                      WholeBlockCase{"intermediates", CSI "1 q" CSI "!p" CSI "?1$p"},
                      WholeBlockCase{"colon_sub_parameters", CSI "4:3m" CSI "38:2::1:2:3m"},
                      WholeBlockCase{"colon_first_is_an_error", CSI ":5mx"},
                      WholeBlockCase{"marker_after_a_parameter_is_ignored", CSI "1?mx"},
                      WholeBlockCase{"second_marker_is_ignored", CSI "??mx"},
                      WholeBlockCase{"digit_after_an_intermediate_is_ignored", CSI " 1qx"},
                      WholeBlockCase{"control_inside_is_executed", CSI "1\n2H" CSI "\r5G"},
                      WholeBlockCase{"delete_inside_is_skipped", CSI "1\x7f"
                                                                     "2H"},
                      WholeBlockCase{"high_byte_inside", CSI "1\xc3\xa9Hx"},
                      WholeBlockCase{"escape_inside_starts_again", CSI "1" CSI "2H"},
                      WholeBlockCase{"cancel_inside", CSI "1\x18x"},
                      WholeBlockCase{"too_many_parameters", manyParameters()},
                      WholeBlockCase{"a_value_past_the_bound", CSI "999999999999A" CSI "65536B"},
                      WholeBlockCase{"too_many_intermediates", CSI "1         mx"},
                      WholeBlockCase{"cut_off_at_the_end", "x" CSI "12;"},
                      WholeBlockCase{"cut_off_after_the_bracket", "x" CSI},
                      WholeBlockCase{"text_runs_of_every_length", textRunsOfEveryLength()},
                      WholeBlockCase{"other_escapes", ESC "7" ESC "(B" ESC "]0;t\x07" CSI "m"},
                      WholeBlockCase{"sequences_back_to_back", CSI "K" CSI "3A" CSI "2;5Hx"},
                      WholeBlockCase{"text_between_sequences_then_a_control",
                                     CSI "5;1Habc" CSI "Kde\r" CSI "m"},
                      WholeBlockCase{"chain_cut_off_in_a_later_sequence", CSI "Hab" CSI "1;"},
                      WholeBlockCase{"chain_into_another_escape", CSI "ma" ESC "7" CSI "H"},
                      WholeBlockCase{"high_bytes_after_a_sequence", CSI "H\xc3\xa9" CSI "K"},
                      WholeBlockCase{"markers_in_a_chain", CSI "K" CSI "?25h" CSI ">c"}),
    [](const ::testing::TestParamInfo<WholeBlockCase>& info) { return info.param.name; });

// What the parser says of each text run it hands on.
struct RunBytesSink : NoOpParserSink {
    // Copies the run and keeps the parser's claim about its bytes beside it, so the test can hold
    // one against the other.
    void print(ByteSpan run, PrintRunBytes bytes) override { runs.emplace_back(str(run), bytes); }
    std::vector<std::pair<std::string, PrintRunBytes>> runs;
};

struct RunBytesCase {
    const char* name;
    std::string odd;    // put at every position of the run; empty for a run of plain text
    std::string ending; // what follows the run in the block
    friend void PrintTo(const RunBytesCase& c, std::ostream* out) { *out << c.name; }
};

class RunBytesAreExact : public ::testing::TestWithParam<RunBytesCase> {};

// The print handler takes a run said to be printable ASCII without looking at it again, so a
// run that holds any other byte must never be called so; and one that holds none is, whatever
// the run's length and where it falls in the eight-byte words, after a control (the parse
// loop finds the run) or after a sequence (the sequence reader hands it on with it).
TEST_P(RunBytesAreExact, AtEveryLengthPositionAndOffset) {
    const auto& [name, odd, ending] = GetParam();
    for (const std::string_view before : {"", CSI "K"}) {
        // Each leading carriage return moves the run by one byte and prints nothing, so eight
        // offsets cover every position in an eight-byte word.
        for (std::size_t offset = 0; offset < 8; ++offset) {
            for (std::size_t length = 1; length <= 20; ++length) {
                // A plain run looks the same at every position, so one pass is enough. A case with
                // an odd byte runs 2 * 8 * 210 = 3360 inputs, since the lengths 1 to 20 add up to
                // 210 positions; a plain one runs 2 * 8 * 20 = 320.
                for (std::size_t at = 0; at < (odd.empty() ? 1 : length); ++at) {
                    std::string run(length, 'q');
                    if (!odd.empty()) {
                        // Puts the odd bytes in place of one letter. A two-byte character makes
                        // the run one byte longer than length says, so the check below compares
                        // with the run itself.
                        run.replace(at, 1, odd);
                    }
                    std::string input(offset, '\r');
                    input.append(before).append(run).append(ending);
                    RunBytesSink sink;
                    EscapeSequenceParser parser(&sink);
                    parser.parse(ByteSpan(reinterpret_cast<const std::uint8_t*>(input.data()),
                                          input.size()));
                    const auto where = "offset " + std::to_string(offset) + " length " +
                                       std::to_string(length) + " at " + std::to_string(at) +
                                       (before.empty() ? "" : " after a sequence");
                    // Exactly one run also means that the odd byte did not split it. The test
                    // stops here on failure, because the lines below read the first run.
                    ASSERT_EQ(sink.runs.size(), 1U) << where;
                    EXPECT_EQ(sink.runs[0].first, run) << where;
                    EXPECT_EQ(sink.runs[0].second, odd.empty() ? PrintRunBytes::printableAscii
                                                               : PrintRunBytes::unchecked)
                        << where;
                }
            }
        }
    }
}

// No ending holds text of its own, so the run under test stays the only one. The case with the OSC
// string places high bytes later in the same block: they must not change what is said of the plain
// run before them.
INSTANTIATE_TEST_SUITE_P(
    Sequences, RunBytesAreExact,
    ::testing::Values(RunBytesCase{"ascii_before_a_control", "", "\r\x01"},
                      RunBytesCase{"ascii_before_a_sequence", "", CSI "K"},
                      RunBytesCase{"ascii_before_high_bytes_of_a_string", "", OSC "0;\xff\xfe\x07"},
                      RunBytesCase{"ascii_to_the_end", "", ""},
                      RunBytesCase{"delete_before_a_control", "\x7f", "\n"},
                      RunBytesCase{"delete_to_the_end", "\x7f", ""},
                      RunBytesCase{"two_byte_character_before_a_sequence", "\xc3\xa9", CSI "H"},
                      RunBytesCase{"continuation_byte_before_a_control", "\x80", "\r"},
                      RunBytesCase{"high_byte_to_the_end", "\xff", ""},
                      RunBytesCase{"c1_range_before_a_control", "\x9b", "\x07"}),
    [](const ::testing::TestParamInfo<RunBytesCase>& info) { return info.param.name; });

TEST(TransitionTable, EntriesFollowTheStateRows) {
    const auto& t = TransitionTable::shared();
    // An entry packs an action and the next state into one value; both have to match.
    auto is = [&](ParserState s, std::uint8_t b, ParserAction a, ParserState next) {
        const auto e = t.entry(s, b);
        return TransitionTable::actionOf(e) == a && TransitionTable::stateOf(e) == next;
    };
    EXPECT_TRUE(is(ParserState::escape, '[', ParserAction::clear, ParserState::csiEntry));
    // The same colon is treated differently in the two kinds of header: in a control sequence it
    // is an error that returns to ground, in a DCS string it leads to the ignore state.
    EXPECT_TRUE(is(ParserState::csiEntry, ':', ParserAction::error, ParserState::ground));
    EXPECT_TRUE(is(ParserState::dcsEntry, ':', ParserAction::ignore, ParserState::dcsIgnore));
    EXPECT_TRUE(is(ParserState::csiParam, '?', ParserAction::ignore, ParserState::csiIgnore));
    // 0x9C may be part of a UTF-8 character, so an OSC string keeps it as data. In a DCS payload
    // the same byte ends the string and releases the handler.
    EXPECT_TRUE(is(ParserState::oscString, 0x9C, ParserAction::oscPut, ParserState::oscString));
    EXPECT_TRUE(
        is(ParserState::dcsPassthrough, 0x9C, ParserAction::dcsUnhook, ParserState::ground));
    EXPECT_TRUE(is(ParserState::dcsPassthrough, 0x18, ParserAction::execute, ParserState::ground));
    EXPECT_TRUE(is(ParserState::ground, 0xF0, ParserAction::error, ParserState::ground));
    EXPECT_NE(t.describe().find("csiEntry 5b"), std::string::npos);
}

// The debug lines, byte for byte; only the unknown-SGR line ignores silentLog.
TEST(DebugLines, MatchTheirTexts) {
    Harness h(10, 3);
    h.terminal->setSilentLog(false);
    ::testing::internal::CaptureStdout();
    // Each input gives one line, in this order. Collected bytes are shown as decimal numbers, "?"
    // as 63 and "," as 44, and a sequence without parameters is shown with [0]. Of "1;6" only the
    // 6 is unknown, but the line also lists all the parameters.
    h.feed(CSI "?9999z" ESC ",A" OSC "99;x\x07" ESC "_Xy\x07"
               "a\x19" CSI "#{" CSI "1;2#}" CSI "1;6m" CSI "'z" CSI "1x");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Info: Brisel: Unknown CSI Code (collect=[63] code=z pars=[9999])\n"
              "Info: Brisel: Unknown ESC Code: ESC + A txt=[44]\n"
              "Info: Brisel: Unknown OSC code: 99\n"
              "Info: Brisel: Unknown APC code: X\n"
              "Info: Brisel: Parsing error, state: Brisel.ParsingState\n"
              "Info: CSI # { not implemented - XTPUSHSGR with [0]\n"
              "Info: CSI # } not implemented- XTPOPSGR with [1, 2]\n"
              "Unknown SGR attribute: 6 [1, 6]\n"
              "TODO: Enable Locator Reporting (DECELR)\n"
              "Info: Not implemented CSI x with collect: collect=[] and par=[1]\n");
    h.terminal->setSilentLog(true);
    ::testing::internal::CaptureStdout();
    // The first sequence is as unknown as before and now writes nothing, while the unknown SGR
    // attribute is still reported.
    h.feed(CSI "?9999z" CSI "53m");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Unknown SGR attribute: 53 [53]\n");
}

// Every capability of xterm-256color goes through the parser as a sequence it knows.
TEST(TerminfoReference, XtermCapabilitiesAreAllKnown) {
    // infocmp prints one capability to a line and sed keeps the names of those with a string
    // value. Error output is dropped, so a missing tool gives an empty list and the test is
    // skipped below, not failed.
    FILE* pipe = ::popen(
        "infocmp -1 -x -q xterm-256color 2>/dev/null | sed -n 's/^\\t\\([A-Za-z0-9]*\\)=.*/\\1/p'",
        "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> names;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string name(buffer);
        while (!name.empty() && (name.back() == '\n' || name.back() == ',')) {
            name.pop_back();
        }
        names.push_back(name);
    }
    ::pclose(pipe);
    if (names.empty()) {
        GTEST_SKIP() << "infocmp (ncurses-bin) is not installed";
    }
    // Capabilities that are input (keys), or that no output path sends.
    auto isInput = [](const std::string& n) {
        return n.starts_with("k") || n == "u6" || n == "u7" || n == "u8" || n == "u9" ||
               n == "Ms" || n == "Cs" || n == "Cr" || n == "Ss" || n == "Se" || n == "XM" ||
               n == "xm" || n == "E3" || n == "rmxx" || n == "smxx" || n == "Smulx" ||
               n == "Setulc" || n == "Sync" || n == "BD" || n == "BE" || n == "PE" || n == "PS" ||
               n == "TS" || n == "fd" || n == "fe" || n == "rv" || n == "xr" || n == "RV" ||
               n == "ka2" || n == "kb1";
    };
    int checked = 0;
    for (const auto& name : names) {
        if (isInput(name)) {
            continue;
        }
        // rep repeats its first parameter as a character: 1 would be the control SOH.
        const std::string parameters = name == "rep" ? " 65 3" : " 1 2 3 4 5 6 7 8 9";
        // The sed pattern lets only letters and digits through, so the name can go into the shell
        // command without quotes.
        std::string command = "tput -T xterm-256color ";
        command.append(name).append(parameters).append(" 2>/dev/null");
        FILE* out = ::popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string bytes;
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) {
            // Appends by count, because the output is raw bytes and may hold a NUL.
            bytes.append(buffer, n);
        }
        ::pclose(out);
        // A new terminal for each capability keeps the modes set by one from affecting the next.
        // The log must be on, or the check below would pass on empty output.
        Harness h(80, 24);
        h.terminal->setSilentLog(false);
        ::testing::internal::CaptureStdout();
        h.feed(bytes);
        const std::string log = ::testing::internal::GetCapturedStdout();
        // Known differences, a list that only shrinks: the palette (initc, oc, rs1) and the soft
        // reset (is2, rs2) are not handled; printer control (mc0, mc4, mc5) and memory lock
        // (meml, memu) are not terminal functions of this system.
        static const std::set<std::string> unhandled = {"initc", "oc",  "rs1", "is2",  "rs2",
                                                        "mc0",   "mc4", "mc5", "meml", "memu"};
        // These are fed like the others, but their log is not checked and they do not count.
        if (unhandled.contains(name)) {
            continue;
        }
        // Only the word "Unknown" fails the test; a line that says a sequence is not implemented
        // does not.
        EXPECT_EQ(log.find("Unknown"), std::string::npos) << name << ": " << log;
        ++checked;
    }
    // Keeps the test from passing when the list of names comes out nearly empty and the loop has
    // checked next to nothing.
    EXPECT_GT(checked, 50);
}

} // namespace
} // namespace brisel::testing
