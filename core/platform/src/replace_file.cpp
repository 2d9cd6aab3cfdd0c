/*
 * Writes the new bytes to a temporary file, syncs it and renames it over the target, so that a
 * reader finds either the old content or the new. A failed step returns its name and errno and
 * leaves the target as it was; nullopt means success. The pattern must name a place on the
 * target's filesystem, because rename cannot cross to another.
 */
#include <cerrno>
#include <cstddef>

#include <base/unique_fd.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <core/platform/replace_file.h>

namespace nerim {

std::optional<FileReplaceFailure> replaceFile(const std::filesystem::path& file,
                                              std::string_view bytes, std::string temporaryPattern,
                                              bool synchroniseFolder) {
    using Step = FileReplaceFailure::Step;
    const auto marker = temporaryPattern.rfind("XXXXXX");
    // mkostemps needs the length of what follows the marker: "a.XXXXXX.json" gives 13 - 2 - 6 = 5.
    const auto suffix = marker == std::string::npos
                            ? 0
                            : temporaryPattern.size() - marker - std::string_view("XXXXXX").size();
    UniqueFd out(::mkostemps(temporaryPattern.data(), static_cast<int>(suffix), O_CLOEXEC));
    if (!out) {
        return FileReplaceFailure{Step::create, errno, std::move(temporaryPattern)};
    }
    const std::filesystem::path temporary = std::move(temporaryPattern);
    const auto failed = [&](Step step) {
        // Saved first, since unlink may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        return FileReplaceFailure{step, error, temporary};
    };
    if (::fchmod(out.get(), 0600) != 0) {
        return failed(Step::permissions);
    }
    for (std::size_t written = 0; written < bytes.size();) {
        const auto n = ::write(out.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failed(Step::write);
        }
        // A write may take fewer bytes than offered; the loop goes on from there.
        written += static_cast<std::size_t>(n);
    }
    // Synced before the rename, so that after a crash the target's name does not lead to unwritten
    // data.
    if (::fsync(out.get()) != 0) {
        return failed(Step::synchronise);
    }
    if (out.close() != 0) {
        return failed(Step::close);
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        return failed(Step::rename);
    }
    if (synchroniseFolder) {
        // Makes the rename itself durable. The new content is already in place, so a failure here
        // is not reported.
        const UniqueFd folder(
            ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder) {
            ::fsync(folder.get());
        }
    }
    return std::nullopt;
}

} // namespace nerim
