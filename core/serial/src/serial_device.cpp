/*
 * Opens a serial device by narrowing down what the path may be: first its text, then the resolved
 * name, then the file type, and last, on the open descriptor, whether it is a terminal. Only then
 * is the line configured. The descriptor is owned from the moment it is opened, so a later throw
 * closes it.
 */
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <core/serial/nerim_serial_error.h>
#include <core/serial/serial_device.h>
#include <core/serial/serial_line_attributes.h>

namespace nerim {
namespace {

// Empty when the group is unknown or the lookup fails, which leaves out the permission hint. The
// buffer doubles from 4096 bytes while the entry does not fit, up to 1 MiB.
std::string groupName(gid_t gid) {
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    while (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1U << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    return found != nullptr && found->gr_name != nullptr ? std::string(found->gr_name)
                                                         : std::string();
}

std::string resolvedPath(const std::string& path) {
    // realpath() allocates the result with malloc(), hence free() as the deleter.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) {
        throw NerimSerialError::posix(errno);
    }
    return resolved.get();
}

} // namespace

UniqueFd openSerialDevice(const NerimSerialConfiguration& configuration) {
    const std::string& path = configuration.devicePath;
    // A NUL would make the C calls below see a shorter path than the one checked.
    if (path.find("/../") != std::string::npos || path.find('\0') != std::string::npos) {
        throw NerimSerialError::invalidDevice();
    }
    std::string device = resolvedPath(path);
    // Tested on the resolved path, so a link under /dev that leads elsewhere is refused, and a
    // link from elsewhere to a device is accepted.
    if (!device.starts_with("/dev/")) {
        throw NerimSerialError::invalidDevice();
    }
    struct stat status {};
    if (::stat(device.c_str(), &status) != 0) {
        throw NerimSerialError::posix(errno);
    }
    if (!S_ISCHR(status.st_mode)) {
        throw NerimSerialError::invalidDevice();
    }
    UniqueFd descriptor(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (descriptor.get() < 0) {
        // Saved first, because the group lookup may overwrite errno.
        int error = errno;
        throw NerimSerialError::posix(error, error == EACCES ? groupName(status.st_gid) : "");
    }
    if (::isatty(descriptor.get()) == 0) {
        throw NerimSerialError::invalidDevice();
    }
    configureSerialLine(descriptor.get(), configuration);
    return descriptor;
}

void configureSerialLine(int fd, const NerimSerialConfiguration& configuration) {
    termios current{};
    if (::tcgetattr(fd, &current) != 0) {
        throw NerimSerialError::posix(errno);
    }
    // Starts from the line's present record, so fields that the configuration does not cover keep
    // valid values.
    termios wanted = serialLineAttributes(configuration, current);
    if (::tcsetattr(fd, TCSANOW, &wanted) != 0) {
        throw NerimSerialError::posix(errno);
    }
    ::tcflush(fd, TCIOFLUSH);
}

} // namespace nerim
