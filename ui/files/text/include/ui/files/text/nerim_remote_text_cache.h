#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <core/identity/uuid.h>
#include <core/platform/blocking_pool.h>
#include <core/platform/task.h>
#include <core/text/nerim_localization.h>
#include <ui/files/text/nerim_remote_text_cache_error.h>
#include <ui/files/text/nerim_remote_text_disk.h>
#include <ui/files/text/nerim_remote_text_state.h>
#include <ui/model/nerim_host_workspace.h>

namespace nerim {

// The decoded text of one host's remote files: one observable state per path, loaded from
// memory, the disk copy or a download, within a memory budget and tied to the identity the
// workspace connects with. Loads never throw; their outcome shows in the path's state.
// Owning executor: `mainExecutor` of its environment; every member is called there. Disk work
// runs on the blocking pool; load tasks hold the cache and the workspace weakly.
class NerimRemoteTextCache : public NerimRemoteTextScope,
                             public std::enable_shared_from_this<NerimRemoteTextCache> {
    struct Private {};

public:
    static constexpr std::int64_t memoryBudget = 33'554'432;

    struct Environment {
        asio::any_io_executor mainExecutor;
        std::shared_ptr<BlockingPool> blockingPool;
        std::shared_ptr<const NerimLocalization> localization;
        NerimByteCountFormat formatBytes;
        NerimRemoteTextFolders folders;
    };

    static std::shared_ptr<NerimRemoteTextCache> make(UUID hostID, Environment environment);
    NerimRemoteTextCache(Private, UUID hostID, Environment environment);
    ~NerimRemoteTextCache() override;

    const UUID& hostID() const { return hostID_; }
    const NerimRemoteTextFolders& folders() const { return environment_.folders; }
    const std::optional<std::string>& identityScope() const { return identityScope_; }

    // The path's state, made on first use.
    std::shared_ptr<NerimRemoteTextState> state(const std::string& path);
    void pin(const std::string& path);
    void unpin(const std::string& path);
    bool isPinned(const std::string& path) const { return pins_.contains(path); }
    bool isInvalidated(const std::string& path) const { return invalidatedPaths_.contains(path); }
    bool hasLoad(const std::string& path) const { return loads_.contains(path); }
    bool hasState(const std::string& path) const { return states_.contains(path); }

    // Brings the path's document up to date; returns when the load it started or joined ended.
    asio::awaitable<void> load(std::string path, std::shared_ptr<NerimHostWorkspace> workspace,
                               bool force);
    void invalidatePaths(const std::vector<std::string>& paths) override;
    void invalidatePath(const std::string& path);
    void invalidateDescendants(const std::string& directory) override;
    // One pass over the held paths, whatever the number of directories (a checkout reports
    // thousands of changes in one batch).
    void invalidateDescendantsOfEach(const std::vector<std::string>& directories) override;
    // Drops everything held for the paths not in `keep`.
    void discardStates(const std::set<std::string>& keep) override;
    bool holdsDocument(const std::string& path) const override;
    void updateIdentityScope(const NerimHostProfile& host, std::string authorizedKey) override;

    // Puts the document into the path's state within the memory budget, releasing the least
    // recently used idle documents; throws NerimRemoteTextCacheError(memoryCapacity).
    void install(NerimRemoteTextDocument document, const std::string& path);

    // The disk prunes started after downloads that may still run (nobody needs to wait for
    // them; an owner that tears down the pool can).
    std::vector<Task<void>> runningPrunes() const;

    // The user's description of a fetch's failure.
    std::string describe(const std::exception_ptr& error) const;

private:
    using Self = std::shared_ptr<NerimRemoteTextCache>;
    using StatePointer = std::shared_ptr<NerimRemoteTextState>;

    struct Loading {
        UUID id;
        Task<void> task;
    };
    // What a fetch recorded at its start.
    struct FetchStart {
        std::uint64_t generation = 0;
        NerimHostWorkspace::FileLifecycle life;
        std::optional<std::string> scope;
    };

    static asio::awaitable<void> loadTask(std::weak_ptr<NerimRemoteTextCache> owner,
                                          std::weak_ptr<NerimHostWorkspace> workspace,
                                          StatePointer state, std::string path, UUID id);
    asio::awaitable<void> fetch(std::string path, StatePointer state,
                                std::shared_ptr<NerimHostWorkspace> workspace, bool forced);
    // Throws what the fetch reports; returns quietly when the fetch went stale.
    asio::awaitable<void> fetchSteps(std::string path, StatePointer state,
                                     std::shared_ptr<NerimHostWorkspace> workspace, bool forced,
                                     FetchStart start);
    asio::awaitable<void> download(std::string path, StatePointer state,
                                   std::shared_ptr<NerimHostWorkspace> workspace,
                                   std::optional<NerimDownloadDescriptor> descriptor,
                                   NerimRemoteFile file, std::string version, FetchStart start);
    asio::awaitable<std::optional<NerimRemoteTextDocument>>
    readDiskCopy(std::string path, std::optional<std::string> expectedVersion);
    // The staleness test of a fetch (cancellation aside).
    bool isStale(const std::string& path, const StatePointer& state,
                 const NerimHostWorkspace& workspace, const FetchStart& start) const;
    bool isCurrentState(const std::string& path, const StatePointer& state) const;
    void report(std::exception_ptr error, bool cancelled, const std::string& path,
                const StatePointer& state, const NerimHostWorkspace& workspace,
                const FetchStart& start);
    void touch(const std::string& path) { lastAccess_[path] = ++accessTick_; }
    void releaseIdle(std::int64_t total, const std::string& installed);
    void cancelLoad(const std::string& path);
    void startPrune();

    const UUID hostID_;
    const Environment environment_;
    std::optional<std::string> identityScope_;
    std::map<std::string, StatePointer> states_;
    // Access order: a counter, not a clock, so that ties cannot reorder the release.
    std::map<std::string, std::uint64_t> lastAccess_;
    std::uint64_t accessTick_ = 0;
    std::map<std::string, int> pins_;
    std::set<std::string> invalidatedPaths_;
    std::set<std::string> forcedPaths_;
    std::map<std::string, Loading> loads_;
    std::vector<Task<void>> prunes_;
};

} // namespace nerim
