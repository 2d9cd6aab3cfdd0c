/*
 * Keeps decoded pictures within a byte budget by emptying the oldest first. The ledger shared with
 * each picture tracks bytes and live count, while the queue holds weak references, so it does not
 * keep pictures alive.
 */
#include <terminal/view/placed_pictures.h>

namespace brisel {

PlacedPicture::PlacedPicture(QImage image, std::shared_ptr<PlacedPictureLedger> ledger)
    : image_(std::move(image)), ledger_(std::move(ledger)) {
    ledger_->bytes += bytes();
    ++ledger_->pictures;
}

PlacedPicture::~PlacedPicture() {
    evict();
    --ledger_->pictures;
}

// The destructor calls this again after an eviction, so bytes() has to be zero once the image is
// cleared.
void PlacedPicture::evict() {
    ledger_->bytes -= bytes();
    image_ = QImage();
}

std::shared_ptr<PlacedPicture> PlacedPictures::place(QImage image) {
    const std::int64_t needed = image.sizeInBytes();
    if (image.isNull() || needed > budget_) {
        return nullptr;
    }
    // With a budget of 100, 80 held and 30 needed, pictures go until at most 70 remain. Expired
    // entries free nothing and are just removed.
    while (!order_.empty() && ledger_->bytes + needed > budget_) {
        if (const auto oldest = order_.front().lock()) {
            oldest->evict();
        }
        order_.pop_front();
    }
    // Pictures whose lines went leave entries behind: dropped once they are most of the queue.
    if (order_.size() > 64 && static_cast<std::int64_t>(order_.size()) > 2 * ledger_->pictures) {
        std::erase_if(order_,
                      [](const std::weak_ptr<PlacedPicture>& entry) { return entry.expired(); });
    }
    auto picture = std::make_shared<PlacedPicture>(std::move(image), ledger_);
    order_.push_back(picture);
    return picture;
}

} // namespace brisel
