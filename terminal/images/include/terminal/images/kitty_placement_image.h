#pragma once

// The kitty properties of a line image: the strips of a kitty placement carry its identity
// and geometry so that the terminal can find, move and free them. The view's image class
// implements it; other line images (sixel) say `kittyIsKitty` false.

#include <cstdint>
#include <optional>

#include <terminal/model/terminal_image.h>

namespace brisel {

struct KittyLineImageProperties {
    bool kittyIsKitty = false;
    std::optional<std::uint32_t> kittyImageId;
    std::optional<std::uint32_t> kittyImageNumber;
    std::optional<std::uint32_t> kittyPlacementId;
    std::int64_t kittyZIndex = 0;
    std::int64_t kittyCol = 0;
    std::int64_t kittyRow = 0;
    std::int64_t kittyCols = 0;
    std::int64_t kittyRows = 0;
    std::int64_t kittyPixelOffsetX = 0;
    std::int64_t kittyPixelOffsetY = 0;
    friend bool operator==(const KittyLineImageProperties&,
                           const KittyLineImageProperties&) = default;
};

class KittyPlacementImage : public TerminalImage {
public:
    virtual const KittyLineImageProperties& kitty() const = 0;
    virtual KittyLineImageProperties& kitty() = 0;
};

} // namespace brisel
