#pragma once

// A real emulator whose image hooks make sixel decoders, and a delegate that keeps every image
// handed to it: sixel strings go in as escape sequences, images come out.

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <terminal/emulator/terminal.h>
#include <terminal/images/terminal_inline_images.h>

namespace brisel::testing {

struct RecordedImage {
    Bytes pixels;
    int width = 0;
    int height = 0;

    using Pixel = std::array<std::uint8_t, 4>;
    Pixel at(int x, int y) const;
};

// Opaque primaries as a decoded image holds them.
inline constexpr RecordedImage::Pixel red = {255, 0, 0, 255};
inline constexpr RecordedImage::Pixel green = {0, 255, 0, 255};

class ImageRecorder : public TerminalDelegate {
public:
    void sendReply(Terminal&, ByteSpan) override {}
    void currentDirectoryChanged(Terminal&) override {}
    void makeImageFromPixels(Terminal&, Bytes pixels, int width, int height) override {
        images.push_back({std::move(pixels), width, height});
    }
    std::vector<RecordedImage> images;
};

struct SixelHarness {
    SixelHarness();

    /// The bytes as they come from a program, in one feed.
    void feed(std::string_view bytes) { terminal->feed(bytes); }
    /// One sixel string (ESC P q body ESC \) in one feed; the image it made, or an empty one
    /// of size -1 x -1 when none came.
    RecordedImage decode(std::string_view body);
    /// The default palette's colour of a register, as the decoder paints it.
    RecordedImage::Pixel defaultColor(std::size_t index) const;

    std::shared_ptr<ImageRecorder> delegate = std::make_shared<ImageRecorder>();
    std::shared_ptr<TerminalInlineImages> images = std::make_shared<TerminalInlineImages>();
    std::unique_ptr<Terminal> terminal;
};

std::string sixelString(std::string_view body);

} // namespace brisel::testing
