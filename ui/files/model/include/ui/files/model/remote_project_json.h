#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <ui/files/model/nerim_remote_project_state.h>

namespace nerim {

// The outcome of reading a stored snapshot. A snapshot whose own members do not decode gives no
// snapshot. A project that does not decode is dropped alone, so that one bad record cannot cost
// the user every other project at the next save; `droppedProjects` says why, one line each.
struct RemoteSnapshotDecoding {
    std::optional<NerimRemoteWorkspaceSnapshot> snapshot;
    std::vector<std::string> droppedProjects;
};

// The stored JSON: members named after the fields, UUIDs in upper case, paths as padded
// standard Base64, absent optionals left out. Throws nlohmann::json::exception when a text
// field is not valid UTF-8 (it cannot be written as JSON).
nlohmann::json encodeRemoteSnapshot(const NerimRemoteWorkspaceSnapshot& snapshot);

// Reads the stored JSON: UUIDs in the 36-character form in either case, paths decoded strictly,
// integers that fit 64 signed bits, unknown members ignored. The version is not checked here.
RemoteSnapshotDecoding decodeRemoteSnapshot(const nlohmann::json& json);

} // namespace nerim
