#pragma once

// The terminal's host for the fuzz targets: replies, directory changes and images go nowhere.

#include <memory>
#include <utility>

#include <terminal/emulator/terminal.h>

namespace fuzzing {

class SilentDelegate : public brisel::TerminalDelegate {
public:
    void sendReply(brisel::Terminal&, brisel::ByteSpan) override {}
    void currentDirectoryChanged(brisel::Terminal&) override {}
    void makeImageFromPixels(brisel::Terminal&, brisel::Bytes, int, int) override {}
};

// A terminal with a silent host. The terminal points to its delegate weakly: this keeps it.
class SilentTerminal {
public:
    explicit SilentTerminal(brisel::TerminalOptions options, brisel::TerminalServices services = {})
        : terminal_(delegate_, std::move(options), std::move(services)) {}

    brisel::Terminal& terminal() { return terminal_; }

private:
    std::shared_ptr<SilentDelegate> delegate_ = std::make_shared<SilentDelegate>();
    brisel::Terminal terminal_;
};

} // namespace fuzzing
