#pragma once

// The kitty properties of a line image: the strips of a kitty placement carry its identity
// and geometry so that the terminal can find, move and free them, and the drawing paths can
// order them. A Qt-free base: the view's image class derives from it and adds its picture;
// other line images (sixel) keep `kittyIsKitty` false.

#include <cstdint>
#include <optional>

#include <terminal/images/kitty_graphics_state.h>
#include <terminal/model/terminal_image.h>

namespace brisel {

struct KittyLineImageProperties {
    bool kittyIsKitty = false;
    std::optional<std::uint32_t> kittyImageId;
    std::optional<std::uint32_t> kittyImageNumber;
    std::optional<std::uint32_t> kittyPlacementId;
    std::int64_t kittyZIndex = 0;
    std::int64_t kittyCol = 0;
    /// Absolute line index of the placement's top row, the same on every strip.
    std::int64_t kittyRow = 0;
    std::int64_t kittyCols = 0;
    std::int64_t kittyRows = 0;
    std::int64_t kittyPixelOffsetX = 0;
    std::int64_t kittyPixelOffsetY = 0;
    /// (image id, placement id) when both are present.
    std::optional<KittyPlacementKey> key() const {
        if (!kittyImageId || !kittyPlacementId) {
            return std::nullopt;
        }
        return KittyPlacementKey{*kittyImageId, *kittyPlacementId};
    }
    friend bool operator==(const KittyLineImageProperties&,
                           const KittyLineImageProperties&) = default;
};

class KittyPlacementImage : public TerminalImage {
public:
    KittyPlacementImage(int pixelWidth, int pixelHeight, int col,
                        KittyLineImageProperties kitty = {})
        : kitty_(kitty), pixelWidth_(pixelWidth), pixelHeight_(pixelHeight), col_(col) {}

    const KittyLineImageProperties& kitty() const { return kitty_; }
    KittyLineImageProperties& kitty() { return kitty_; }

    int pixelWidth() const override { return pixelWidth_; }
    int pixelHeight() const override { return pixelHeight_; }
    int col() const override { return col_; }
    void setCol(int col) override { col_ = col; }
    bool staysUnderNewImages() const override { return kitty_.kittyIsKitty; }

private:
    KittyLineImageProperties kitty_;
    int pixelWidth_;
    int pixelHeight_;
    int col_;
};

/// What a hand-off under `context` stores and carries on its strips: a placement of cols x rows
/// cells from (col, absolute row).
KittyPlacementRecord kittyHandOffRecord(const KittyPlacementContext& context, std::int64_t col,
                                        std::int64_t row, std::int64_t cols, std::int64_t rows,
                                        bool alternateBuffer);
KittyLineImageProperties kittyHandOffProperties(const KittyPlacementContext& context,
                                                std::int64_t col, std::int64_t row,
                                                std::int64_t cols, std::int64_t rows);

/// The kitty properties of a line image that is a kitty strip; null for any other image.
inline const KittyLineImageProperties* kittyStripProperties(const TerminalImage& image) {
    const auto* strip = dynamic_cast<const KittyPlacementImage*>(&image);
    return strip != nullptr && strip->kitty().kittyIsKitty ? &strip->kitty() : nullptr;
}

} // namespace brisel
