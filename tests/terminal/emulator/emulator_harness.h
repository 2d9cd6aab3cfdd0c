#pragma once

// A terminal with a recording delegate and a hand-driven timer, and screen-text helpers, for
// golden scripts: bytes in, screen text, cursor and replies out.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <terminal/emulator/terminal.h>

#include "terminal_test_access.h"

namespace brisel::testing {

#define ESC "\x1b"
#define CSI "\x1b["
#define OSC "\x1b]"
#define DCS "\x1bP"
#define ST "\x1b\\"

class RecordingDelegate : public TerminalDelegate {
public:
    void sendReply(Terminal&, ByteSpan bytes) override {
        replies.append(bytes.begin(), bytes.end());
    }
    void currentDirectoryChanged(Terminal&) override {}
    void makeImageFromPixels(Terminal&, Bytes, int, int) override {}
    void ringBell(Terminal&) override { ++bells; }
    void didLineFeed(Terminal&) override { ++lineFeeds; }
    void titleChanged(Terminal&, const std::string& title) override { titles.push_back(title); }
    void iconTitleChanged(Terminal&, const std::string& title) override {
        iconTitles.push_back(title);
    }
    void synchronizedOutputChanged(Terminal&, bool active) override {
        synchronized.push_back(active);
    }
    void cursorShapeChanged(Terminal&, CursorStyle style) override { shapes.push_back(style); }
    void activeBufferChanged(Terminal&) override { ++bufferChanges; }
    void viewOriginScrolled(Terminal&, std::int64_t) override { ++originScrolls; }
    bool trustsHostProcess(Terminal&) override { return trusted; }

    std::string replies;
    int bells = 0;
    int lineFeeds = 0;
    int bufferChanges = 0;
    int originScrolls = 0;
    bool trusted = true;
    std::vector<std::string> titles;
    std::vector<std::string> iconTitles;
    std::vector<bool> synchronized;
    std::vector<CursorStyle> shapes;
};

struct Harness {
    explicit Harness(int cols = 80, int rows = 24, TerminalOptions options = {}) {
        options.cols = cols;
        options.rows = rows;
        auto manual = std::make_unique<ManualOneShotTimer>();
        timer = manual.get();
        TerminalServices services;
        services.timer = std::move(manual);
        terminal = std::make_unique<Terminal>(delegate, std::move(options), std::move(services));
    }

    Harness& feed(std::string_view bytes) {
        terminal->feed(bytes);
        return *this;
    }

    /// The text of screen row r: each cell's character, a blank for an empty cell, the right half
    /// of a wide character left out; trailing blanks trimmed.
    std::string line(int row) const;
    std::vector<std::string> screen() const;
    /// The scrollback rows above the screen, from the oldest, as `line` gives them.
    std::vector<std::string> history() const;
    /// The text of one line, as `line` gives it.
    std::string lineText(const BufferLine& line) const;
    /// Every row trimmed and joined with '|', for one-line expectations.
    std::string screenText() const;
    const CharData& cell(int col, int row) const;
    std::pair<int, int> cursor() const { return terminal->cursorLocation(); }

    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    ManualOneShotTimer* timer = nullptr;
    std::unique_ptr<Terminal> terminal;
};

std::string utf8(const std::u32string& text);

/// What every screen must satisfy after any input.
std::string screenInvariantViolation(const Terminal& terminal);

} // namespace brisel::testing
