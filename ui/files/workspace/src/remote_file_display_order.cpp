/*
 * Orders remote files for display: directories first, then names by the collation of a locale,
 * with runs of digits compared as numbers. Names become ICU sort keys, byte strings whose plain
 * byte order is the collation order. The comparator builds two keys for each comparison of like
 * kinds, while the list sort builds the keys beforehand in one shared buffer and sorts small
 * entries that point into it. Without a usable collator the name's own bytes serve as its key.
 */
#include <algorithm>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/ustring.h>

#include <ui/files/workspace/remote_file_display_order.h>

namespace nerim {

// Holds the ICU object, so that the class can name this type without its header needing the ICU
// definition. The inner pointer may be null, and appendSortKey checks for that.
struct NerimRemoteFileDisplayOrder::Collator {
    std::unique_ptr<icu::Collator> collator;
};

NerimRemoteFileDisplayOrder::NerimRemoteFileDisplayOrder(const std::string& locale)
    : collator_(std::make_unique<Collator>()) {
    UErrorCode status = U_ZERO_ERROR;
    collator_->collator.reset(icu::Collator::createInstance(icu::Locale(locale.c_str()), status));
    if (U_FAILURE(status) || !collator_->collator) {
        // ICU calls do nothing when handed a status that already holds a failure, so it must be
        // cleared before the root locale is tried.
        status = U_ZERO_ERROR;
        collator_->collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (collator_->collator) {
        UErrorCode attribute = U_ZERO_ERROR;
        // Puts "file2" before "file10", where comparing digit by digit would do the reverse. The
        // status is not examined: if the attribute is refused, the collator is used without it.
        collator_->collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, attribute);
    }
}

// Defined here because destroying the owned Collator needs its complete type.
NerimRemoteFileDisplayOrder::~NerimRemoteFileDisplayOrder() = default;

std::string NerimRemoteFileDisplayOrder::sortKey(std::string_view name) const {
    std::string key;
    std::u16string text;
    appendSortKey(name, key, text);
    return key;
}

// Appends one key to the arena and leaves what was there untouched. False means that malformed
// bytes were replaced or that the conversion failed; a key has been appended even then, so a
// caller who rejects it must cut the arena back. The text argument is scratch space that keeps its
// capacity from one name to the next.
bool NerimRemoteFileDisplayOrder::appendSortKey(std::string_view utf8, std::string& arena,
                                                std::u16string& text) const {
    if (!collator_->collator) {
        arena.append(utf8);
        return true;
    }
    // UTF-16 never takes more units than UTF-8 takes bytes.
    text.resize(std::max<std::size_t>(utf8.size(), 1));
    int32_t length = 0;
    int32_t substitutions = 0;
    UErrorCode status = U_ZERO_ERROR;
    // Each malformed sequence becomes U+FFFD and is counted, which is how the return value can
    // tell a clean conversion from a repaired one.
    u_strFromUTF8WithSub(text.data(), static_cast<int32_t>(text.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, &substitutions, &status);
    if (U_FAILURE(status)) {
        length = 0;
    }
    const auto offset = arena.size();
    // A first guess that usually avoids a second pass: 10 units give the minimum of 64 bytes, 100
    // units give 416.
    auto room = std::max<std::size_t>(64, 4 * static_cast<std::size_t>(length) + 16);
    // getSortKey returns the size it needs even when the buffer is too small, so a second pass
    // with that size fits. The pointer is taken anew in each pass because resizing may move the
    // arena. Once the key fits, the unused room is cut off, so the next key starts right behind
    // it.
    for (;;) {
        arena.resize(offset + room);
        const auto written = collator_->collator->getSortKey(
            text.data(), length, reinterpret_cast<uint8_t*>(arena.data() + offset),
            static_cast<int32_t>(room));
        if (written <= static_cast<int32_t>(room)) {
            arena.resize(offset + static_cast<std::size_t>(written));
            return substitutions == 0 && U_SUCCESS(status);
        }
        room = static_cast<std::size_t>(written);
    }
}

namespace {

bool isDirectory(const NerimRemoteFile& file) {
    return file.kind == NerimRemoteFileKind::directory;
}

// Sort keys compare as unsigned bytes, which is how string_view compares (memcmp).
bool keyBefore(std::string_view a, std::string_view b) {
    return a < b;
}

// One file's place in the sort: its key lives in the shared arena.
struct SortEntry {
    // An offset rather than a view, because the arena may move while later keys are appended.
    std::size_t keyOffset;
    std::size_t keyLength;
    std::size_t index;
    bool directory;
};

} // namespace

bool NerimRemoteFileDisplayOrder::operator()(const NerimRemoteFile& a,
                                             const NerimRemoteFile& b) const {
    // Only a mixed pair is decided by kind; two directories or two other files go on to their
    // names.
    if (isDirectory(a) != isDirectory(b)) {
        return isDirectory(a);
    }
    // Both key strings are temporaries that live until the comparison returns, so the views made
    // from them stay valid.
    return keyBefore(sortKey(a.name()), sortKey(b.name()));
}

std::string remoteFileDisplayLocale(const NerimLocalization& localization) {
    return std::string(
        localeIdentifier(localization.effectiveLanguage(), localization.systemLanguage()));
}

bool remoteFileDisplayOrder(const NerimRemoteFile& a, const NerimRemoteFile& b,
                            const std::string& locale) {
    // Builds a collator for this single comparison; sortedForDisplay builds one for a whole list.
    return NerimRemoteFileDisplayOrder(locale)(a, b);
}

std::vector<NerimRemoteFile> sortedForDisplay(std::vector<NerimRemoteFile> files,
                                              const std::string& locale) {
    const NerimRemoteFileDisplayOrder order(locale);
    // All keys in one buffer: one allocation for the listing instead of a few per entry.
    std::string arena;
    arena.reserve(files.size() * 32);
    std::u16string text;
    std::vector<SortEntry> entries;
    entries.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto offset = arena.size();
        // Well-formed names (nearly all) are keyed from their bytes; others from their
        // replaced form.
        if (!order.appendSortKey(files[i].nameBytes, arena, text)) {
            // Drops the rejected key so the replacement starts at the same offset; otherwise the
            // length computed below would span both keys.
            arena.resize(offset);
            order.appendSortKey(files[i].name(), arena, text);
        }
        entries.push_back({offset, arena.size() - offset, i, isDirectory(files[i])});
    }
    // Taken only after the last key is appended, since growth of the arena would leave the view
    // dangling.
    const std::string_view keys(arena);
    // The index breaks ties, so equal names keep their given order.
    std::sort(entries.begin(), entries.end(), [keys](const SortEntry& a, const SortEntry& b) {
        if (a.directory != b.directory) {
            return a.directory;
        }
        const auto keyA = keys.substr(a.keyOffset, a.keyLength);
        const auto keyB = keys.substr(b.keyOffset, b.keyLength);
        if (keyA != keyB) {
            return keyBefore(keyA, keyB);
        }
        return a.index < b.index;
    });
    // Each index occurs in exactly one entry, so each file is moved out once, and the sort itself
    // swapped only the small entries.
    std::vector<NerimRemoteFile> sorted;
    sorted.reserve(files.size());
    for (const auto& entry : entries) {
        sorted.push_back(std::move(files[entry.index]));
    }
    return sorted;
}

} // namespace nerim
