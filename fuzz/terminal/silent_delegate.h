#pragma once

// The terminal's host for the fuzz targets: replies, directory changes and images go nowhere.

#include <terminal/emulator/terminal.h>

namespace fuzzing {

class SilentDelegate : public brisel::TerminalDelegate {
public:
    void sendReply(brisel::Terminal&, brisel::ByteSpan) override {}
    void currentDirectoryChanged(brisel::Terminal&) override {}
    void makeImageFromPixels(brisel::Terminal&, brisel::Bytes, int, int) override {}
};

} // namespace fuzzing
