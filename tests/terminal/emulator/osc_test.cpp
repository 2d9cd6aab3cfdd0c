// Operating-system commands: palette, dynamic colours, directory, hyperlinks, progress,
// clipboard, notifications and inline files.
#include <gtest/gtest.h>

#include <terminal/model/tiny_atom.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

// Feeds operating-system commands to a terminal as raw bytes and checks what reaches the delegate,
// what is sent back as a reply and what the terminal stores. This delegate appends each callback's
// arguments to a list or counts it, so a command that must be ignored shows as an unchanged
// record. The records grow until a test clears them, which makes the order of feeding, clearing
// and checking matter. Hyperlink tests look instead at the payload codes in the cells, which come
// from a table shared by the whole process. Some parsers are also called directly, without a
// terminal.
class OscDelegate : public RecordingDelegate {
public:
    void paletteChanged(Terminal&, std::optional<int> index) override {
        // A notice without an index concerns the whole palette and is recorded as -1, which no
        // real entry uses.
        paletteNotices.push_back(index.value_or(-1));
    }
    void currentDirectoryChanged(Terminal&) override { ++directoryChanges; }
    void currentDocumentChanged(Terminal&) override { ++documentChanges; }
    void progressReportChanged(Terminal&, const ProgressReport& report) override {
        progress.push_back(report);
    }
    void copyToClipboard(Terminal&, const Bytes& content) override {
        copied.emplace_back(content.begin(), content.end());
    }
    std::optional<Bytes> readClipboard(Terminal&) override { return clipboard; }
    void postNotification(Terminal&, const std::string& title, const std::string& body) override {
        notifications.push_back(title + "|" + body);
    }
    void osc1337Content(Terminal&, ByteSpan content) override {
        // Copies the bytes, because a span does not own them and the record is read after the
        // callback has returned.
        other1337.emplace_back(content.begin(), content.end());
    }
    void makeImageFromData(Terminal&, const Bytes& data, ImageSizeRequest width,
                           ImageSizeRequest height, bool preserveAspectRatio) override {
        images.push_back({Bytes(data), width, height, preserveAspectRatio});
    }
    void defaultForegroundChanged(Terminal& source, const Color& color) override {
        ++foregroundNotices;
        // Runs the inherited handler after counting, so that the override adds a record without
        // replacing the default behaviour.
        TerminalDelegate::defaultForegroundChanged(source, color);
    }
    void cursorColorChanged(Terminal& source, const std::optional<Color>& color) override {
        cursorNotices.push_back(color);
        TerminalDelegate::cursorColorChanged(source, color);
    }

    struct Image {
        Bytes data;
        ImageSizeRequest width, height;
        bool preserveAspectRatio;
    };
    std::vector<int> paletteNotices;
    int directoryChanges = 0;
    int documentChanges = 0;
    int foregroundNotices = 0;
    std::vector<std::optional<Color>> cursorNotices;
    std::vector<ProgressReport> progress;
    std::vector<std::string> copied;
    std::optional<Bytes> clipboard;
    std::vector<std::string> notifications;
    std::vector<std::string> other1337;
    std::vector<Image> images;
};

struct OscHarness {
    OscHarness() {
        TerminalOptions options;
        options.cols = 40;
        options.rows = 10;
        terminal = std::make_unique<Terminal>(delegate, options);
    }
    OscHarness& feed(std::string_view bytes) {
        terminal->feed(bytes);
        return *this;
    }
    // The terminal accepts a weak pointer, as the test without a delegate shows, so the harness
    // holds the owning one. Declared first, the delegate exists before the constructor's body
    // needs it and is destroyed after the terminal.
    std::shared_ptr<OscDelegate> delegate = std::make_shared<OscDelegate>();
    std::unique_ptr<Terminal> terminal;
};

TEST(OscPalette, QueriesAndSetsPairs) {
    OscHarness h;
    const std::string one = h.terminal->ansiColors()[1]->formatted();
    const std::string two = h.terminal->ansiColors()[2]->formatted();
    h.feed(OSC "4;1;?;2;?" ST);
    EXPECT_EQ(h.delegate->replies, OSC "4;1;" + one + ST OSC "4;2;" + two + ST);
    h.delegate->replies.clear();
    h.feed(ESC " G" OSC "4;1;?" ST);
    // The literal is split after \x9d because a hex escape takes in all hex digits that follow,
    // and the "4" would become part of it. 0x9d and 0x9c are the 8-bit forms of the opening and
    // closing controls.
    EXPECT_EQ(h.delegate->replies, "\x9d"
                                   "4;1;" +
                                       one + "\x9c");

    const auto before = h.terminal->ansiColors();
    h.feed(OSC "4;256;red" ST OSC "4;-1;#ff0000" ST OSC "4;x;#ff0000" ST);
    EXPECT_EQ(h.delegate->paletteNotices, std::vector<int>{});
    // A colour that cannot be parsed costs only its own pair: entry 1 keeps its value, and the
    // pair for entry 2 is still applied.
    h.feed(OSC "4;1;notacolour;2;#ff0000" ST);
    EXPECT_EQ(h.delegate->paletteNotices, std::vector<int>{2});
    EXPECT_EQ(*h.terminal->ansiColors()[2], Color(0xffff, 0, 0));
    EXPECT_EQ(*h.terminal->ansiColors()[1], *before[1]);
}

TEST(OscPalette, ResetSkipsIndicesOutsideThePalette) {
    OscHarness h;
    h.feed(OSC "4;0;#010203;3;#010203;255;#010203" ST);
    h.delegate->paletteNotices.clear();
    // 300 is dropped, while "x" is expected to count as entry 0, hence the notices 3 and 0.
    h.feed(OSC "104;3;300;x" ST);
    EXPECT_EQ(h.delegate->paletteNotices, (std::vector<int>{3, 0}));
    EXPECT_EQ(*h.terminal->ansiColors()[3], *h.terminal->defaultAnsiColors()[3]);
    h.delegate->paletteNotices.clear();
    h.feed(OSC "104;-1;;+255" ST); // -1 names no entry; it must not index the palette
    EXPECT_EQ(h.delegate->paletteNotices, std::vector<int>{255});
    h.delegate->paletteNotices.clear();
    h.feed(OSC "104" ST);
    EXPECT_EQ(h.delegate->paletteNotices, std::vector<int>{-1});
    // The list was not cleared, so a single -1, left by the full reset before, shows that this
    // payload reset nothing.
    h.feed(OSC "104;\xc3\xa9" ST);
    EXPECT_EQ(h.delegate->paletteNotices, std::vector<int>{-1});
}

TEST(OscDynamicColors, QueriesAndSets) {
    struct Case {
        const char* sequence;
        const char* reply;
    };
    // Each further parameter addresses the next colour, so "10;?;?" answers for 10 and 11, and
    // "10;#ffffff;?" sets one and asks for the other. Nothing follows 12, so "12;?;?" gets one
    // answer. An empty parameter is skipped without moving on, as "11;;?" shows. Two-digit
    // components are doubled in replies: 10 becomes 1010.
    const Case cases[] = {
        {OSC "10;?" ST, OSC "10;rgb:8a3d/8a3d/8a3d" ST},
        {OSC "11;?" ST, OSC "11;rgb:0000/0000/0000" ST},
        {OSC "11;;?" ST, OSC "11;rgb:0000/0000/0000" ST},
        {OSC "12;?" ST, OSC "12;rgb:8a3d/8a3d/8a3d" ST},
        {OSC "10;?;?" ST, OSC "10;rgb:8a3d/8a3d/8a3d" ST OSC "11;rgb:0000/0000/0000" ST},
        {OSC "12;?;?" ST, OSC "12;rgb:8a3d/8a3d/8a3d" ST},
        {OSC "10;#ffffff;?" ST, OSC "11;rgb:0000/0000/0000" ST},
        {OSC "12;#102030" ST OSC "12;?" ST, OSC "12;rgb:1010/2020/3030" ST},
    };
    for (const auto& c : cases) {
        OscHarness h;
        h.feed(c.sequence);
        EXPECT_EQ(h.delegate->replies, c.reply)
            << ::testing::PrintToString(std::string(c.sequence));
    }
    OscHarness h;
    h.feed(OSC "10;;#ff0000" ST);
    EXPECT_EQ(h.terminal->foregroundColor(), Color(0xffff, 0, 0));
    EXPECT_EQ(h.delegate->foregroundNotices, 2); // the setter's notice, then the command's
    h.feed(OSC "11;#00ff00" ST OSC "12;#0000ff" ST);
    EXPECT_EQ(h.terminal->backgroundColor(), Color(0, 0xffff, 0));
    EXPECT_EQ(h.terminal->cursorColor(), Color(0, 0, 0xffff));
    h.feed(OSC "112" ST);
    EXPECT_EQ(h.terminal->cursorColor(), std::nullopt);
    EXPECT_EQ(h.delegate->cursorNotices.back(), std::nullopt);
}

TEST(OscDynamicColors, WithoutDelegateColoursLandInTheTerminal) {
    TerminalOptions options;
    Terminal terminal(std::weak_ptr<TerminalDelegate>{}, options);
    // With an empty delegate pointer the set colour has to be stored by the terminal itself, and
    // the two queries have to pass without anyone to take a reply.
    terminal.feed(OSC "10;#ff0000" ST OSC "10;?" ST OSC "52;c;?" ST);
    EXPECT_EQ(terminal.foregroundColor(), Color(0xffff, 0, 0));
}

TEST(OscHost, DirectoryAndDocumentFromATrustedHost) {
    OscHarness h;
    h.feed(OSC "7;file://host/home/user" ST OSC "6;file://host/doc.txt" ST);
    EXPECT_EQ(h.terminal->hostCurrentDirectory(), "file://host/home/user");
    EXPECT_EQ(h.terminal->hostCurrentDocument(), "file://host/doc.txt");
    EXPECT_EQ(h.delegate->directoryChanges, 1);
    EXPECT_EQ(h.delegate->documentChanges, 1);
    // These bytes are not valid UTF-8, so the stored directory must stay as it was.
    h.feed(OSC "7;\xff\xfe" ST);
    EXPECT_EQ(h.terminal->hostCurrentDirectory(), "file://host/home/user");
    h.delegate->trusted = false;
    h.feed(OSC "7;file://elsewhere/" ST);
    EXPECT_EQ(h.terminal->hostCurrentDirectory(), "file://host/home/user");
    // The count of 1 covers both rejected commands: neither the malformed path nor the one refused
    // through the delegate's flag gave a notice.
    EXPECT_EQ(h.delegate->directoryChanges, 1);
}

TEST(OscHyperlink, OpensClosesAndSharesOneCodePerUri) {
    OscHarness h;
    h.feed(OSC "8;;https://a.example/" ST "ab" OSC "8;;" ST "c");
    // A reference to the first screen row. The later output stays on this row, so the checks on
    // cells 3 and 4 can use it too.
    const auto& line = h.terminal->buffer().lineAt(h.terminal->buffer().yBase());
    const auto first = line.cell(0).payload.code;
    EXPECT_NE(first, 0);
    EXPECT_EQ(line.cell(1).payload.code, first);
    EXPECT_EQ(line.cell(2).payload.code, 0);
    EXPECT_EQ(TinyAtom::lookup(first), ";https://a.example/"); // parameters, ";" and URI
    // Opening the same link again reuses its code.
    h.feed(OSC "8;;https://a.example/" ST "d" OSC "8;;" ST);
    EXPECT_EQ(line.cell(3).payload.code, first);
    EXPECT_EQ(TerminalTestAccess::payloadCodes(*h.terminal).size(), 1u);
    // With an empty URI the cell still gets a code for the payload "id=a;". Link lookups treat
    // such a payload as no link, so a code other than 0 does not by itself mean that there is one.
    h.feed(OSC "8;id=a;" ST "e");
    EXPECT_EQ(TinyAtom::lookup(line.cell(4).payload.code), "id=a;");
}

// Puts one distinct link on a row of its own and closes it, so the number of codes held equals the
// number of such rows kept.
std::string numberedLink(int i) {
    return OSC "8;;https://a.example/" + std::to_string(i) + ST "x" OSC "8;;" ST "\r\n";
}

// Codes are shared by every terminal of the process: a terminal keeps those its lines show
// and the open link, and gives back the others after a clear, a reset, or as lines leave the
// scrollback.
TEST(OscHyperlink, CodesNoLineHoldsAreGivenBack) {
    const struct {
        const char* name;
        const char* sequence;
    } cases[] = {
        {"clear as clear(1) does it", CSI "H" CSI "2J" CSI "3J"},
        {"full reset", ESC "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OscHarness h;
        for (int i = 0; i < 50; ++i) {
            h.feed(numberedLink(i));
        }
        EXPECT_EQ(TerminalTestAccess::payloadCodes(*h.terminal).size(), 50u);
        // Opens a link without printing under it, so no cell holds its payload when the clear or
        // reset comes.
        h.feed(OSC "8;;https://open.example/" ST);
        h.feed(c.sequence);
        EXPECT_TRUE(TerminalTestAccess::payloadCodes(*h.terminal).empty());
    }
    // An erase of the screen alone releases once enough links came since the last release:
    // the screen's 10 lines of the 100 links printed hold the only codes kept.
    OscHarness erased;
    for (int i = 0; i < 100; ++i) {
        erased.feed(numberedLink(i));
    }
    erased.feed(CSI "3J");
    // Nine and not ten, because the last line break leaves the cursor on an empty tenth row.
    EXPECT_EQ(TerminalTestAccess::payloadCodes(*erased.terminal).size(), 9u);
    for (int i = 100; i < 200; ++i) {
        erased.feed(numberedLink(i));
    }
    erased.feed(CSI "2J");
    // The 9 links left on the screen and the 100 new ones make 109. The screen shows the last 9 of
    // them, which the erase removes, so 100 remain in the scrollback.
    EXPECT_EQ(TerminalTestAccess::payloadCodes(*erased.terminal).size(), 100u)
        << "the scrollback keeps what scrolled into it";
    // A soft reset ends the open link; the lines keep theirs.
    OscHarness h;
    h.feed(numberedLink(1)).feed(OSC "8;;https://open.example/" ST "y").feed(CSI "!p");
    EXPECT_EQ(TerminalTestAccess::payloadCodes(*h.terminal).size(), 2u);
    h.feed(ESC "c");
    EXPECT_TRUE(TerminalTestAccess::payloadCodes(*h.terminal).empty());
}

TEST(OscHyperlink, ALinkFloodInOneTerminalLeavesCodesForTheOthers) {
    OscHarness flooded;
    // Taken before the flood and used as a base, since the count covers the process and may
    // include codes of other terminals.
    const std::size_t before = TinyAtom::liveCount();
    // More distinct links than the table has codes, through a scrollback of 500 lines.
    std::string flood;
    for (int i = 0; i < TinyAtom::maximumCode + 2'000; ++i) {
        flood += numberedLink(i);
    }
    flooded.feed(flood);
    // What the 510 lines show, and what came since the last release.
    constexpr std::size_t heldAtMost = 4'096;
    EXPECT_LE(TerminalTestAccess::payloadCodes(*flooded.terminal).size(), heldAtMost);
    EXPECT_LE(TinyAtom::liveCount(), before + heldAtMost);
    flooded.feed(CSI "H" CSI "2J" CSI "3J");
    OscHarness other;
    other.feed(OSC "8;;https://b.example/" ST "z");
    const auto& line = other.terminal->buffer().lineAt(other.terminal->buffer().yBase());
    // A code of 0 would mean that the flood had left none for this terminal.
    ASSERT_NE(line.cell(0).payload.code, 0);
    EXPECT_EQ(TinyAtom::lookup(line.cell(0).payload.code), ";https://b.example/");
}

TEST(OscHyperlink, TargetsAndParametersAreBounded) {
    const std::string prefix = "https://a.example/";
    // Both strings are filled up to exactly their limit; "id=" accounts for the 3 taken from the
    // parameters' share. The separator counts towards neither, so one more letter on either side
    // is what tips the payload over.
    const std::string target =
        prefix + std::string(Terminal::maximumHyperlinkTargetBytes - prefix.size(), 'a');
    const std::string parameters =
        "id=" + std::string(Terminal::maximumHyperlinkParameterBytes - 3, 'p');
    const struct {
        const char* name;
        std::string payload;
        bool link;
    } cases[] = {
        {"longest target", ";" + target, true},
        {"one byte more", ";" + target + "a", false},
        {"longest parameters", parameters + ";" + prefix, true},
        {"one byte more of parameters", parameters + "p;" + prefix, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OscHarness h;
        h.feed(OSC "8;" + c.payload + ST "x");
        const auto& line = h.terminal->buffer().lineAt(h.terminal->buffer().yBase());
        // Beyond a limit the text is still printed, but without a link; the payload is not cut to
        // fit.
        EXPECT_EQ(line.cell(0).payload.code != 0, c.link);
        if (c.link) {
            EXPECT_EQ(TinyAtom::lookup(line.cell(0).payload.code), c.payload);
        }
    }
}

TEST(OscProgress, ParsesReports) {
    using S = ProgressReportState;
    struct Case {
        const char* payload;
        std::optional<ProgressReport> report;
    };
    // A missing value reads as 0 for the set state but stays absent for the error state. Values
    // are clamped to 0 to 100, so 150 gives 100 and -5 gives 0, and removal ignores its value. A
    // value that is no number, or a state such as 12, rejects the whole report.
    const Case cases[] = {
        {"4;1", ProgressReport{S::set, 0}},
        {"4;2", ProgressReport{S::error, std::nullopt}},
        {"4;1;150", ProgressReport{S::set, 100}},
        {"4;1;-5", ProgressReport{S::set, 0}},
        {"4;0;50", ProgressReport{S::remove, std::nullopt}},
        {"4;3;", ProgressReport{S::indeterminate, std::nullopt}},
        {"4;4;20", ProgressReport{S::pause, 20}},
        {"4;1;x", std::nullopt},
        {"4;12", std::nullopt},
        {"4", std::nullopt},
        {"plain text", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string payload = c.payload;
        EXPECT_EQ(Terminal::parseProgressReport(ByteSpan(
                      reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size())),
                  c.report)
            << payload;
    }
    OscHarness h;
    h.terminal->setSilentLog(false);
    ::testing::internal::CaptureStdout();
    // Only the first command is a progress report. The second shares its number but must add
    // nothing to the list.
    h.feed(OSC "9;4;1;30" ST OSC "9;hello" ST);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(h.delegate->progress.size(), 1u);
    EXPECT_EQ(h.delegate->progress[0], (ProgressReport{S::set, 30}));
    EXPECT_NE(log.find('9'), std::string::npos);
}

TEST(OscClipboard, ReadsAndWrites) {
    OscHarness h;
    // The delegate has no clipboard content yet, and a query is then left unanswered instead of
    // getting an empty reply.
    h.feed(OSC "52;;?" ST);
    EXPECT_EQ(h.delegate->replies, "");
    h.delegate->clipboard = Bytes{'h', 'i', '!'};
    // "hi!" is three bytes, so its Base64 form "aGkh" needs no padding. An empty selection is
    // answered as "c", a named one is repeated.
    h.feed(OSC "52;;?" ST OSC "52;p;?" ST);
    EXPECT_EQ(h.delegate->replies, OSC "52;c;aGkh" ST OSC "52;p;aGkh" ST);
    // The first write decodes to "hello" and the second, with empty data, copies an empty string.
    // A space inside, missing padding, padding in the middle and a command without parameters are
    // each dropped without a copy.
    h.feed(OSC "52;c;aGVsbG8=" ST OSC "52;p;" ST OSC "52;c;aGV sbG8=" ST OSC "52;c;aGVsbG8" ST OSC
               "52;c;aG=sbG8=" ST OSC "52" ST);
    EXPECT_EQ(h.delegate->copied, (std::vector<std::string>{"hello", ""}));
}

TEST(OscNotify, NeedsTitleAndBody) {
    OscHarness h;
    // The body is everything after the title, so "a;b" keeps its semicolon. Title and body may be
    // empty but must be present: "notify;;" gives "|", while "notify;T" gives nothing.
    h.feed(OSC "777;notify;T" ST OSC "777;notify;T;a;b" ST OSC "777;other;T;b" ST OSC
               "777;notify;;" ST);
    EXPECT_EQ(h.delegate->notifications, (std::vector<std::string>{"T|a;b", "|"}));
}

TEST(OscInlineFile, ImagesAndOtherContent) {
    using U = ImageSizeRequest::Unit;
    OscHarness h;
    h.feed(OSC "1337;File=inline=1;width=50%;height=10px:aGk=" ST);
    ASSERT_EQ(h.delegate->images.size(), 1u);
    EXPECT_EQ(h.delegate->images[0].data, (Bytes{'h', 'i'}));
    EXPECT_EQ(h.delegate->images[0].width, (ImageSizeRequest{U::percent, 50}));
    EXPECT_EQ(h.delegate->images[0].height, (ImageSizeRequest{U::pixels, 10}));
    EXPECT_TRUE(h.delegate->images[0].preserveAspectRatio);
    h.feed(OSC "1337;File=inline=1;preserveAspectRatio=0:aGk=" ST);
    ASSERT_EQ(h.delegate->images.size(), 2u);
    EXPECT_FALSE(h.delegate->images[1].preserveAspectRatio);
    // Broken Base64, a missing colon and a payload without "=" add no image, and the final check
    // shows that they are not passed on as other content either.
    h.feed(OSC "1337;File=inline=1:not base64!" ST OSC "1337;File=inline=1" ST OSC
               "1337;nothing" ST);
    EXPECT_EQ(h.delegate->images.size(), 2u);
    // Without inline=1 a file is not an image and reaches the delegate as raw text, still encoded.
    h.feed(OSC "1337;File=name=x:aGk=" ST OSC "1337;SetMark=1" ST);
    EXPECT_EQ(h.delegate->other1337, (std::vector<std::string>{"File=name=x:aGk=", "SetMark=1"}));
}

TEST(OscInlineFile, ImageSizes) {
    using U = ImageSizeRequest::Unit;
    // Accepted sizes run from 1 to 199 cells, 4095 pixels or 100 percent. Anything outside, such
    // as 200, "4096px", "101%", 0 or -5, falls back to the default request instead of being
    // clamped, just like "auto" or an unreadable value. A leading plus sign is allowed.
    const std::pair<const char*, ImageSizeRequest> cases[] = {
        {"0", {}},
        {"200", {}},
        {"4096px", {}},
        {"101%", {}},
        {"abc", {}},
        {"auto", {}},
        {"", {}},
        {"199", {U::cells, 199}},
        {"4095px", {U::pixels, 4095}},
        {"1%", {U::percent, 1}},
        {"-5", {}},
        {"+7", {U::cells, 7}},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(Terminal::parseImageSize({{"width", value}}, "width"), expected) << value;
    }
    // A missing key gives the same default as an unusable value.
    EXPECT_EQ(Terminal::parseImageSize({}, "width"), ImageSizeRequest{});
}

} // namespace
} // namespace brisel::testing
