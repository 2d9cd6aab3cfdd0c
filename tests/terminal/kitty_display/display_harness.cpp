/*
 * Wires a terminal to inline images and a slicing delegate, sends it kitty commands and reads the
 * outcome back from the buffers. Commands pass through the terminal's own feed, replies collect in
 * the delegate, and strips are found by walking the lines. The pixel helpers at the end make the
 * payloads.
 */
#include "display_harness.h"

#include <png.h>

namespace brisel::testing {

// The delegate is built from images, so images must stay declared before it in the struct: members
// are initialised in declaration order.
DisplayHarness::DisplayHarness(std::optional<std::pair<int, int>> cellSize, TerminalOptions options,
                               KittyMediaPolicy policy, bool withDelegate)
    : images(std::make_shared<TerminalInlineImages>(std::move(policy))),
      delegate(std::make_shared<KittySlicingDelegate>(images, cellSize)) {
    TerminalServices services;
    services.imageHooks = images;
    // Left empty, it gives a terminal without a delegate. The harness's own delegate exists either
    // way, so tests can still ask it what it received.
    std::weak_ptr<TerminalDelegate> weak;
    if (withDelegate) {
        weak = delegate;
    }
    terminal = std::make_unique<Terminal>(weak, std::move(options), std::move(services));
}

DisplayHarness& DisplayHarness::command(std::string_view keys, std::string_view payload) {
    terminal->feed(kittyCommandBytes(keys, payload));
    return *this;
}

std::string DisplayHarness::takeReplies() {
    std::string raw = delegate->replies();
    // Clearing after the copy is what limits each call to the replies since the last one.
    delegate->clearReplies();
    return takeKittyReplies(raw);
}

std::vector<StripView> DisplayHarness::strips(bool alternate) const {
    const Buffer& buffer = alternate ? terminal->altBuffer() : terminal->normalBuffer();
    std::vector<StripView> out;
    for (std::int64_t line = 0; line < buffer.lines().count(); ++line) {
        const auto& slot = buffer.lines().peekLine(line);
        if (slot == nullptr || !slot->images()) {
            continue;
        }
        for (const auto& image : *slot->images()) {
            // Images of other kinds on the line have no kitty properties and are left out.
            if (const auto* kitty = kittyStripProperties(*image)) {
                out.push_back({line, kitty->kittyImageId, kitty->kittyPlacementId, kitty->kittyRow,
                               image->col()});
            }
        }
    }
    return out;
}

bool DisplayHarness::countsAgree() const {
    for (const Buffer* buffer : {&terminal->normalBuffer(), &terminal->altBuffer()}) {
        std::int64_t n = 0;
        for (std::int64_t line = 0; line < buffer->lines().count(); ++line) {
            const auto& slot = buffer->lines().peekLine(line);
            // Counts lines, not images: a line holding two strips adds 1.
            n += slot != nullptr && slot->images() ? 1 : 0;
        }
        if (n != buffer->linesWithImagesCount()) {
            return false;
        }
    }
    return true;
}

Bytes solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    Bytes out;
    out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int i = 0; i < width * height; ++i) {
        out.insert(out.end(), {r, g, b, a});
    }
    return out;
}

std::string rgbaKeys(std::string_view keys, int width, int height) {
    return std::string(keys) + ",f=32,s=" + std::to_string(width) + ",v=" + std::to_string(height);
}

Bytes encodePNG(const Bytes& rgba, int width, int height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer this call only stores the needed size; the next one writes the file.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    Bytes out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
    // The second call sets size to the bytes really written, so anything beyond them is cut off.
    out.resize(size);
    return out;
}

} // namespace brisel::testing
