#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nerim/terminal/v2/history.pb.h>
#include <nerim/terminal/v2/state.pb.h>

#include "streaming_state_exporter.h"

namespace brisel {
class Terminal;
class TerminalDelegate;
} // namespace brisel

namespace nerim::test {

// The server side's view of one terminal: our emulator, fed with everything the pty writes,
// and its exporter. Replies of the emulator are dropped: the client's emulator answers.
// Thread safety: every function may be called from any thread; `mutex_` serialises the
// emulator (output arrives on the pty's reader thread).
class StreamingTerminal {
public:
    StreamingTerminal(std::uint16_t rows, std::uint16_t columns, std::int64_t scrollbackLines);
    ~StreamingTerminal();
    StreamingTerminal(const StreamingTerminal&) = delete;
    StreamingTerminal& operator=(const StreamingTerminal&) = delete;

    void feed(std::string_view bytes);
    void resize(std::uint16_t rows, std::uint16_t columns);
    std::vector<std::string> screenText() const;
    terminal::v2::State exportState(std::uint32_t includedHistoryRows);
    terminal::v2::HistoryPage historyPage(const terminal::v2::HistoryPageRequest& request,
                                          std::uint64_t requestID);

    bool waitForScreen(const std::function<bool(const std::vector<std::string>&)>& done,
                       std::chrono::milliseconds timeout) const;

private:
    std::vector<std::string> screenTextLocked() const;

    mutable std::mutex mutex_;
    mutable std::condition_variable fed_;
    std::shared_ptr<brisel::TerminalDelegate> delegate_;
    std::unique_ptr<brisel::Terminal> terminal_;
    StreamingStateExporter exporter_;
};

} // namespace nerim::test
