#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace nerim::detail {

// A local file of a transfer, read or written at explicit offsets. Its calls block: they run on
// the blocking pool, never on a strand or the connection thread. Errors are
// std::filesystem::filesystem_error with the system's code.
// Thread safety: one call at a time.
class SFTPLocalFile {
public:
    static SFTPLocalFile openForReading(const std::filesystem::path& path);
    // Creates a new file; whatever had the name before (a file, a link) is removed first.
    static SFTPLocalFile create(const std::filesystem::path& path);

    SFTPLocalFile(SFTPLocalFile&& other) noexcept;
    SFTPLocalFile& operator=(SFTPLocalFile&&) = delete;
    SFTPLocalFile(const SFTPLocalFile&) = delete;
    ~SFTPLocalFile();

    // The size the file system reports for the open file.
    std::uint64_t size() const;
    // Up to `count` bytes at `offset`; fewer only at the end of the file.
    std::string readAt(std::uint64_t offset, std::size_t count) const;
    void writeAt(std::uint64_t offset, std::string_view bytes) const;
    // Closes now; an error of closing is ignored.
    void close() noexcept;

private:
    SFTPLocalFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    [[noreturn]] void fail(const char* what) const;

    std::filesystem::path path_;
    int fd_ = -1;
};

} // namespace nerim::detail
