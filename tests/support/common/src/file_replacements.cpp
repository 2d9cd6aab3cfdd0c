#include <array>
#include <cstring>
#include <string_view>

#include <sys/inotify.h>
#include <unistd.h>

#include <support/file_replacements.h>

namespace nerim::test {

FileReplacements::FileReplacements(const std::filesystem::path& file, std::string temporaryPrefix)
    : temporaryPrefix_(std::move(temporaryPrefix)), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // The kernel merges a new event into an identical one still unread, so renames onto the
    // file would count once; the temporary files have names of their own and never merge.
    if (fd_ >= 0 && ::inotify_add_watch(fd_, file.parent_path().c_str(), IN_CREATE) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FileReplacements::~FileReplacements() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::size_t FileReplacements::count() {
    alignas(inotify_event) std::array<char, 4096> buffer{};
    for (;;) {
        const auto length = ::read(fd_, buffer.data(), buffer.size());
        if (length <= 0) {
            return count_;
        }
        for (ssize_t offset = 0; offset < length;) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + offset, sizeof event);
            const char* name = buffer.data() + offset + sizeof event;
            if (event.len > 0 && std::string_view(name).starts_with(temporaryPrefix_)) {
                ++count_;
            }
            offset += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
}

} // namespace nerim::test
