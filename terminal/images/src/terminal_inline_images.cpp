/*
 * Keeps Kitty images and their placement records in state_ and bounds how much is stored. Storing
 * an image gives it an access tick and then evicts down to the byte and count limits, lowest tick
 * first, sparing images that a line or a placement still refers to for as long as possible.
 * Touching an image renews its tick, while the const queries copy out placements and payloads
 * without affecting that order.
 */
#include <algorithm>
#include <vector>

#include <terminal/emulator/terminal.h>
#include <terminal/images/kitty_placement_image.h>
#include <terminal/images/sixel_dcs_handler.h>
#include <terminal/images/terminal_inline_images.h>

namespace brisel {

namespace {

// Walks the buffer's whole line list, not just the visible rows, so the early return matters for
// buffers without images. Strips without Kitty properties or without an image id add nothing.
void collectLineImageIds(const Buffer& buffer, std::unordered_set<std::uint32_t>& ids) {
    if (!buffer.hasLinesWithImages()) {
        return;
    }
    const auto& lines = buffer.lines();
    for (std::int64_t r = 0; r < lines.count(); ++r) {
        const auto& line = lines.peekLine(r);
        if (line == nullptr || !line->images()) {
            continue;
        }
        for (const auto& image : *line->images()) {
            const auto* kitty = kittyStripProperties(*image);
            if (kitty != nullptr && kitty->kittyImageId) {
                ids.insert(*kitty->kittyImageId);
            }
        }
    }
}

} // namespace

TerminalInlineImages::TerminalInlineImages(KittyMediaPolicy policy, std::size_t maximumImages,
                                           std::size_t maximumPlacements)
    : policy_(std::move(policy)), maximumImages_(maximumImages),
      maximumPlacements_(maximumPlacements) {}

// Eviction comes last, when the new image is already counted. If no line or placement refers to it
// yet, it belongs to the first round of eviction and can go before older images that are shown, or
// at once if it alone exceeds the limit.
void TerminalInlineImages::storeKittyImage(Terminal& terminal, SharedKittyPayload payload,
                                           std::uint32_t imageId,
                                           std::optional<std::uint32_t> imageNumber) {
    const std::uint64_t tick = state_.takeAccessTick();
    state_.putImage(imageId, std::move(payload), tick);
    if (imageNumber) {
        state_.setImageNumber(*imageNumber, imageId);
    }
    evictKittyImages(terminal);
}

// Returns a copy of the entry, taken after the tick is renewed, so the image moves to the back of
// the eviction order.
std::optional<KittyGraphicsImage> TerminalInlineImages::touchKittyImage(std::uint32_t imageId) {
    if (!state_.imagesById().contains(imageId)) {
        return std::nullopt;
    }
    state_.setAccessTick(imageId, state_.takeAccessTick());
    return state_.imagesById().at(imageId);
}

// Either bound is enough, and a store exactly at its limits is not over them.
bool TerminalInlineImages::overBounds(std::int64_t limit) const {
    return state_.totalImageBytes() > limit || state_.imagesById().size() > maximumImages_;
}

// Every id must be stored, since at() throws for a missing one. The bounds are tested before each
// removal, so ids with ticks 7, 3 and 5 go in the order 3, 5, 7 and only as far as needed.
void TerminalInlineImages::evictOldestFirst(std::vector<std::uint32_t> ids, std::int64_t limit) {
    const auto& images = state_.imagesById();
    std::sort(ids.begin(), ids.end(), [&images](std::uint32_t a, std::uint32_t b) {
        return images.at(a).lastAccessTick < images.at(b).lastAccessTick;
    });
    for (const std::uint32_t id : ids) {
        if (!overBounds(limit)) {
            return;
        }
        state_.removeImage(id);
    }
}

void TerminalInlineImages::evictKittyImages(Terminal& terminal) {
    // A negative setting acts as 0, which leaves no room for any image data.
    const std::int64_t limit = std::clamp<std::int64_t>(
        terminal.options().kittyImageCacheLimitBytes, 0, largestCacheLimit);
    if (!overBounds(limit)) {
        return;
    }
    const auto referenced = referencedKittyImageIds(terminal);
    std::vector<std::uint32_t> unreferenced;
    // The ids are collected first, because removing entries while walking the map would invalidate
    // the iteration.
    for (const auto& [id, image] : state_.imagesById()) {
        if (!referenced.contains(id)) {
            unreferenced.push_back(id);
        }
    }
    evictOldestFirst(std::move(unreferenced), limit);
    if (!overBounds(limit)) {
        return;
    }
    // Shown images go too; what is on the screen keeps showing, a later put fails.
    std::vector<std::uint32_t> remaining;
    for (const auto& [id, image] : state_.imagesById()) {
        remaining.push_back(id);
    }
    evictOldestFirst(std::move(remaining), limit);
}

// An image counts as referenced if a strip in either screen buffer or a placement record names it.
// The set may hold ids that are no longer stored; callers only look up stored ids in it.
std::unordered_set<std::uint32_t>
TerminalInlineImages::referencedKittyImageIds(const Terminal& terminal) const {
    std::unordered_set<std::uint32_t> ids;
    collectLineImageIds(terminal.normalBuffer(), ids);
    collectLineImageIds(terminal.altBuffer(), ids);
    for (const auto& [key, record] : state_.placementsByKey()) {
        ids.insert(record.imageId);
    }
    return ids;
}

// Unlike eviction this ignores the limits: whatever is unreferenced goes, even with room to spare.
void TerminalInlineImages::freeUnreferencedKittyImages(Terminal& terminal) {
    const auto referenced = referencedKittyImageIds(terminal);
    std::vector<std::uint32_t> unreferenced;
    for (const auto& [id, image] : state_.imagesById()) {
        if (!referenced.contains(id)) {
            unreferenced.push_back(id);
        }
    }
    for (const std::uint32_t id : unreferenced) {
        state_.removeImage(id);
    }
}

std::unique_ptr<DcsHandler> TerminalInlineImages::makeSixelHandler(Terminal& terminal) {
    return std::make_unique<SixelDcsHandler>(terminal);
}

// Clears only the store; the terminal is not used, so strips already attached to lines are not
// touched here.
void TerminalInlineImages::removeAllImages(Terminal&) {
    state_.clearImagesAndPlacements();
}

std::optional<KittyPlaceholderCell> TerminalInlineImages::placeholderCell(
    std::u32string_view text, const Attribute::Color& foreground,
    const std::optional<Attribute::Color>& underlineColor, std::int64_t row, std::int64_t col,
    const std::optional<KittyPlaceholderCell>& previous,
    const std::optional<Attribute::Color>& previousForeground,
    const std::optional<Attribute::Color>& previousUnderlineColor) const {
    return KittyPlaceholderCell::parse(text, foreground, underlineColor, row, col, previous,
                                       previousForeground, previousUnderlineColor);
}

// Placements of the other screen are left out even when the image id matches. The records are
// copies, so changing them does not alter the store.
std::vector<KittyPlacementRecord>
TerminalInlineImages::virtualPlacements(std::uint32_t imageId, bool alternateScreen) const {
    std::vector<KittyPlacementRecord> records;
    for (const auto& [key, record] : state_.placementsByKey()) {
        if (record.imageId == imageId && record.isVirtual &&
            record.isAlternateBuffer == alternateScreen) {
            records.push_back(record);
        }
    }
    // A stable order for "the first placement that covers the cell".
    std::sort(records.begin(), records.end(),
              [](const KittyPlacementRecord& a, const KittyPlacementRecord& b) {
                  return a.placementId < b.placementId;
              });
    return records;
}

// The access tick is not renewed, so reading a payload does not protect the image from eviction;
// touchKittyImage does that.
std::optional<InlineImageSource::StoredPayload>
TerminalInlineImages::storedPayload(std::uint32_t imageId) const {
    const auto it = state_.imagesById().find(imageId);
    if (it == state_.imagesById().end()) {
        return std::nullopt;
    }
    return StoredPayload{it->second.payload, it->second.generation};
}

} // namespace brisel
