/*
 * Loads the payload of a graphics command from the medium it names: the command itself, a file, or
 * a shared memory object. loadKittyPayload chooses the reader, and the local readers decode a
 * base64 name, check it, copy the bytes out, and pass them to finishRead for inflation and format
 * checks. Local media must be turned on in the policy. Temporary files and shared memory objects
 * are removed after use, but not before the opened object has passed its checks, so the order of
 * checks and removal matters.
 */
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <base/unique_fd.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <terminal/images/kitty_base64.h>
#include <terminal/images/kitty_limits.h>
#include <terminal/images/kitty_media.h>
#include <terminal/images/kitty_zlib.h>

namespace brisel {

namespace {

// Runs its action when it goes out of scope, when armed.
class UnlinkOnExit {
public:
    UnlinkOnExit(bool armed, std::string name, int (*unlinker)(const char*))
        : armed_(armed), name_(std::move(name)), unlinker_(unlinker) {}
    ~UnlinkOnExit() {
        if (armed_) {
            // The result is ignored: a failed removal does not change the outcome of the load.
            unlinker_(name_.c_str());
        }
    }
    // A copy would run the removal a second time.
    UnlinkOnExit(const UnlinkOnExit&) = delete;
    UnlinkOnExit& operator=(const UnlinkOnExit&) = delete;

private:
    bool armed_;
    std::string name_;
    int (*unlinker_)(const char*);
};

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The directory itself or anything below it ("/tmpx" is not inside "/tmp").
bool insideDirectory(std::string_view path, std::string_view directory) {
    // "/var/tmp/" is compared as "/var/tmp", so the next character of the path can be tested for a
    // slash.
    while (directory.size() > 1 && directory.back() == '/') {
        directory.remove_suffix(1);
    }
    if (directory.empty() || !startsWith(path, directory)) {
        return false;
    }
    // The root needs its own case: "/etc" starts with "/", but its next character is 'e' and not a
    // slash.
    return path.size() == directory.size() || path[directory.size()] == '/' || directory == "/";
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t value = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            value = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            value = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            value = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            value = (value << 6) | (next & 0x3F);
        }
        // Indexed by sequence length, this refuses values written with more bytes than they need:
        // C0 AF decodes to 0x2F, below the 0x80 that two bytes must reach. ED A0 80 gives 0xD800,
        // a surrogate, and is refused as well.
        constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// The base64 name or path of a local medium.
std::optional<std::string> decodeName(ByteSpan payload) {
    if (payload.empty()) {
        return std::nullopt;
    }
    auto bytes = decodeKittyBase64(payload, 65536);
    if (!bytes || bytes->empty()) {
        return std::nullopt;
    }
    return std::string(bytes->begin(), bytes->end());
}

// Compares prefixes, so the path must already be resolved: "/tmp/../proc/x" would pass as written.
// "/dev/shm/x" is allowed, while "/dev/tty" is not.
bool isForbiddenPath(std::string_view resolved) {
    return startsWith(resolved, "/proc/") || startsWith(resolved, "/sys/") ||
           (startsWith(resolved, "/dev/") && !startsWith(resolved, "/dev/shm/"));
}

// Inflates first and checks the format afterwards, since the expected size is that of the pixels.
// A read that failed, bad compression and a wrong size all end in the same answer.
KittyPayloadLoad finishRead(const KittyGraphicsControl& control, std::optional<Bytes> bytes) {
    if (!bytes) {
        return kitty::badPayload;
    }
    const auto expected = kittyExpectedPixelBytes(control);
    auto inflated = decompressKittyData(std::move(*bytes), control.compression,
                                        static_cast<std::size_t>(expected.value_or(0)));
    if (!inflated) {
        return kitty::badPayload;
    }
    auto payload = makeKittyGraphicsPayload(control, std::move(*inflated));
    if (!payload) {
        return kitty::badPayload;
    }
    return std::move(*payload);
}

} // namespace

// A missing, empty or relative value falls back to "/tmp".
std::string KittyMediaPolicy::temporaryDirectoryFrom(const char* tmpdir) {
    if (tmpdir != nullptr && tmpdir[0] == '/') {
        return tmpdir;
    }
    return "/tmp";
}

KittyMediaPolicy KittyMediaPolicy::local() {
    return {KittyLocalMedia::on, temporaryDirectoryFrom(std::getenv("TMPDIR"))};
}

std::optional<std::string> resolveRealPath(const std::string& path) {
    // With a null buffer realpath allocates the result, which must be released with free. It fails
    // when the path does not exist.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                               &std::free);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    return std::string(resolved.get());
}

bool isKittyTemporaryFilePath(std::string_view resolved, const KittyMediaPolicy& policy) {
    if (insideDirectory(resolved, "/tmp") || insideDirectory(resolved, "/dev/shm") ||
        insideDirectory(resolved, policy.temporaryDirectory)) {
        return true;
    }
    // The file's path has its links resolved, but the configured directory may itself be a link.
    // If it leads to /data/tmp, a file there matches just after the directory is resolved too.
    const auto real = resolveRealPath(policy.temporaryDirectory);
    return real && insideDirectory(resolved, *real);
}

// A size of 0 means up to the end of the file. The result may be shorter than asked for, or empty
// when offset equals the file size.
std::optional<Bytes> readKittyFileBytes(const std::string& path, std::int64_t offset,
                                        std::int64_t size, bool deleteAfter) {
    if (offset < 0 || size < 0) {
        return std::nullopt;
    }
    // No link is followed and nothing but a regular file is read: a FIFO or device put in
    // place of the file must not hold the terminal's thread. The check is on the opened file.
    const nerim::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    // A file larger than the image budget is no image of this terminal's.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        info.st_size > kitty::maximumImageBytes || info.st_size < offset) {
        return std::nullopt; // not the file that was meant: left in place
    }
    // From here on the file is removed on every way out, even when reading fails or there is
    // nothing to read.
    const UnlinkOnExit unlink(deleteAfter, path, &::unlink);
    const std::int64_t cap =
        size >= 1 && size <= kitty::maximumImageBytes - 1 ? size : kitty::maximumImageBytes;
    // With a file of 1000 bytes and offset 200, size 300 reads 300 bytes and size 0 reads the
    // remaining 800.
    const std::int64_t count = std::min<std::int64_t>(info.st_size - offset, cap);
    if (count <= 0) {
        return Bytes{};
    }
    Bytes bytes(static_cast<std::size_t>(count));
    std::size_t filled = 0;
    // One pread may return less than asked, so reading goes on until the buffer is full or the
    // file ends.
    while (filled < bytes.size()) {
        const std::size_t want = std::min(kitty::fileReadBlock, bytes.size() - filled);
        const ssize_t got = ::pread(fd.get(), bytes.data() + filled, want,
                                    static_cast<off_t>(offset) + static_cast<off_t>(filled));
        if (got < 0) {
            // A signal interrupted the call before it read anything; the same range is tried
            // again.
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (got == 0) {
            break; // the file shrank
        }
        filled += static_cast<std::size_t>(got);
    }
    // Cuts the zeros left at the end when the file shrank during reading.
    bytes.resize(filled);
    return bytes;
}

std::optional<Bytes> readKittySharedMemoryBytes(const std::string& name,
                                                std::optional<std::int64_t> expected,
                                                std::int64_t offset, std::int64_t size) {
    if (offset < 0 || size < 0) {
        return std::nullopt;
    }
    const nerim::UniqueFd fd(::shm_open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    struct stat info {};
    // An empty object is refused here, as mmap does not accept a length of zero.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 1 ||
        info.st_size > kitty::maximumImageBytes) {
        return std::nullopt;
    }
    const std::int64_t objectSize = info.st_size;
    std::int64_t end = objectSize;
    if (expected) {
        // Both are bounded by the checks above and by the pixel limits, but the offset is not.
        if (offset > objectSize || *expected > objectSize - offset) {
            return std::nullopt;
        }
        // An object may be larger than its pixels: with 4096 bytes, offset 0 and 4000 expected,
        // the last 96 are left out.
        end = offset + *expected;
    }
    // A given size can shorten the range but never extend it.
    if (size > 0 && size < end - offset) {
        end = offset + size;
    }
    // Without an expected size, an offset at or past the end first shows up here.
    if (!(offset < end && end <= objectSize)) {
        return std::nullopt;
    }
    // Only an object that passed every check is taken over: a name alone removes nothing.
    const UnlinkOnExit unlink(true, name, &::shm_unlink);
    // Mapped from the start, because mmap wants an offset on a page boundary and the command's
    // offset can be any number.
    void* map =
        ::mmap(nullptr, static_cast<std::size_t>(objectSize), PROT_READ, MAP_SHARED, fd.get(), 0);
    if (map == MAP_FAILED) {
        return std::nullopt;
    }
    const auto* begin = static_cast<const std::uint8_t*>(map);
    // The bytes are copied, so the result does not depend on the mapping released next.
    Bytes bytes(begin + offset, begin + end);
    ::munmap(map, static_cast<std::size_t>(objectSize));
    return bytes;
}

// Every refusal gives the one answer of a bad payload: a program must not learn which files
// exist, are readable or how large they are from the reason.
KittyPayloadLoad readKittyFileTransmission(const KittyGraphicsControl& control, ByteSpan payload,
                                           bool temporary, const KittyMediaPolicy& policy) {
    const auto path = decodeName(payload);
    // A zero byte would end the name early in the system calls, so the name checked and the name
    // opened would differ.
    if (!path || path->find('\0') != std::string::npos || !isValidUtf8(*path)) {
        return kitty::badPayload;
    }
    // The checks below and the read all use the resolved path, not the one that was sent.
    const auto resolved = resolveRealPath(*path);
    if (!resolved || isForbiddenPath(*resolved)) {
        return kitty::badPayload;
    }
    // A file to be deleted must lie in a temporary directory and carry the marker text in its
    // path. Other files skip this test, and are not deleted.
    if (temporary && (!isKittyTemporaryFilePath(*resolved, policy) ||
                      resolved->find("tty-graphics-protocol") == std::string::npos)) {
        return kitty::badPayload;
    }
    return finishRead(
        control, readKittyFileBytes(*resolved, control.dataOffset, control.dataSize, temporary));
}

KittyPayloadLoad readKittySharedMemoryTransmission(const KittyGraphicsControl& control,
                                                   ByteSpan payload) {
    const auto name = decodeName(payload);
    if (!name || name->find('\0') != std::string::npos || !isValidUtf8(*name)) {
        return kitty::badPayload;
    }
    const auto expected = kittyExpectedPixelBytes(control);
    // Raw formats need valid dimensions before the object is opened; PNG has no expected size and
    // goes on without one.
    if (!expected && control.format != 100) {
        return kitty::badPayload;
    }
    return finishRead(
        control, readKittySharedMemoryBytes(*name, expected, control.dataOffset, control.dataSize));
}

// Tells, without reading anything, whether this command would lead to a local read. It must agree
// with the media that loadKittyPayload accepts.
bool readsKittyLocalMedium(const KittyGraphicsControl& control, const KittyMediaPolicy& policy) {
    const char medium = control.transmission;
    if (policy.localMedia != KittyLocalMedia::on ||
        (medium != 'f' && medium != 't' && medium != 's')) {
        return false;
    }
    // A transmission naming both an id and a number is refused before its medium is read.
    const bool transmits = control.action == 't' || control.action == 'T';
    return control.action == 'q' || (transmits && !(control.imageId && control.imageNumber));
}

KittyPayloadLoad loadKittyPayload(const KittyGraphicsControl& control, ByteSpan payload,
                                  const KittyMediaPolicy& policy) {
    // The policy is applied to files and shared memory; direct data is decoded whatever it says.
    const bool local = policy.localMedia == KittyLocalMedia::on;
    switch (control.transmission) {
    case 'd': {
        auto decoded = decodeKittyDirectPayload(control, payload);
        if (!decoded) {
            return kitty::badPayload;
        }
        return std::move(*decoded);
    }
    case 'f':
    case 't':
        // Answered before the name is decoded, so the reply depends on the policy and not on the
        // file.
        if (!local) {
            return kitty::unsupportedTransmission;
        }
        return readKittyFileTransmission(control, payload, control.transmission == 't', policy);
    case 's':
        if (!local) {
            return kitty::unsupportedTransmission;
        }
        return readKittySharedMemoryTransmission(control, payload);
    default:
        return kitty::unsupportedTransmission;
    }
}

} // namespace brisel
