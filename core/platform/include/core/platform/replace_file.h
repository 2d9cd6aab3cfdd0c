#pragma once
// Replacing a file whole, so that a reader finds the old bytes or the new ones, never a part:
// the new bytes go to a temporary beside the file, reach the disk, then take the file's name.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nerim {

// Where a replace failed, and errno there.
struct FileReplaceFailure {
    enum class Step { create, permissions, write, synchronise, close, rename };
    Step step = Step::create;
    int error = 0;
    // The temporary's name (already removed again); the pattern when it was never made.
    std::filesystem::path temporary;
};

// Writes `bytes` to a new file of mode 0600 made from `temporaryPattern` (a path in the file's
// folder whose last "XXXXXX" is filled in), synchronises and closes it and renames it over
// `file`; with `synchroniseFolder` the folder is synchronised too, so that the new name survives
// a crash. Returns the failure (the temporary removed), or nothing. Blocks on the disk.
[[nodiscard]] std::optional<FileReplaceFailure> replaceFile(const std::filesystem::path& file,
                                                            std::string_view bytes,
                                                            std::string temporaryPattern,
                                                            bool synchroniseFolder = false);

} // namespace nerim
