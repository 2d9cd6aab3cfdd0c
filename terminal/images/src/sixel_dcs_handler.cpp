/*
 * Gathers the bytes of a sixel sequence from hook to unhook, then decodes them in one go and hands
 * the pixels to the terminal's delegate, if there is one.
 */
#include <utility>

#include <terminal/emulator/terminal.h>
#include <terminal/images/sixel_dcs_handler.h>
#include <terminal/images/sixel_decoder.h>

namespace brisel {

void SixelDcsHandler::hook(ByteSpan, const Params&, std::uint8_t) {
    data_.clear();
}

void SixelDcsHandler::put(ByteSpan data) {
    data_.insert(data_.end(), data.begin(), data.end());
}

void SixelDcsHandler::unhook() {
    SixelImage image = decodeSixel(data_, terminal_.defaultAnsiColors());
    // Swapping with a temporary releases the memory, which clear() would keep.
    Bytes().swap(data_);
    if (const auto delegate = terminal_.delegate()) {
        delegate->makeImageFromPixels(terminal_, std::move(image.pixels), image.width,
                                      image.height);
    }
}

} // namespace brisel
