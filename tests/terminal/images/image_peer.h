#pragma once

// Real image programs (kitty's icat, chafa, timg) on a pseudo-terminal through the headless
// terminal: the terminal answers their probes itself, the window has a pixel size, and
// ImageMagick is on PATH. After the run the store holds what they sent.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <terminal/process/headless_terminal.h>
#include <terminal/process/run_loop_executor.h>

namespace brisel::testing {

class ImagePeer {
public:
    ImagePeer(std::int64_t cols = 100, std::int64_t rows = 30, CellSize cell = {10, 20});
    ~ImagePeer();
    ImagePeer(const ImagePeer&) = delete;
    ImagePeer& operator=(const ImagePeer&) = delete;

    /// Runs the program to its end (false when it did not end in time). It runs under
    /// util-linux's script, which passes everything through and records what the program wrote.
    bool run(const std::vector<std::string>& argv,
             std::chrono::milliseconds timeout = std::chrono::seconds(60));
    /// The bodies (after "G") of the kitty graphics commands the program sent, in order.
    std::vector<Bytes> kittyCommands() const;
    HeadlessTerminal& headless() { return *headless_; }
    const KittyGraphicsState& store() const {
        return headless_->inlineImages().kittyGraphicsState();
    }
    int exitCode() const { return exitCode_; }
    /// Whether a program is installed (found on PATH).
    static bool installed(const std::string& program);

private:
    std::filesystem::path recording_;
    std::shared_ptr<RunLoopExecutor> executor_ = std::make_shared<RunLoopExecutor>();
    std::shared_ptr<HeadlessTerminal> headless_;
    std::optional<ProcessExit> end_;
    int exitCode_ = -1;
};

/// ImageMagick's decoding of a file as 8-bit RGBA, and its size.
struct ReferencePixels {
    Bytes rgba;
    int width = 0;
    int height = 0;
};
ReferencePixels imageMagickPixels(const std::filesystem::path& file);
/// The images that complete transmissions among the commands load to (chunks joined as the
/// terminal joins them, local media on).
std::vector<KittyGraphicsPayload> loadTransmissions(const std::vector<Bytes>& commands);
/// A stored payload as 8-bit RGBA (PNG decoded).
std::optional<ReferencePixels> storedPixels(const KittyGraphicsPayload& payload);

} // namespace brisel::testing
