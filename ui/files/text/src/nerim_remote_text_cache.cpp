/*
 * Holds the remote texts of one host as shared states in a map by path, with pins, access ticks
 * and invalidation marks kept beside it under the same path strings. A document enters through
 * install, which refuses it if the pinned documents leave no room, then publishes it and releases
 * idle ones. Invalidation keeps the document and only marks the path and raises its state's
 * generation. A change of identity empties the states but keeps the objects, while discarding
 * removes them from the map. A fetch compares the values it recorded at its start with the present
 * ones, so these changes make it stale and its error is not shown.
 */
#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <core/hosts/nerim_remote_file_error.h>
#include <core/platform/cancellation.h>
#include <protocol/sha256.h>
#include <ui/files/model/remote_byte_paths.h>
#include <ui/files/text/nerim_remote_text_cache.h>
#include <ui/model/nerim_error_text.h>

namespace nerim {
namespace {

// Whether `path` lies in `directory`, compared component by component; "." holds every
// relative path and no absolute one.
bool liesIn(const std::string& path, const std::string& directory) {
    const auto directoryComponents = remotePathComponents(directory);
    const auto pathComponents = remotePathComponents(path);
    if (!directoryComponents || !pathComponents) {
        return false;
    }
    const bool pathAbsolute = path.starts_with('/');
    if (directory == ".") {
        return !pathAbsolute;
    }
    if (directory.starts_with('/') != pathAbsolute) {
        return false;
    }
    // The size test must come first, as std::equal would otherwise read past a shorter path.
    // Comparing whole components keeps "/srv/ab" out of "/srv/a"; a directory lies in itself.
    return pathComponents->size() >= directoryComponents->size() &&
           std::equal(directoryComponents->begin(), directoryComponents->end(),
                      pathComponents->begin());
}

// A directory as liesIn compares it: absolute or not, then its components. "." and "/" are
// the empty lists, which hold every relative or absolute path.
// Built in one pass over the bytes, as remotePathComponents splits them ("." skipped, ".."
// resolved, nothing above the start), without a list per path.
std::optional<std::string> componentKey(std::string_view path) {
    // The first character only tells absolute from relative, and every component follows with its
    // own slash: "/srv/./a/../b" becomes "//srv/b", and "srv/b" becomes "./srv/b".
    std::string key(1, path.starts_with('/') ? '/' : '.');
    key.reserve(path.size() + 2);
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const auto piece = path.substr(start, end - start);
        start = end + 1;
        if (piece.empty() || piece == ".") {
            continue;
        }
        if (piece == "..") {
            // Only the marker is left, so this ".." would climb above the start and the path has
            // no key.
            if (key.size() == 1) {
                return std::nullopt;
            }
            // Cuts at the slash that opens the last component; "//srv" shrinks to "/", the key of
            // the root.
            key.resize(key.rfind('/'));
            continue;
        }
        key += '/';
        key += piece;
    }
    return key;
}

} // namespace

std::shared_ptr<NerimRemoteTextCache> NerimRemoteTextCache::make(UUID hostID,
                                                                 Environment environment) {
    return std::make_shared<NerimRemoteTextCache>(Private{}, hostID, std::move(environment));
}

NerimRemoteTextCache::NerimRemoteTextCache(Private, UUID hostID, Environment environment)
    : hostID_(hostID), environment_(std::move(environment)) {}

NerimRemoteTextCache::~NerimRemoteTextCache() {
    for (const auto& [path, loading] : loads_) {
        loading.task.cancel();
    }
}

std::shared_ptr<NerimRemoteTextState> NerimRemoteTextCache::state(const std::string& path) {
    auto& slot = states_[path];
    if (!slot) {
        slot = std::make_shared<NerimRemoteTextState>();
    }
    return slot;
}

void NerimRemoteTextCache::pin(const std::string& path) {
    ++pins_[path];
}

void NerimRemoteTextCache::unpin(const std::string& path) {
    const auto found = pins_.find(path);
    if (found == pins_.end()) {
        return;
    }
    // The entry goes with the last pin, because isPinned and releaseIdle ask only whether one
    // exists, not for its count.
    if (found->second > 1) {
        --found->second;
    } else {
        pins_.erase(found);
    }
}

void NerimRemoteTextCache::invalidatePaths(const std::vector<std::string>& paths) {
    // A path named twice in one batch raises its generation once.
    const std::set<std::string> unique(paths.begin(), paths.end());
    for (const auto& path : unique) {
        const auto found = states_.find(path);
        // Paths without a state are passed over: they get no mark, and no state is made for them.
        if (found == states_.end()) {
            continue;
        }
        invalidatedPaths_.insert(path);
        found->second->raiseGeneration();
    }
}

void NerimRemoteTextCache::invalidatePath(const std::string& path) {
    invalidatePaths({path});
}

void NerimRemoteTextCache::invalidateDescendants(const std::string& directory) {
    std::vector<std::string> inside;
    for (const auto& [path, state] : states_) {
        if (liesIn(path, directory)) {
            inside.push_back(path);
        }
    }
    invalidatePaths(inside);
}

void NerimRemoteTextCache::invalidateDescendantsOfEach(
    const std::vector<std::string>& directories) {
    std::unordered_set<std::string> keys;
    for (const auto& directory : directories) {
        if (auto key = componentKey(directory)) {
            keys.insert(std::move(*key));
        }
    }
    if (keys.empty()) {
        return;
    }
    std::vector<std::string> inside;
    for (const auto& [path, state] : states_) {
        const auto key = componentKey(path);
        if (!key) {
            continue;
        }
        // The path itself and each of its ancestors, by whole components.
        bool found = keys.contains(*key);
        // Walks back over the slashes and looks up each prefix: "//srv/a" tries "//srv" at index
        // 5, then "/" at index 1. The cost depends on the path's length, not on the number of
        // directories. Index 0 is the marker and is never tried.
        for (std::size_t at = key->size(); !found && at-- > 1;) {
            found = (*key)[at] == '/' && keys.contains(key->substr(0, at));
        }
        if (found) {
            inside.push_back(path);
        }
    }
    invalidatePaths(inside);
}

void NerimRemoteTextCache::cancelLoad(const std::string& path) {
    const auto found = loads_.find(path);
    if (found != loads_.end()) {
        found->second.task.cancel();
        // Removed without waiting for the task to end, so hasLoad is false at once.
        loads_.erase(found);
    }
}

void NerimRemoteTextCache::discardStates(const std::set<std::string>& keep) {
    // The names are copied first, since erasing from the map during the walk would invalidate its
    // iterator.
    std::vector<std::string> dropped;
    for (const auto& [path, state] : states_) {
        if (!keep.contains(path)) {
            dropped.push_back(path);
        }
    }
    for (const auto& path : dropped) {
        cancelLoad(path);
        // A holder of the shared state keeps the object alive, but isCurrentState no longer
        // accepts it, even after state() makes a new one for the same path.
        states_.erase(path);
        pins_.erase(path);
        invalidatedPaths_.erase(path);
        forcedPaths_.erase(path);
        lastAccess_.erase(path);
    }
}

bool NerimRemoteTextCache::holdsDocument(const std::string& path) const {
    auto found = states_.find(path);
    return found != states_.end() && found->second->document().has_value();
}

void NerimRemoteTextCache::updateIdentityScope(const NerimHostProfile& host,
                                               std::string authorizedKey) {
    std::string identity(rawValue(host.connectionProtocol));
    for (const auto& part : {host.host, std::to_string(host.port), host.username,
                             host.keyID.uppercaseString(), authorizedKey}) {
        // The zero byte keeps neighbouring parts apart: without it, host "h1" with port 22 and
        // host "h" with port 122 would both run together as "h122".
        identity += '\0';
        identity += part;
    }
    auto scope = sha256(identity);
    // The scope is empty at first, so the first call always goes on to clear and mark the states
    // present.
    if (identityScope_ == scope) {
        return;
    }
    for (const auto& [path, state] : states_) {
        cancelLoad(path);
        // The state objects and their pins stay, so a viewer keeps observing the same object and
        // sees it emptied.
        state->setDocument(std::nullopt);
        state->clearRenderedLines();
        state->setErrorMessage(std::nullopt);
        state->raiseGeneration();
        invalidatedPaths_.insert(path);
    }
    identityScope_ = std::move(scope);
}

void NerimRemoteTextCache::install(NerimRemoteTextDocument document, const std::string& path) {
    std::int64_t pinned = 0;
    for (const auto& [pinnedPath, count] : pins_) {
        const auto found = states_.find(pinnedPath);
        // The path's own old document is left out because the new one replaces it. Unpinned
        // documents are not counted either, as they can be released later.
        if (pinnedPath != path && found != states_.end() && found->second->document()) {
            pinned += found->second->document()->byteCount();
        }
    }
    // Thrown before anything changes, so the state keeps what it showed. With 28 MiB pinned, a
    // document of 4 MiB just fits; with 30 MiB pinned it is refused.
    if (pinned + document.byteCount() > memoryBudget) {
        throw NerimRemoteTextCacheError(NerimRemoteTextCacheErrorKind::memoryCapacity);
    }
    auto target = state(path);
    const auto& shown = target->document();
    // An equal document is not set again, which spares the observers a change that is none.
    if (!shown || !(*shown == document)) {
        // The coloured lines depend on the text alone, so they survive when only the version, byte
        // count or encoding name differs.
        if (!shown || !shown->sameLines(document)) {
            target->clearRenderedLines();
        }
        target->setDocument(std::move(document));
    }
    target->setErrorMessage(std::nullopt);
    touch(path);

    // Summed after the new document is in place, so the total includes it and no longer the one it
    // replaced.
    std::int64_t total = 0;
    for (const auto& [heldPath, held] : states_) {
        if (held->document()) {
            total += held->document()->byteCount();
        }
    }
    releaseIdle(total, path);
}

void NerimRemoteTextCache::releaseIdle(std::int64_t total, const std::string& installed) {
    if (total <= memoryBudget) {
        return;
    }
    std::vector<std::pair<std::uint64_t, std::string>> order;
    order.reserve(lastAccess_.size());
    for (const auto& [path, tick] : lastAccess_) {
        order.emplace_back(tick, path);
    }
    // Lowest tick first, the least recently used. Each touch takes a new tick, so the path never
    // decides the order.
    std::sort(order.begin(), order.end());
    for (const auto& [tick, path] : order) {
        if (total <= memoryBudget) {
            break;
        }
        const auto found = states_.find(path);
        // The document just installed, pinned ones and those of loading states are kept; a tick
        // without a state has nothing to release.
        if (path == installed || pins_.contains(path) || found == states_.end() ||
            found->second->isLoading()) {
            continue;
        }
        auto& held = *found->second;
        // From 36 MiB with idle documents of 3, 2 and 4 MiB in this order, the total falls to 33
        // and then 31 MiB, and the third stays.
        total -= held.document() ? held.document()->byteCount() : 0;
        held.setDocument(std::nullopt);
        held.clearRenderedLines();
    }
}

std::string NerimRemoteTextCache::describe(const std::exception_ptr& error) const {
    try {
        // Rethrowing is how the type behind the pointer is recovered; error must not be null.
        std::rethrow_exception(error);
    } catch (const NerimRemoteTextCacheError& failure) {
        return failure.errorDescription(*environment_.localization, environment_.formatBytes);
    } catch (...) {
        return localizedErrorText(std::current_exception(), environment_.localization.get());
    }
}

bool NerimRemoteTextCache::isCurrentState(const std::string& path,
                                          const StatePointer& state) const {
    const auto found = states_.find(path);
    // Compares the objects, not just the path, since the path may have been discarded and given a
    // new state meanwhile.
    return found != states_.end() && found->second == state;
}

bool NerimRemoteTextCache::isStale(const std::string& path, const StatePointer& state,
                                   const NerimHostWorkspace& workspace,
                                   const FetchStart& start) const {
    // One difference is enough. If a path is invalidated during a download that began at
    // generation 4, the state is at 5 and the result no longer counts.
    return !isCurrentState(path, state) || identityScope_ != start.scope ||
           !(workspace.fileLifecycle() == start.life) || state->generation() != start.generation;
}

void NerimRemoteTextCache::report(std::exception_ptr error, bool cancelled, const std::string& path,
                                  const StatePointer& state, const NerimHostWorkspace& workspace,
                                  const FetchStart& start) {
    // Cancellation may arrive as the flag or as the exception itself. An outdated failure is
    // dropped too, as it would overwrite the message of a state that has moved on.
    if (cancelled || isCancellation(error) || isStale(path, state, workspace, start)) {
        return;
    }
    state->setErrorMessage(describe(error));
}

} // namespace nerim
