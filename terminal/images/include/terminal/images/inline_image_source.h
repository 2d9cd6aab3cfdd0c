#pragma once

// What the drawing paths read of a terminal's inline images, without Qt: placeholder cells,
// virtual placements, stored payloads with their generation, the store's stamp, the placement
// request of a hand-off, and the one write they make (a placement record). Thread: the
// terminal's.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <terminal/images/kitty_graphics_state.h>
#include <terminal/images/kitty_placeholder.h>

namespace brisel {

class InlineImageSource {
public:
    struct StoredPayload {
        SharedKittyPayload payload;
        /// Changes whenever the id is stored again: a texture cached under it is stale.
        std::uint64_t generation = 0;
    };

    virtual ~InlineImageSource() = default;

    /// The cell decoded as a placeholder (see KittyPlaceholderCell::parse), or none.
    virtual std::optional<KittyPlaceholderCell>
    placeholderCell(std::u32string_view text, const Attribute::Color& foreground,
                    const std::optional<Attribute::Color>& underlineColor, std::int64_t row,
                    std::int64_t col, const std::optional<KittyPlaceholderCell>& previous,
                    const std::optional<Attribute::Color>& previousForeground,
                    const std::optional<Attribute::Color>& previousUnderlineColor) const = 0;
    /// The virtual placements of an image on one screen.
    virtual std::vector<KittyPlacementRecord> virtualPlacements(std::uint32_t imageId,
                                                                bool alternateScreen) const = 0;
    /// A stored image's payload; reading it does not count as an access.
    virtual std::optional<StoredPayload> storedPayload(std::uint32_t imageId) const = 0;
    virtual KittyCacheStamp stamp() const = 0;
    /// Set only while an image is being handed to the terminal's delegate.
    virtual const std::optional<KittyPlacementContext>& placementContext() const = 0;
    virtual void storePlacementRecord(const KittyPlacementRecord& record) = 0;
};

} // namespace brisel
