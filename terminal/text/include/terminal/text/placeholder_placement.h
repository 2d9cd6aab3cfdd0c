#pragma once

// Which placement a Unicode placeholder cell shows. The images object (terminal/images) is the
// drawing paths' `InlineImageSource`.

#include <optional>
#include <vector>

#include <terminal/images/inline_image_source.h>

namespace brisel {

/// The first placement of the image whose id matches (any when the placeholder's is 0) and
/// whose positive grid covers the placeholder's row and column.
std::optional<KittyPlacementRecord>
placementForPlaceholderCell(const std::vector<KittyPlacementRecord>& placements,
                            const KittyPlaceholderCell& placeholder);

} // namespace brisel
