#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <core/identity/uuid.h>

namespace nerim {

// What all file browsers of one host hold of directory listings together: at most 20,000
// entries and 256 (browser, directory) pairs. A pair counts even with no entries, and one path
// held by two browsers is two pairs. Shared by the host workspace and its browsers.
// Owning executor: the workspace's main executor; no lock.
class NerimRemoteDirectoryBudget {
public:
    static constexpr std::int64_t entryLimit = 20'000;
    static constexpr std::size_t directoryLimit = 256;

    // Records `count` entries for the browser's directory in place of its previous count;
    // throws NerimRemoteDirectoryCacheError(capacity) and changes nothing when over a limit.
    void reserve(const UUID& cacheID, const std::string& path, std::int64_t count);
    // Forgets one pair; the browser's (possibly empty) map stays.
    void release(const UUID& cacheID, const std::string& path);
    // Forgets every pair of the browser.
    void releaseAll(const UUID& cacheID);

    const std::map<UUID, std::map<std::string, std::int64_t>>& counts() const { return counts_; }

private:
    std::map<UUID, std::map<std::string, std::int64_t>> counts_;
};

} // namespace nerim
