#pragma once

// What both drawing paths read of the inline images, Qt-free: the placeholder decoding of a
// cell, the shown screen's virtual placements, image payloads and the store's stamp. The
// images object implements it beside `TerminalImageHooks`; without one there are no
// placeholders.
//
// Thread: the terminal's (GUI) thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <terminal/model/attribute.h>

namespace brisel {

/// A decoded Unicode placeholder cell.
struct KittyPlaceholderCell {
    std::int64_t row = 0;
    std::int64_t col = 0;
    std::uint32_t imageId = 0;
    std::uint32_t placementId = 0;
    int placeholderRow = 0;
    int placeholderCol = 0;
    int msb = 0;
    friend bool operator==(const KittyPlaceholderCell&, const KittyPlaceholderCell&) = default;
};

struct KittyPlacementRecord {
    std::uint32_t imageId = 0;
    std::uint32_t placementId = 0;
    std::uint32_t parentImageId = 0;
    std::uint32_t parentPlacementId = 0;
    int parentOffsetH = 0;
    int parentOffsetV = 0;
    int pixelOffsetX = 0;
    int pixelOffsetY = 0;
    std::int64_t col = 0;
    /// Absolute line.
    std::int64_t row = 0;
    int cols = 0;
    int rows = 0;
    int zIndex = 0;
    bool isVirtual = false;
    bool isAlternateBuffer = false;
    friend bool operator==(const KittyPlacementRecord&, const KittyPlacementRecord&) = default;
};

/// An image's pixels as stored: encoded PNG, or straight (not premultiplied) RGBA.
struct InlineImagePayload {
    enum class Format : std::uint8_t { png, rgba };
    Format format = Format::png;
    std::vector<std::uint8_t> bytes;
    int width = 0; // rgba only
    int height = 0;
    /// Moves whenever the image's pixels change.
    std::uint64_t generation = 0;
};

/// Tells a drawing cache whether the store changed.
struct InlineImageStamp {
    std::size_t imageCount = 0;
    std::size_t placementCount = 0;
    std::uint32_t nextImageId = 1;
    std::uint32_t nextPlacementId = 1;
    std::uint64_t generation = 0;
    friend bool operator==(const InlineImageStamp&, const InlineImageStamp&) = default;
};

/// The placement request in progress during a hand-off to the view.
struct KittyPlacementContext {
    std::optional<std::uint32_t> imageId;
    std::optional<std::uint32_t> imageNumber;
    std::optional<std::uint32_t> placementId;
    std::optional<std::uint32_t> parentImageId;
    std::optional<std::uint32_t> parentPlacementId;
    int parentOffsetH = 0;
    int parentOffsetV = 0;
    int zIndex = 0;
    bool preserveAspectRatio = true;
    int cursorPolicy = 0;
    bool isRelative = false;
    int pixelOffsetX = 0;
    int pixelOffsetY = 0;
};

class InlineImageSource {
public:
    virtual ~InlineImageSource() = default;
    /// The placeholder of a cell holding the placeholder character with its diacritics; the
    /// previous cell's placeholder supplies what the diacritics leave out.
    virtual std::optional<KittyPlaceholderCell>
    parsePlaceholder(const std::u32string& text, const Attribute& attribute, std::int64_t row,
                     std::int64_t col,
                     const std::optional<KittyPlaceholderCell>& previous) const = 0;
    /// The shown screen's virtual placements of one image, in store order.
    virtual std::vector<KittyPlacementRecord> virtualPlacements(std::uint32_t imageId) const = 0;
    virtual std::shared_ptr<const InlineImagePayload> payload(std::uint32_t imageId) const = 0;
    virtual InlineImageStamp stamp() const = 0;
    virtual std::optional<KittyPlacementContext> placementContext() const = 0;
    virtual void storePlacement(const KittyPlacementRecord& record) = 0;
};

/// The first placement of the image whose id matches (any when the placeholder's is 0) and
/// whose positive grid covers the placeholder's row and column.
std::optional<KittyPlacementRecord>
placementForPlaceholderCell(const std::vector<KittyPlacementRecord>& placements,
                            const KittyPlaceholderCell& placeholder);

} // namespace brisel
