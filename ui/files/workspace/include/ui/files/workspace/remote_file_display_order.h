#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <core/client/nerim_remote_file_records.h>
#include <core/text/nerim_localization.h>

namespace nerim {

// The order remote files are shown in: directories first (only the kind `directory`; a link to
// one sorts among the files), then by display name under the locale's collation with digit runs
// compared by value and case only breaking ties.
// Thread safety: one instance per thread; the functions below make their own.
class NerimRemoteFileDisplayOrder {
public:
    // `locale`: an ICU locale identifier such as "en_US" or "zh_Hans_CN".
    explicit NerimRemoteFileDisplayOrder(const std::string& locale);
    ~NerimRemoteFileDisplayOrder();
    NerimRemoteFileDisplayOrder(const NerimRemoteFileDisplayOrder&) = delete;
    NerimRemoteFileDisplayOrder& operator=(const NerimRemoteFileDisplayOrder&) = delete;

    // True when a sorts before b.
    bool operator()(const NerimRemoteFile& a, const NerimRemoteFile& b) const;
    // The collation key of a display name; keys compare as unsigned bytes.
    std::string sortKey(std::string_view name) const;
    // Appends the key of a UTF-8 name to `arena` (`text` is scratch space kept between calls);
    // false when the name was not well-formed UTF-8 (its key is then that of ICU's
    // replacement of the ill-formed parts).
    bool appendSortKey(std::string_view utf8, std::string& arena, std::u16string& text) const;

private:
    struct Collator;
    std::unique_ptr<Collator> collator_;
};

// The locale of the app language chosen now.
std::string remoteFileDisplayLocale(const NerimLocalization& localization);

// True when a sorts before b (one collator per call: for single comparisons).
bool remoteFileDisplayOrder(const NerimRemoteFile& a, const NerimRemoteFile& b,
                            const std::string& locale);

// The files in display order, equal names in their given order. Each name's key is made once;
// a pure function of its arguments, so it may run on any thread.
std::vector<NerimRemoteFile> sortedForDisplay(std::vector<NerimRemoteFile> files,
                                              const std::string& locale);

} // namespace nerim
