#include <unicode/coll.h>
#include <unicode/locid.h>

#include <core/text/localized_name_order.h>

namespace nerim {

struct LocalizedNameOrder::Collation {
    std::unique_ptr<icu::Collator> collator;
};

LocalizedNameOrder::LocalizedNameOrder() : collation_(std::make_unique<Collation>()) {
    UErrorCode status = U_ZERO_ERROR;
    // The C locale maps to en_US_POSIX, whose tailoring orders by code point (capitals first,
    // "Beta" before "alpha"); the root order is what a person expects there.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX") {
        locale = icu::Locale::getRoot();
    }
    collation_->collator.reset(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collation_->collator) {
        status = U_ZERO_ERROR;
        collation_->collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (collation_->collator) {
        collation_->collator->setStrength(icu::Collator::SECONDARY);
        UErrorCode ignored = U_ZERO_ERROR;
        collation_->collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, ignored);
    }
}

LocalizedNameOrder::~LocalizedNameOrder() = default;
LocalizedNameOrder::LocalizedNameOrder(LocalizedNameOrder&&) noexcept = default;
LocalizedNameOrder& LocalizedNameOrder::operator=(LocalizedNameOrder&&) noexcept = default;

bool LocalizedNameOrder::operator()(std::string_view a, std::string_view b) const {
    if (!collation_->collator) {
        // No collation data at all: code-point order still sorts deterministically.
        return a < b;
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto order = collation_->collator->compareUTF8(
        icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
        icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())), status);
    return U_SUCCESS(status) && order == UCOL_LESS;
}

} // namespace nerim
