#include <algorithm>
#include <numeric>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <ui/files/workspace/remote_file_display_order.h>

namespace nerim {

struct NerimRemoteFileDisplayOrder::Collator {
    std::unique_ptr<icu::Collator> collator;
};

NerimRemoteFileDisplayOrder::NerimRemoteFileDisplayOrder(const std::string& locale)
    : collator_(std::make_unique<Collator>()) {
    UErrorCode status = U_ZERO_ERROR;
    collator_->collator.reset(icu::Collator::createInstance(icu::Locale(locale.c_str()), status));
    if (U_FAILURE(status) || !collator_->collator) {
        status = U_ZERO_ERROR;
        collator_->collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (collator_->collator) {
        UErrorCode attribute = U_ZERO_ERROR;
        collator_->collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, attribute);
    }
}

NerimRemoteFileDisplayOrder::~NerimRemoteFileDisplayOrder() = default;

std::string NerimRemoteFileDisplayOrder::sortKey(std::string_view name) const {
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), name.size()));
    if (!collator_->collator) {
        return std::string(name);
    }
    std::string key(64, '\0');
    for (;;) {
        const auto length = collator_->collator->getSortKey(
            text, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
        if (length <= static_cast<int32_t>(key.size())) {
            key.resize(static_cast<std::size_t>(length));
            return key;
        }
        key.resize(static_cast<std::size_t>(length));
    }
}

namespace {

bool isDirectory(const NerimRemoteFile& file) {
    return file.kind == NerimRemoteFileKind::directory;
}

// Sort keys end in a zero byte; comparing them as unsigned bytes gives the collation order.
bool keyBefore(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

} // namespace

bool NerimRemoteFileDisplayOrder::operator()(const NerimRemoteFile& a,
                                             const NerimRemoteFile& b) const {
    if (isDirectory(a) != isDirectory(b)) {
        return isDirectory(a);
    }
    return keyBefore(sortKey(a.name()), sortKey(b.name()));
}

std::string remoteFileDisplayLocale(const NerimLocalization& localization) {
    return std::string(
        localeIdentifier(localization.effectiveLanguage(), localization.systemLanguage()));
}

bool remoteFileDisplayOrder(const NerimRemoteFile& a, const NerimRemoteFile& b,
                            const std::string& locale) {
    return NerimRemoteFileDisplayOrder(locale)(a, b);
}

std::vector<NerimRemoteFile> sortedForDisplay(std::vector<NerimRemoteFile> files,
                                              const std::string& locale) {
    const NerimRemoteFileDisplayOrder order(locale);
    std::vector<std::string> keys;
    keys.reserve(files.size());
    for (const auto& file : files) {
        keys.push_back(order.sortKey(file.name()));
    }
    std::vector<std::size_t> indices(files.size());
    std::iota(indices.begin(), indices.end(), std::size_t{0});
    std::stable_sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
        if (isDirectory(files[a]) != isDirectory(files[b])) {
            return isDirectory(files[a]);
        }
        return keyBefore(keys[a], keys[b]);
    });
    std::vector<NerimRemoteFile> sorted;
    sorted.reserve(files.size());
    for (auto index : indices) {
        sorted.push_back(std::move(files[index]));
    }
    return sorted;
}

} // namespace nerim
