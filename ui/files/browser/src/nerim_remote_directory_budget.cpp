/*
 * Limits how many listed entries and directories the browsers sharing one budget may hold
 * together. A browser, known by its cache id, reserves a count for a path, and a new reservation
 * for that path replaces the old one. A refused reservation throws before anything is written, so
 * the earlier count stays valid.
 */
#include <ui/files/browser/nerim_remote_directory_budget.h>
#include <ui/files/model/nerim_remote_directory_cache_error.h>

namespace nerim {

void NerimRemoteDirectoryBudget::reserve(const UUID& cacheID, const std::string& path,
                                         std::int64_t count) {
    // No running totals: at most 256 pairs are walked.
    std::int64_t total = 0;
    std::size_t directories = 0;
    for (const auto& [browser, paths] : counts_) {
        directories += paths.size();
        for (const auto& [directory, entries] : paths) {
            total += entries;
        }
    }
    std::int64_t previous = 0;
    bool known = false;
    if (const auto browser = counts_.find(cacheID); browser != counts_.end()) {
        if (const auto pair = browser->second.find(path); pair != browser->second.end()) {
            previous = pair->second;
            known = true;
        }
    }
    // The path's old count is taken out first: with 900 in total, 300 of them for this path, a new
    // count of 350 is tested as 950, not 1250.
    if (total - previous + count > entryLimit) {
        throw NerimRemoteDirectoryCacheError(NerimRemoteDirectoryCacheError::Kind::capacity);
    }
    // At the directory limit a known path may still be updated, as it adds no directory.
    if (directories >= directoryLimit && !known) {
        throw NerimRemoteDirectoryCacheError(NerimRemoteDirectoryCacheError::Kind::capacity);
    }
    counts_[cacheID][path] = count;
}

void NerimRemoteDirectoryBudget::release(const UUID& cacheID, const std::string& path) {
    if (const auto browser = counts_.find(cacheID); browser != counts_.end()) {
        browser->second.erase(path);
    }
}

void NerimRemoteDirectoryBudget::releaseAll(const UUID& cacheID) {
    counts_.erase(cacheID);
}

} // namespace nerim
