// vttest, the conformance program, drives a real terminal of ours over a real pseudo-terminal:
// its output is parsed, our replies go back to it. The screens are checked against what
// vttest itself says they must show. The screens known to differ are listed in
// vttest_known_differences.txt, a list that may only shrink: a screen that differs and is not
// listed fails, and so does a listed screen that no longer differs.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <support/list_file.h>
#include <support/test_source_folder.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

class PtyDelegate : public RecordingDelegate {
public:
    void sendReply(Terminal&, ByteSpan bytes) override {
        if (fd >= 0) {
            [[maybe_unused]] const auto n = ::write(fd, bytes.data(), bytes.size());
        }
    }
    int fd = -1;
};

class Vttest {
public:
    Vttest() {
        TerminalOptions options;
        options.cols = 80;
        options.rows = 24;
        terminal = std::make_unique<Terminal>(delegate, options);
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 24;
        child = ::forkpty(&master, nullptr, nullptr, &size);
        if (child == 0) {
            ::setenv("TERM", "xterm-256color", 1);
            ::execlp("vttest", "vttest", "24x80.80", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        delegate->fd = master;
    }
    ~Vttest() {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        if (master >= 0) {
            ::close(master);
        }
    }
    bool started() const { return child > 0 && master >= 0; }

    void send(std::string_view keys) {
        [[maybe_unused]] const auto n = ::write(master, keys.data(), keys.size());
    }

    /// Reads and parses output until the screen holds `text` or the time is up.
    bool waitFor(std::string_view text,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (screen().find(text) != std::string::npos) {
                // Let the rest of the screen arrive.
                pump(std::chrono::milliseconds(200));
                return true;
            }
            pump(std::chrono::milliseconds(50));
        }
        return false;
    }

    /// Reads and parses output until the screen is no longer `shown` or the time is up.
    bool waitForChange(const std::string& shown,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (screen() != shown) {
                return true;
            }
            pump(std::chrono::milliseconds(50));
        }
        return false;
    }

    bool waitForRow(int r, std::string_view prefix,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (row(r).starts_with(prefix)) {
                return true;
            }
            pump(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::string row(int r) const {
        Buffer& b = TerminalTestAccess::buffer(*terminal);
        const BufferLine& line = b.lineAt(b.yBase() + r);
        std::string out;
        for (int c = 0; c < line.dataSize(); ++c) {
            const std::int32_t code = line.cell(c).code;
            out += code == 0 ? ' ' : static_cast<char>(code < 128 ? code : '?');
        }
        return out;
    }
    std::string screen() const {
        std::string out;
        for (int r = 0; r < terminal->rows(); ++r) {
            out += row(r) + "\n";
        }
        return out;
    }

    std::shared_ptr<PtyDelegate> delegate = std::make_shared<PtyDelegate>();
    std::unique_ptr<Terminal> terminal;

private:
    void pump(std::chrono::milliseconds wait) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) {
            return;
        }
        char buffer[4096];
        const auto n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            terminal->feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
    }

    int master = -1;
    pid_t child = -1;
};

// What a screen shows that vttest says it must not; empty when the screen is right.
class Differences {
public:
    explicit Differences(const Vttest& vt) : vt(vt) {}
    /// Records `what` with the screen when `ok` is false; returns `ok`.
    bool expect(bool ok, const std::string& what) {
        if (!ok) {
            text << what << "\n";
            if (!screenShown) {
                text << vt.screen();
                screenShown = true;
            }
        }
        return ok;
    }
    std::string str() const { return text.str(); }

private:
    const Vttest& vt;
    std::ostringstream text;
    bool screenShown = false;
};

// The first row at or after `from` that starts with `prefix`, or -1.
int rowStartingWith(const Vttest& vt, std::string_view prefix, int from = 0) {
    for (int r = from; r < 24; ++r) {
        if (vt.row(r).starts_with(prefix)) {
            return r;
        }
    }
    return -1;
}

// "The screen should be cleared, and have an unbroken border of *'s and +'s around the edge,
// and exactly in the middle there should be a frame of E's around this text with one (1) free
// position around it."
void borderAndFrame(Vttest& vt, Differences& d) {
    vt.send("1\r");
    if (!d.expect(vt.waitFor("Push <RETURN>"), "no first screen")) {
        return;
    }
    d.expect(vt.row(0) == std::string(80, '*') && vt.row(23) == std::string(80, '*'),
             "the top and bottom rows are not all *");
    d.expect(vt.row(1) == "*" + std::string(78, '+') + "*" &&
                 vt.row(22) == "*" + std::string(78, '+') + "*",
             "the second and second-last rows are not *+...+*");
    for (int r = 2; r < 22; ++r) {
        const std::string line = vt.row(r);
        d.expect(line.substr(0, 2) == "*+" && line.substr(78) == "+*",
                 "row " + std::to_string(r) + " breaks the border");
    }
    int textRow = -1;
    for (int r = 0; r < 24 && textRow < 0; ++r) {
        textRow = vt.row(r).find("The screen should be cleared") != std::string::npos ? r : -1;
    }
    if (!d.expect(textRow >= 2, "no text inside the frame")) {
        return;
    }
    const std::string frameTop = vt.row(textRow - 2);
    const auto first = frameTop.find('E');
    const auto last = frameTop.rfind('E');
    if (!d.expect(first != std::string::npos, "no frame of E's")) {
        return;
    }
    d.expect(frameTop.substr(first, last - first + 1).find_first_not_of('E') == std::string::npos,
             "the frame's top is broken");
    const std::string gap = vt.row(textRow - 1);
    d.expect(gap[first] == 'E' && gap[last] == 'E' &&
                 gap.substr(first + 1, last - first - 1).find_first_not_of(' ') ==
                     std::string::npos,
             "no free position between the frame and the text");
    d.expect(first == 79 - last, "the frame is not in the middle across");
    int frameBottom = textRow;
    while (frameBottom < 23 && vt.row(frameBottom)[first] == 'E' &&
           vt.row(frameBottom)[first + 1] != 'E') {
        ++frameBottom;
    }
    d.expect(vt.row(frameBottom).substr(first, last - first + 1) ==
                 std::string(last - first + 1, 'E'),
             "the frame's bottom is broken");
    d.expect(textRow - 2 == 23 - frameBottom, "the frame is not in the middle down");
}

// "The left/right margins should have letters in order": I to Z down the left margin, i to z
// down the right one, on consecutive rows, with nothing between them.
void autowrap(Vttest& vt, Differences& d) {
    vt.send("1\r");
    if (!d.expect(vt.waitFor("Push <RETURN>"), "no first screen")) {
        return;
    }
    // The box comes again for the 132-column pass.
    vt.send("\r");
    if (!vt.waitFor("letters in order", std::chrono::seconds(2))) {
        vt.send("\r");
    }
    // The screen is complete when the prompt stands on row 22.
    if (!d.expect(vt.waitForRow(21, "Push <RETURN>"), "no autowrap screen")) {
        return;
    }
    const int first = rowStartingWith(vt, "I");
    if (!d.expect(first >= 0 && first + 18 <= 24, "no letters down the left margin")) {
        return;
    }
    for (int i = 0; i < 18; ++i) {
        const std::string line = vt.row(first + i);
        d.expect(line.front() == 'I' + i && line.back() == 'i' + i &&
                     line.substr(1, 78) == std::string(78, ' '),
                 "row " + std::to_string(first + i) + " is not " +
                     std::string(1, static_cast<char>('I' + i)) + " ... " +
                     std::string(1, static_cast<char>('i' + i)));
    }
    // vttest clears the screen through the column-mode switch (DECCOLM, allowed by mode 40).
    d.expect(vt.row(0).starts_with("Test of autowrap, mixing control and print characters.") &&
                 vt.row(1).starts_with("The left/right margins should have letters in order:"),
             "the heading is not on the first two rows");
}

// The menu's screens up to the first whose text contains `marker`. A return goes only to a screen
// that is fully drawn and waiting for it: one sent ahead would be read by the next prompt and
// skip the screen looked for on a slow machine.
bool screenWith(Vttest& vt, std::string_view menu, std::string_view marker) {
    vt.send(std::string(menu) + "\r");
    for (int push = 0; push < 8; ++push) {
        if (!vt.waitFor("Push <RETURN>")) {
            return false;
        }
        if (vt.screen().find(marker) != std::string::npos) {
            return true;
        }
        const std::string shown = vt.screen();
        vt.send("\r");
        if (!vt.waitForChange(shown)) {
            return false;
        }
    }
    return false;
}

// "Below should be four identical lines:"
void controlsInsideSequences(Vttest& vt, Differences& d) {
    if (!d.expect(screenWith(vt, "1", "inside ESC sequences"), "no screen of controls")) {
        return;
    }
    const int heading = rowStartingWith(vt, "Below should be four identical lines");
    if (!d.expect(heading >= 0 && heading + 6 <= 24, "no heading")) {
        return;
    }
    const std::string first = vt.row(heading + 2);
    d.expect(first.find_first_not_of(' ') != std::string::npos, "the first line is empty");
    for (int i = 1; i < 4; ++i) {
        d.expect(vt.row(heading + 2 + i) == first,
                 "line " + std::to_string(i + 1) + " differs from the first");
    }
}

// "Two lines below you should see the sentence "This is a correct sentence"."
void leadingZeros(Vttest& vt, Differences& d) {
    if (!d.expect(screenWith(vt, "1", "leading zeros"), "no screen of leading zeros")) {
        return;
    }
    const int sentence = rowStartingWith(vt, "Two lines below you should see");
    if (!d.expect(sentence >= 0 && sentence + 2 < 24, "no heading")) {
        return;
    }
    d.expect(vt.row(sentence + 2).starts_with("This is a correct sentence "),
             "the sentence is not two lines below");
}

// "This should be three identical lines of *'s completely filling the top of the screen
// without any empty lines between."
void wrapAroundMode(Vttest& vt, Differences& d) {
    vt.send("2\r");
    if (!d.expect(vt.waitFor("Test of WRAP AROUND mode setting"), "no wrap-around screen")) {
        return;
    }
    for (int r = 0; r < 3; ++r) {
        d.expect(vt.row(r) == std::string(80, '*'), "row " + std::to_string(r) + " is not all *");
    }
    d.expect(rowStartingWith(vt, "This should be three identical lines") > 3,
             "the text overwrites the lines");
}

// "Test of TAB setting/resetting. These two lines should look the same."
void tabSetting(Vttest& vt, Differences& d) {
    vt.send("2\r");
    if (!d.expect(vt.waitFor("Test of WRAP AROUND mode setting"), "no wrap-around screen")) {
        return;
    }
    vt.send("\r");
    if (!d.expect(vt.waitFor("Test of TAB setting/resetting"), "no tab screen")) {
        return;
    }
    d.expect(rowStartingWith(vt, "Test of TAB setting/resetting") > 1,
             "the text overwrites the two lines");
    d.expect(vt.row(0).find('*') != std::string::npos, "the first line holds no *");
    d.expect(vt.row(1) == vt.row(0), "the two lines differ");
}

// "Top line: A's, bottom line: X's, this line, nothing more."
void insertDeleteLineAccordion(Vttest& vt, Differences& d) {
    if (!d.expect(screenWith(vt, "8", "Top line: A's, bottom line: X's"), "no accordion screen")) {
        return;
    }
    // The prompt can arrive before the last of the accordion's lines on a busy machine: wait for
    // the lines themselves (a wrong screen still fails when the wait runs out).
    vt.waitForRow(0, std::string(80, 'A'), std::chrono::seconds(5));
    vt.waitForRow(23, std::string(80, 'X'), std::chrono::seconds(5));
    d.expect(vt.row(0) == std::string(80, 'A'), "the top line is not A's");
    d.expect(vt.row(23) == std::string(80, 'X'), "the bottom line is not X's");
    for (int r = 1; r < 23; ++r) {
        const std::string line = vt.row(r);
        d.expect(line.starts_with("Top line: A's") || line == std::string(80, ' '),
                 "row " + std::to_string(r) + " holds more");
    }
}

// "Test of 'Insert Mode'. The top line should be 'A*** ... ***B'."
void insertMode(Vttest& vt, Differences& d) {
    if (!d.expect(screenWith(vt, "8", "Test of 'Insert Mode'"), "no insert-mode screen")) {
        return;
    }
    d.expect(vt.row(0) == "A" + std::string(78, '*') + "B", "the top line is not A*** ... ***B");
}

// "Test of 'Delete Character'. The top line should be 'AB'."
void deleteCharacter(Vttest& vt, Differences& d) {
    if (!d.expect(screenWith(vt, "8", "Test of 'Delete Character'"), "no delete screen")) {
        return;
    }
    d.expect(vt.row(0) == "AB" + std::string(78, ' '), "the top line is not AB");
}

// "The right column should be staggered by one": row r of letter r ends in column 78 - r.
void staggeredRightColumn(Vttest& vt, Differences& d) {
    if (!d.expect(screenWith(vt, "8", "The right column should be staggered"),
                  "no staggered screen")) {
        return;
    }
    for (int r = 0; r < 24; ++r) {
        const std::string line = vt.row(r);
        const auto last = line.find_last_not_of(' ');
        d.expect(last == static_cast<std::size_t>(78 - r) && line[last] == 'A' + r,
                 "row " + std::to_string(r) + " does not end in column " + std::to_string(78 - r));
    }
}

// "...then you should see a line like this  A B C ... Z  below:"
void ansiInsertCharacter(Vttest& vt, Differences& d) {
    if (!d.expect(screenWith(vt, "8", "ANSI 'Insert Character' function"),
                  "no insert-character screen")) {
        return;
    }
    const std::string expected = "  A B C D E F G H I J K L M N O P Q R S T U V W X Y Z";
    const int first = rowStartingWith(vt, expected);
    if (!d.expect(first >= 0, "no line of letters")) {
        return;
    }
    d.expect(rowStartingWith(vt, expected, first + 1) > first, "the second line differs");
}

struct VttestCheck {
    std::string name;
    std::function<void(Vttest&, Differences&)> run;
};

void PrintTo(const VttestCheck& check, std::ostream* out) {
    *out << check.name;
}

const std::vector<VttestCheck>& checks() {
    static const std::vector<VttestCheck> all = {
        {"CursorMovementBorderAndFrame", borderAndFrame},
        {"CursorMovementAutowrap", autowrap},
        {"CursorMovementControlsInsideSequences", controlsInsideSequences},
        {"CursorMovementLeadingZeros", leadingZeros},
        {"ScreenFeaturesWrapAroundMode", wrapAroundMode},
        {"ScreenFeaturesTabSetting", tabSetting},
        {"InsertDeleteLineAccordion", insertDeleteLineAccordion},
        {"InsertDeleteInsertMode", insertMode},
        {"InsertDeleteDeleteCharacter", deleteCharacter},
        {"InsertDeleteStaggeredRightColumn", staggeredRightColumn},
        {"InsertDeleteAnsiInsertCharacter", ansiInsertCharacter},
    };
    return all;
}

std::set<std::string> knownDifferences() {
    const auto path = nerim::test::testSourceFolder() / "vttest_known_differences.txt";
    auto known = nerim::test::readListFile(path);
    EXPECT_TRUE(known.has_value()) << path;
    return known.value_or(std::set<std::string>{});
}

bool vttestInstalled() {
    return std::system("command -v vttest >/dev/null 2>&1") == 0;
}

class VttestScreen : public ::testing::TestWithParam<VttestCheck> {};

TEST_P(VttestScreen, ShowsWhatVttestAsksOrIsAKnownDifference) {
    if (!vttestInstalled()) {
        GTEST_SKIP() << "vttest is not installed";
    }
    Vttest vt;
    ASSERT_TRUE(vt.started());
    ASSERT_TRUE(vt.waitFor("Enter choice number")) << vt.screen();
    Differences differences(vt);
    GetParam().run(vt, differences);
    const std::string found = differences.str();
    if (knownDifferences().contains(GetParam().name)) {
        EXPECT_NE(found, "") << GetParam().name
                             << " no longer differs: take it off vttest_known_differences.txt";
    } else {
        EXPECT_EQ(found, "") << GetParam().name << " differs from what vttest asks";
    }
}

INSTANTIATE_TEST_SUITE_P(Vttest, VttestScreen, ::testing::ValuesIn(checks()),
                         [](const auto& info) { return info.param.name; });

TEST(VttestKnownDifferences, NameScreensThatAreChecked) {
    std::set<std::string> names;
    for (const auto& check : checks()) {
        names.insert(check.name);
    }
    for (const auto& known : knownDifferences()) {
        EXPECT_TRUE(names.contains(known)) << known << " is no vttest screen that is checked";
    }
}

} // namespace
} // namespace brisel::testing
