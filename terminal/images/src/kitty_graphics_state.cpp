/*
 * Keeps the books for stored images and their placements: the images with their total size in
 * bytes, the numbers that point to image ids, and the placements with their order of creation.
 * Changes to images and placements raise generation_, which stamp returns with the counts and next
 * ids so that two states can be compared. The maps must change together, so use these methods to
 * change them.
 */
#include <algorithm>
#include <vector>

#include <terminal/images/kitty_graphics_state.h>

namespace brisel {

KittyCacheStamp KittyGraphicsState::stamp() const {
    return {imagesById_.size(), placementsByKey_.size(), nextImageId_, nextPlacementId_,
            generation_};
}

// Zero is never handed out. After 4294967295 the counter wraps to 0, and the next call returns 1
// and continues from 2.
std::uint32_t KittyGraphicsState::allocatePlacementId() {
    if (nextPlacementId_ == 0) {
        nextPlacementId_ = 2;
        return 1;
    }
    return nextPlacementId_++;
}

// The payload must not be null, as its size is read first.
void KittyGraphicsState::putImage(std::uint32_t id, SharedKittyPayload payload,
                                  std::uint64_t tick) {
    const std::int64_t byteSize = payload->byteSize();
    ++generation_;
    auto [it, inserted] = imagesById_.try_emplace(id);
    if (!inserted) {
        // The replaced image's bytes leave the total before the new ones are added.
        totalImageBytes_ = std::max<std::int64_t>(0, totalImageBytes_ - it->second.byteSize);
    }
    it->second = {std::move(payload), byteSize, tick, generation_};
    totalImageBytes_ += byteSize;
}

// Leaves generation_ alone, so a mere access does not change the stamp.
void KittyGraphicsState::setAccessTick(std::uint32_t id, std::uint64_t tick) {
    if (const auto it = imagesById_.find(id); it != imagesById_.end()) {
        it->second.lastAccessTick = tick;
    }
}

bool KittyGraphicsState::removeImage(std::uint32_t id) {
    const auto it = imagesById_.find(id);
    if (it == imagesById_.end()) {
        return false;
    }
    totalImageBytes_ = std::max<std::int64_t>(0, totalImageBytes_ - it->second.byteSize);
    imagesById_.erase(it);
    // Otherwise a number would still lead to the removed id. Placements are not touched here.
    removeImageNumbers(id);
    ++generation_;
    return true;
}

void KittyGraphicsState::removeImageNumbers(std::uint32_t id) {
    std::vector<std::uint32_t> numbers;
    for (const auto& [number, target] : imageNumbers_) {
        if (target == id) {
            numbers.push_back(number);
        }
    }
    // Erased in a second pass, because erasing inside the loop above would invalidate its
    // iterator.
    for (const std::uint32_t number : numbers) {
        imageNumbers_.erase(number);
    }
}

void KittyGraphicsState::putPlacement(const KittyPlacementRecord& record) {
    const auto [it, inserted] = placementsByKey_.insert_or_assign(record.key(), record);
    // Replacing a placement keeps its serial, so an update does not make it younger.
    if (inserted) {
        const std::uint64_t serial = nextPlacementSerial_++;
        placementOrder_.emplace(serial, record.key());
        placementSerials_.emplace(record.key(), serial);
    }
    ++generation_;
}

bool KittyGraphicsState::removePlacement(const KittyPlacementKey& key) {
    if (placementsByKey_.erase(key) == 0) {
        return false;
    }
    if (const auto serial = placementSerials_.find(key); serial != placementSerials_.end()) {
        placementOrder_.erase(serial->second);
        placementSerials_.erase(serial);
    }
    ++generation_;
    return true;
}

std::optional<KittyPlacementKey> KittyGraphicsState::oldestPlacement() const {
    if (placementOrder_.empty()) {
        return std::nullopt;
    }
    // Serials grow with each new placement, and the first entry is taken as the oldest.
    return placementOrder_.begin()->second;
}

void KittyGraphicsState::clearImagesAndPlacements() {
    imagesById_.clear();
    imageNumbers_.clear();
    placementsByKey_.clear();
    placementOrder_.clear();
    placementSerials_.clear();
    totalImageBytes_ = 0;
    nextImageAccessTick_ = 1;
    // Id and serial counters carry on, and generation_ rises instead of restarting.
    ++generation_;
}

} // namespace brisel
