#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <ui/files/model/nerim_remote_project_state.h>
#include <ui/model/nerim_host_workspace.h>

namespace nerim {

// The identity of a files pane's open-file watch: the open files' paths in their order
// (duplicates kept) and the connection they are watched on. Clients are compared by the serial
// number the workspace gave each client object, so a new client at a reused address is a new
// key.
struct NerimFileWatchKey {
    std::vector<std::string> paths;
    NerimHostWorkspace::FileLifecycle lifecycle;

    static NerimFileWatchKey of(const NerimRemoteProjectState& project,
                                NerimHostWorkspace::FileLifecycle lifecycle);
    friend bool operator==(const NerimFileWatchKey&, const NerimFileWatchKey&) = default;
};

} // namespace nerim

template <>
struct std::hash<nerim::NerimFileWatchKey> {
    // Over, in order: the number of paths, each path's bytes, both counters, then per client
    // slot a marker byte 1 and its identity, or a marker byte 0.
    std::size_t operator()(const nerim::NerimFileWatchKey& key) const noexcept;
};
