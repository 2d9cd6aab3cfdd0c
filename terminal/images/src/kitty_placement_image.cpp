/*
 * Copies a placement's context and its cell rectangle into two forms: a record, which also carries
 * the parent link and the buffer flag, and the properties for line images, which also carry the
 * image number. Both take the same position, size, z-index and pixel offsets, so callers should
 * pass both functions the same rectangle.
 */
#include <terminal/images/kitty_placement_image.h>

namespace brisel {

KittyPlacementRecord kittyHandOffRecord(const KittyPlacementContext& context, std::int64_t col,
                                        std::int64_t row, std::int64_t cols, std::int64_t rows,
                                        bool alternateBuffer) {
    KittyPlacementRecord record;
    // The record stores 0 for an absent id, whereas the properties receive the context's value as
    // it is.
    record.imageId = context.imageId.value_or(0);
    record.placementId = context.placementId.value_or(0);
    // Parent ids get no default, because a record counts as relative only when both are present.
    record.parentImageId = context.parentImageId;
    record.parentPlacementId = context.parentPlacementId;
    record.parentOffsetH = context.parentOffsetH;
    record.parentOffsetV = context.parentOffsetV;
    record.pixelOffsetX = context.pixelOffsetX;
    record.pixelOffsetY = context.pixelOffsetY;
    record.zIndex = context.zIndex;
    record.col = col;
    record.row = row;
    record.cols = cols;
    record.rows = rows;
    record.isAlternateBuffer = alternateBuffer;
    return record;
}

KittyLineImageProperties kittyHandOffProperties(const KittyPlacementContext& context,
                                                std::int64_t col, std::int64_t row,
                                                std::int64_t cols, std::int64_t rows) {
    KittyLineImageProperties kitty;
    kitty.kittyIsKitty = true;
    kitty.kittyImageId = context.imageId;
    kitty.kittyImageNumber = context.imageNumber;
    kitty.kittyPlacementId = context.placementId;
    kitty.kittyZIndex = context.zIndex;
    kitty.kittyCol = col;
    kitty.kittyRow = row;
    kitty.kittyCols = cols;
    kitty.kittyRows = rows;
    kitty.kittyPixelOffsetX = context.pixelOffsetX;
    kitty.kittyPixelOffsetY = context.pixelOffsetY;
    return kitty;
}

} // namespace brisel
