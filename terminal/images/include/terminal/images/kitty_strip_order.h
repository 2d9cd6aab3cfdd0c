#pragma once

// The drawing order of a line's images, shared by both drawing paths so that they cannot
// disagree: kitty strips with a negative z-index beneath the text, the other kitty strips
// above it, each group by ascending z-index then image id (absent as 0); other images apart.

#include <cstdint>
#include <memory>
#include <vector>

#include <terminal/model/terminal_image.h>

namespace brisel {

enum class KittyStripLayer : std::uint8_t { belowText, aboveText, notKitty };

KittyStripLayer kittyStripLayer(const TerminalImage& image);

/// Strict weak order: layer, then z-index, then image id. Sort stably so that equal strips
/// keep their attachment order.
bool kittyStripDrawsBefore(const TerminalImage& a, const TerminalImage& b);

/// The images of one line in drawing order.
std::vector<std::shared_ptr<TerminalImage>> kittyDrawingOrder(const TerminalImageList& images);

} // namespace brisel
