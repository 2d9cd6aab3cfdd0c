#pragma once

// Where a transmission's bytes are: the direct medium (the payload itself), a file, a
// temporary file or a POSIX shared-memory object. The three local media read what the sender
// names on this machine, so they work only where the owner turns them on.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <terminal/emulator/parser_types.h>
#include <terminal/images/kitty_graphics_control.h>
#include <terminal/images/kitty_graphics_payload.h>

namespace brisel {

enum class KittyLocalMedia : bool { off = false, on = true };

/// What a terminal's owner allows its program. Local media (t=f, t=t, t=s) are for a program
/// that runs on this machine as this user (local shells, the headless terminal); anything
/// else reaching the terminal (a server, an SSH host, a serial device) must not make it open
/// or delete local files.
struct KittyMediaPolicy {
    KittyLocalMedia localMedia = KittyLocalMedia::off;
    /// The user's temporary directory: `$TMPDIR` when it is absolute, else "/tmp".
    std::string temporaryDirectory = "/tmp";

    static std::string temporaryDirectoryFrom(const char* tmpdir);
    /// Local media on, the temporary directory from this process's environment.
    static KittyMediaPolicy local();
};

/// A decoded payload, or the error text of the reply.
using KittyPayloadLoad = std::variant<KittyGraphicsPayload, std::string_view>;

/// A local medium's read, handed to the terminal's owner: `read` blocks on the disk (any
/// thread); `finish` takes its result on the terminal's thread.
struct KittyMediaRead {
    std::function<KittyPayloadLoad()> read;
    std::function<void(KittyPayloadLoad)> finish;
};
/// Runs a read's `read` away from the terminal's thread, then its `finish` on that thread,
/// never inside the call. It may drop `finish` once the terminal's owner is gone.
using KittyMediaReader = std::function<void(KittyMediaRead)>;

/// Whether the command reads a file, temporary file or shared-memory object (a query or
/// transmission that the policy lets read one).
bool readsKittyLocalMedium(const KittyGraphicsControl& control, const KittyMediaPolicy& policy);

/// The command's medium, decoded into a payload.
KittyPayloadLoad loadKittyPayload(const KittyGraphicsControl& control, ByteSpan payload,
                                  const KittyMediaPolicy& policy);

KittyPayloadLoad readKittyFileTransmission(const KittyGraphicsControl& control, ByteSpan payload,
                                           bool temporary, const KittyMediaPolicy& policy);
KittyPayloadLoad readKittySharedMemoryTransmission(const KittyGraphicsControl& control,
                                                   ByteSpan payload);

/// Reads a regular file without following a link in its last component and without waiting
/// on a FIFO or device; `deleteAfter` unlinks it once it was opened, whatever comes next.
std::optional<Bytes> readKittyFileBytes(const std::string& path, std::int64_t offset,
                                        std::int64_t size, bool deleteAfter);
/// Copies a range of a shared-memory object and unlinks the object once it was opened.
/// `expected` is the raw pixel byte count (none for PNG: to the end of the object).
std::optional<Bytes> readKittySharedMemoryBytes(const std::string& name,
                                                std::optional<std::int64_t> expected,
                                                std::int64_t offset, std::int64_t size);

/// Inside "/tmp", "/dev/shm" or the temporary directory (as given or resolved), as a whole
/// directory prefix.
bool isKittyTemporaryFilePath(std::string_view resolved, const KittyMediaPolicy& policy);
std::optional<std::string> resolveRealPath(const std::string& path);

} // namespace brisel
