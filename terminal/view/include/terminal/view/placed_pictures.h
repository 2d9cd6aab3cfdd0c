#pragma once
// The pixels of the images a view has placed on its lines, within one budget of bytes: the
// oldest give their pixels up when a new one would not fit. GUI thread only.
#include <QImage>
#include <cstdint>
#include <deque>
#include <memory>

namespace brisel {

struct PlacedPictureLedger {
    std::int64_t bytes = 0;    // pixels of the pictures alive and not evicted
    std::int64_t pictures = 0; // pictures alive
};

/// One placed image at its own resolution, shared by the slices of its rows; each slice
/// scales its part when it is drawn.
class PlacedPicture {
public:
    PlacedPicture(QImage image, std::shared_ptr<PlacedPictureLedger> ledger);
    ~PlacedPicture();
    PlacedPicture(const PlacedPicture&) = delete;
    PlacedPicture& operator=(const PlacedPicture&) = delete;

    /// Null once evicted: the slices then draw nothing.
    const QImage& image() const { return image_; }
    std::int64_t bytes() const { return image_.sizeInBytes(); }
    void evict();

private:
    QImage image_;
    std::shared_ptr<PlacedPictureLedger> ledger_;
};

class PlacedPictures {
public:
    explicit PlacedPictures(std::int64_t budget) : budget_(budget) {}

    /// `image` as a placed picture, after the oldest pictures were evicted until it fits; none
    /// when it alone is larger than the budget.
    std::shared_ptr<PlacedPicture> place(QImage image);
    /// Bytes of pixels held by pictures still placed.
    std::int64_t bytes() const { return ledger_->bytes; }
    std::int64_t budget() const { return budget_; }

private:
    std::int64_t budget_;
    std::shared_ptr<PlacedPictureLedger> ledger_ = std::make_shared<PlacedPictureLedger>();
    std::deque<std::weak_ptr<PlacedPicture>> order_; // oldest first; gone ones drop out
};

} // namespace brisel
