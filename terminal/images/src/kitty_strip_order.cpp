#include <algorithm>
#include <tuple>

#include <terminal/images/kitty_placement_image.h>
#include <terminal/images/kitty_strip_order.h>

namespace brisel {

namespace {

std::tuple<KittyStripLayer, std::int64_t, std::uint32_t> orderKey(const TerminalImage& image) {
    const auto* kitty = kittyStripProperties(image);
    if (kitty == nullptr) {
        return {KittyStripLayer::notKitty, 0, 0};
    }
    const auto layer =
        kitty->kittyZIndex < 0 ? KittyStripLayer::belowText : KittyStripLayer::aboveText;
    return {layer, kitty->kittyZIndex, kitty->kittyImageId.value_or(0)};
}

} // namespace

KittyStripLayer kittyStripLayer(const TerminalImage& image) {
    return std::get<0>(orderKey(image));
}

bool kittyStripDrawsBefore(const TerminalImage& a, const TerminalImage& b) {
    return orderKey(a) < orderKey(b);
}

std::vector<std::shared_ptr<TerminalImage>> kittyDrawingOrder(const TerminalImageList& images) {
    std::vector<std::shared_ptr<TerminalImage>> ordered(images.begin(), images.end());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return kittyStripDrawsBefore(*a, *b); });
    return ordered;
}

} // namespace brisel
