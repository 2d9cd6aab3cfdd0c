#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <core/identity/uuid.h>

namespace nerim {

// One open file of a remote project. `path` is a remote byte path.
struct NerimRemoteOpenFileState {
    std::string path;
    std::int64_t cursorLine = 0;
    std::int64_t cursorColumn = 0;
    std::int64_t topVisibleLine = 0;

    // A record made in code: negative numbers are stored as 0. Records read from the stored
    // JSON keep their numbers as stored.
    static NerimRemoteOpenFileState make(std::string path, std::int64_t cursorLine = 0,
                                         std::int64_t cursorColumn = 0,
                                         std::int64_t topVisibleLine = 0);

    bool operator==(const NerimRemoteOpenFileState&) const = default;
};

// One remote project: a remote folder opened as a files pane, identified by `id`.
struct NerimRemoteProjectState {
    UUID id;
    std::string rootPath;
    std::string displayName;
    std::string currentDirectory;
    std::set<std::string> expandedDirectories;
    std::vector<NerimRemoteOpenFileState> openFiles;
    std::optional<std::string> selectedFilePath;

    // A record made in code: an absent current directory is the root.
    static NerimRemoteProjectState make(UUID id, std::string rootPath, std::string displayName,
                                        std::optional<std::string> currentDirectory = {},
                                        std::set<std::string> expandedDirectories = {},
                                        std::vector<NerimRemoteOpenFileState> openFiles = {},
                                        std::optional<std::string> selectedFilePath = {});

    bool operator==(const NerimRemoteProjectState&) const = default;
};

// What is stored for one host: its projects in the workspace's order and the selected one.
struct NerimRemoteWorkspaceSnapshot {
    std::int64_t version = 1;
    std::vector<NerimRemoteProjectState> projects;
    std::optional<UUID> selectedProjectID;

    // The first project of each id, a selection that names one of them (else the first, else
    // none) and version 1.
    NerimRemoteWorkspaceSnapshot normalized() const;

    bool operator==(const NerimRemoteWorkspaceSnapshot&) const = default;
};

} // namespace nerim

template <>
struct std::hash<nerim::NerimRemoteOpenFileState> {
    // Combines path, cursor line, cursor column and top visible line, in that order.
    std::size_t operator()(const nerim::NerimRemoteOpenFileState& state) const noexcept;
};
