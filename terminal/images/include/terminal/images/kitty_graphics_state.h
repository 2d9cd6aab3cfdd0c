#pragma once

// The kitty image store of one terminal: images by id, their aliases, placement records and
// the chunked transfer still arriving. Changes go through the operations below, which keep the
// byte total equal to the sum of the stored sizes and raise `generation` on every change of
// the images or the placements, so that a drawing cache keyed on it never shows old pixels.
// Thread: the terminal's.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include <terminal/emulator/terminal_types.h>
#include <terminal/images/kitty_graphics_control.h>
#include <terminal/images/kitty_graphics_payload.h>

namespace brisel {

struct KittyGraphicsImage {
    SharedKittyPayload payload;
    std::int64_t byteSize = 0;
    std::uint64_t lastAccessTick = 0;
    /// The store's generation when this image was stored.
    std::uint64_t generation = 0;
};

struct KittyPlacementKey {
    std::uint32_t imageId = 0;
    std::uint32_t placementId = 0;
    friend bool operator==(const KittyPlacementKey&, const KittyPlacementKey&) = default;
};

struct KittyPlacementKeyHash {
    std::size_t operator()(const KittyPlacementKey& key) const {
        return std::hash<std::uint64_t>{}((std::uint64_t{key.imageId} << 32) | key.placementId);
    }
};

struct KittyPlacementRecord {
    std::uint32_t imageId = 0;
    std::uint32_t placementId = 0;
    std::optional<std::uint32_t> parentImageId;
    std::optional<std::uint32_t> parentPlacementId;
    std::int64_t parentOffsetH = 0;
    std::int64_t parentOffsetV = 0;
    std::int64_t pixelOffsetX = 0;
    std::int64_t pixelOffsetY = 0;
    std::int64_t col = 0;
    /// Absolute line index of its buffer (0 = the oldest scrollback line).
    std::int64_t row = 0;
    std::int64_t cols = 0;
    std::int64_t rows = 0;
    std::int64_t zIndex = 0;
    bool isVirtual = false;
    bool isAlternateBuffer = false;
    KittyPlacementKey key() const { return {imageId, placementId}; }
    friend bool operator==(const KittyPlacementRecord&, const KittyPlacementRecord&) = default;
};

/// The placement request while an image is handed to the terminal's delegate.
struct KittyPlacementContext {
    std::optional<std::uint32_t> imageId;
    std::optional<std::uint32_t> imageNumber;
    std::optional<std::uint32_t> placementId;
    std::optional<std::uint32_t> parentImageId;
    std::optional<std::uint32_t> parentPlacementId;
    std::int64_t parentOffsetH = 0;
    std::int64_t parentOffsetV = 0;
    std::int64_t zIndex = 0;
    ImageSizeRequest widthRequest;
    ImageSizeRequest heightRequest;
    bool preserveAspectRatio = true;
    std::int64_t cursorPolicy = 0;
    bool isRelative = false;
    std::int64_t pixelOffsetX = 0;
    std::int64_t pixelOffsetY = 0;
};

/// A chunked direct transmission being assembled: the first chunk's keys and its payload,
/// decoded as the chunks arrive (never held as text).
struct KittyGraphicsPending {
    KittyGraphicsControl control;
    std::shared_ptr<KittyDirectDecoder> decoder;
};

/// What a drawing cache compares: counts, the id counters and the generation.
struct KittyCacheStamp {
    std::size_t imagesCount = 0;
    std::size_t placementsCount = 0;
    std::uint32_t nextImageId = 0;
    std::uint32_t nextPlacementId = 0;
    std::uint64_t generation = 0;
    friend bool operator==(const KittyCacheStamp&, const KittyCacheStamp&) = default;
};

class KittyGraphicsState {
    // The tests' window on the counters (defined with the tests only).
    friend struct KittyGraphicsStateTestAccess;

public:
    using Images = std::unordered_map<std::uint32_t, KittyGraphicsImage>;
    using Placements =
        std::unordered_map<KittyPlacementKey, KittyPlacementRecord, KittyPlacementKeyHash>;

    const Images& imagesById() const { return imagesById_; }
    const std::unordered_map<std::uint32_t, std::uint32_t>& imageNumbers() const {
        return imageNumbers_;
    }
    std::uint32_t nextImageId() const { return nextImageId_; }
    std::uint32_t nextPlacementId() const { return nextPlacementId_; }
    const Placements& placementsByKey() const { return placementsByKey_; }
    std::int64_t totalImageBytes() const { return totalImageBytes_; }
    std::uint64_t nextImageAccessTick() const { return nextImageAccessTick_; }
    std::uint64_t generation() const { return generation_; }
    KittyCacheStamp stamp() const;

    std::optional<KittyGraphicsPending>& pending() { return pending_; }
    const std::optional<KittyGraphicsPending>& pending() const { return pending_; }

    /// The next access tick; the counter moves on.
    std::uint64_t takeAccessTick() { return nextImageAccessTick_++; }
    /// An id for a transmission by number (32-bit wrap, 0 included).
    std::uint32_t allocateImageId() { return nextImageId_++; }
    /// An id for a virtual placement without "p" (never 0).
    std::uint32_t allocatePlacementId();

    /// Stores or replaces the image under the id.
    void putImage(std::uint32_t id, SharedKittyPayload payload, std::uint64_t tick);
    void setAccessTick(std::uint32_t id, std::uint64_t tick);
    /// Removes the image and every alias of it; false when it was not stored.
    bool removeImage(std::uint32_t id);
    void setImageNumber(std::uint32_t number, std::uint32_t id) { imageNumbers_[number] = id; }
    void removeImageNumbers(std::uint32_t id);

    /// Stores or updates the record under its key; a new key counts as the newest.
    void putPlacement(const KittyPlacementRecord& record);
    bool removePlacement(const KittyPlacementKey& key);
    /// The record stored first among those still stored.
    std::optional<KittyPlacementKey> oldestPlacement() const;

    /// Images, aliases and placements go; the id counters and the pending transfer stay.
    void clearImagesAndPlacements();

private:
    Images imagesById_;
    std::unordered_map<std::uint32_t, std::uint32_t> imageNumbers_;
    std::uint32_t nextImageId_ = 1;
    std::uint32_t nextPlacementId_ = 1;
    std::optional<KittyGraphicsPending> pending_;
    Placements placementsByKey_;
    // Insertion order of the records, for the bound on their number.
    std::map<std::uint64_t, KittyPlacementKey> placementOrder_;
    std::unordered_map<KittyPlacementKey, std::uint64_t, KittyPlacementKeyHash> placementSerials_;
    std::uint64_t nextPlacementSerial_ = 0;
    std::int64_t totalImageBytes_ = 0;
    std::uint64_t nextImageAccessTick_ = 1;
    std::uint64_t generation_ = 0;
};

} // namespace brisel
