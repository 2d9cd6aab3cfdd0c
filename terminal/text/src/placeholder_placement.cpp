/*
 * Finds the first placement whose id matches the placeholder cell's, 0 matching any, and whose
 * columns and rows include the cell's position; the result is empty when there is none.
 */
#include <terminal/text/placeholder_placement.h>

namespace brisel {

std::optional<KittyPlacementRecord>
placementForPlaceholderCell(const std::vector<KittyPlacementRecord>& placements,
                            const KittyPlaceholderCell& p) {
    for (const auto& placement : placements) {
        if ((p.placementId == 0 || placement.placementId == p.placementId) && placement.cols > 0 &&
            placement.rows > 0 && p.placeholderCol < placement.cols &&
            p.placeholderRow < placement.rows) {
            return placement;
        }
    }
    return std::nullopt;
}

} // namespace brisel
