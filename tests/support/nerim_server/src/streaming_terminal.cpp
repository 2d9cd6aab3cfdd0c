/*
 * Feeds raw terminal output to an emulator and reads the result back, as plain screen text or as
 * exported protocol messages. The public functions take one mutex around each use of the emulator;
 * feed() and resize() then wake waitForScreen(), which reads the screen again under the same
 * mutex. The emulator's callbacks go to a delegate that ignores them, so nothing is written back.
 */
#include "streaming_terminal.h"

#include <terminal/emulator/terminal.h>
#include <terminal/model/char_data.h>

namespace nerim::test {

namespace {

class DiscardingDelegate final : public brisel::TerminalDelegate {
public:
    void sendReply(brisel::Terminal&, brisel::ByteSpan) override {}
    void currentDirectoryChanged(brisel::Terminal&) override {}
    void makeImageFromPixels(brisel::Terminal&, brisel::Bytes, int, int) override {}
};

} // namespace

StreamingTerminal::StreamingTerminal(std::uint16_t rows, std::uint16_t columns,
                                     std::int64_t scrollbackLines)
    : delegate_(std::make_shared<DiscardingDelegate>()) {
    brisel::TerminalOptions options;
    // A zero size falls back to 24 rows or 80 columns, each on its own: 0 by 100 becomes 24 by
    // 100.
    options.rows = rows == 0 ? 24 : rows;
    options.cols = columns == 0 ? 80 : columns;
    options.scrollback = scrollbackLines;
    terminal_ = std::make_unique<brisel::Terminal>(delegate_, options);
}

StreamingTerminal::~StreamingTerminal() = default;

void StreamingTerminal::feed(std::string_view bytes) {
    {
        // The lock ends before the notification, so a woken waiter can take the mutex at once.
        std::lock_guard lock(mutex_);
        terminal_->feed(bytes);
    }
    fed_.notify_all();
}

void StreamingTerminal::resize(std::uint16_t rows, std::uint16_t columns) {
    // A size with a zero in it is ignored: the emulator keeps its earlier size and no waiter
    // wakes.
    if (rows == 0 || columns == 0) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        terminal_->resize(columns, rows);
    }
    fed_.notify_all();
}

std::vector<std::string> StreamingTerminal::screenText() const {
    std::lock_guard lock(mutex_);
    return screenTextLocked();
}

// The caller must hold `mutex_`. The mutex is not recursive, so waitForScreen() needs this form:
// screenText() would lock a second time.
std::vector<std::string> StreamingTerminal::screenTextLocked() const {
    const brisel::Buffer& buffer = terminal_->buffer();
    std::vector<std::string> lines;
    for (std::int64_t row = 0; row < terminal_->rows(); ++row) {
        const brisel::BufferLine& line = buffer.lineAt(buffer.yBase() + row);
        std::string text;
        const int end = std::min<int>(line.contentEnd(), static_cast<int>(terminal_->cols()));
        for (int column = 0; column < end; ++column) {
            const brisel::CharData& cell = line.cell(column);
            // A cell of width 0 adds nothing, not even a space, so a line can have fewer
            // characters than columns.
            if (cell.width == 0) {
                continue;
            }
            if (cell.code == 0) {
                text += ' ';
                continue;
            }
            for (const char32_t scalar : terminal_->characterForCode(cell.code)) {
                brisel::appendUtf8(text, scalar);
            }
        }
        // On a blank line the search gives npos, and npos + 1 wraps to 0, which erases the whole
        // text.
        text.erase(text.find_last_not_of(' ') + 1);
        lines.push_back(std::move(text));
    }
    return lines;
}

terminal::v2::State StreamingTerminal::exportState(std::uint32_t includedHistoryRows) {
    std::lock_guard lock(mutex_);
    return exporter_.exportState(*terminal_, includedHistoryRows);
}

terminal::v2::HistoryPage
StreamingTerminal::historyPage(const terminal::v2::HistoryPageRequest& request,
                               std::uint64_t requestID) {
    std::lock_guard lock(mutex_);
    return exporter_.historyPage(*terminal_, request, requestID);
}

bool StreamingTerminal::waitForScreen(
    const std::function<bool(const std::vector<std::string>&)>& done,
    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // `done` runs with the mutex held, so it must judge only the lines it is given and not call
    // this object. On a timeout the result is its last verdict.
    return fed_.wait_for(lock, timeout, [&] { return done(screenTextLocked()); });
}

} // namespace nerim::test
