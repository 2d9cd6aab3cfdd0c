/*
 * Sets up an 80 x 24 terminal that shares its image hooks and its delegate with the harness, feeds
 * it framed sixel strings and hands back what the delegate recorded.
 */
#include "sixel_harness.h"

namespace brisel::testing {

RecordedImage::Pixel RecordedImage::at(int x, int y) const {
    // Rows are packed without padding at four bytes a pixel, so (2, 1) in an image 10 wide starts
    // at byte 48. The caller keeps x and y inside the image.
    const auto offset = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                         static_cast<std::size_t>(x)) *
                        4;
    return {pixels[offset], pixels[offset + 1], pixels[offset + 2], pixels[offset + 3]};
}

SixelHarness::SixelHarness() {
    TerminalServices services;
    services.imageHooks = images;
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.cols = 80;
    options.rows = 24;
    terminal = std::make_unique<Terminal>(delegate, std::move(options), std::move(services));
}

RecordedImage SixelHarness::decode(std::string_view body) {
    const std::size_t before = delegate->images.size();
    feed(sixelString(body));
    // Comparing with the count from before the feed leaves out images of earlier calls; a string
    // that made two images is reported like one that made none.
    if (delegate->images.size() != before + 1) {
        return {{}, -1, -1};
    }
    return delegate->images.back();
}

RecordedImage::Pixel SixelHarness::defaultColor(std::size_t index) const {
    // The shifts below keep the high byte of each 16-bit channel: 0xCDCD becomes 0xCD.
    const Color& c = *terminal->defaultAnsiColors().at(index);
    return {static_cast<std::uint8_t>(c.red >> 8), static_cast<std::uint8_t>(c.green >> 8),
            static_cast<std::uint8_t>(c.blue >> 8), 255};
}

std::string sixelString(std::string_view body) {
    std::string out = "\x1bPq";
    out += body;
    out += "\x1b\\";
    return out;
}

} // namespace brisel::testing
