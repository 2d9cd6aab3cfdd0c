/*
 * Records the output, chunk count and exits that a local process reports, so a test can wait for
 * them and compare them afterwards. Chunks are joined into one string, so a text split between two
 * of them is still found.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <terminal/process/local_process.h>

namespace brisel::testing {

// Keeps everything a local process reports, on the executor thread.
class RecordingDelegate : public LocalProcessDelegate {
public:
    void processTerminated(LocalProcess&, const ProcessExit& exit) override {
        exits.push_back(exit);
        // Differs from the final output size if data arrives after the exit.
        outputAtExit = output.size();
    }
    void dataReceived(std::span<const std::uint8_t> slice) override {
        output.append(reinterpret_cast<const char*>(slice.data()), slice.size());
        ++chunks;
        // Runs after the slice is stored, so the callback already finds it in the output.
        if (onData) {
            onData(slice);
        }
    }
    WindowSize getWindowSize() override { return windowSize; }

    bool ended() const { return !exits.empty(); }
    bool saw(const std::string& text) const { return output.find(text) != std::string::npos; }

    WindowSize windowSize{24, 80, 0, 0};
    std::string output;
    std::size_t chunks = 0;
    std::vector<ProcessExit> exits;
    std::size_t outputAtExit = 0;
    std::function<void(std::span<const std::uint8_t>)> onData;
};

} // namespace brisel::testing
