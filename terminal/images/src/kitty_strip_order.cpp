/*
 * Puts images into drawing order by comparing a key made of layer, z-index and image id, with the
 * position in the list as the last resort. The layer query reads the first part of the same key,
 * so it cannot disagree with the order.
 */
#include <algorithm>
#include <cstddef>
#include <tuple>
#include <utility>

#include <terminal/images/kitty_placement_image.h>
#include <terminal/images/kitty_strip_order.h>

namespace brisel {

namespace {

// Tuples compare from left to right, so the order of the KittyStripLayer values decides first.
// Images that are not Kitty strips share one key. A z-index of -1 is below the text, 0 already
// above it, and a missing image id sorts as 0.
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
    // Equal keys keep the list's order: the position breaks the tie (std::stable_sort's buffer
    // goes through a call libstdc++ 12 marks deprecated).
    std::vector<std::pair<std::shared_ptr<TerminalImage>, std::size_t>> keyed;
    keyed.reserve(images.size());
    for (const auto& image : images) {
        // The size before the insertion is the image's position: 0, 1, 2 and so on.
        keyed.emplace_back(image, keyed.size());
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return std::tuple{orderKey(*a.first), a.second} < std::tuple{orderKey(*b.first), b.second};
    });
    std::vector<std::shared_ptr<TerminalImage>> ordered;
    ordered.reserve(keyed.size());
    for (auto& entry : keyed) {
        ordered.push_back(std::move(entry.first));
    }
    return ordered;
}

} // namespace brisel
