/*
 * Keeps the values in memory and answers reads from there. Each change goes through write(), which
 * takes the in-process mutex, then a lock file shared between processes, reads the store again,
 * applies its one key, replaces the file and last swaps the merged object into values_. Another
 * process's changes therefore become visible here only with this object's next write, not when
 * they are made.
 */
#include <cerrno>
#include <string>
#include <system_error>

#include <base/unique_fd.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <core/platform/replace_file.h>
#include <core/platform/user_defaults.h>
#include <core/platform/user_folders.h>

namespace nerim {
namespace {

// Reads errno when called, so nothing that could change it may run between the failed call and
// this one.
[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Both an absent and an undecodable store give an empty object; the flag tells them apart, and
// only when it is set does write() move the file aside.
struct StoredValues {
    nlohmann::json values = nlohmann::json::object();
    bool undecodable = false;
};

StoredValues readStoredValues(const std::filesystem::path& file) {
    StoredValues stored;
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // A missing file is an empty store; an unreadable one reads as empty too.
        stored.undecodable = errno != ENOENT;
        return stored;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            stored.undecodable = true;
            return stored;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    // An empty file does not parse, and an array or a number at the top level is no store; both
    // count as undecodable.
    if (parsed.is_discarded() || !parsed.is_object()) {
        stored.undecodable = true;
        return stored;
    }
    stored.values = std::move(parsed);
    return stored;
}

// Keeps the bytes of an undecodable store under a name that is not taken yet.
void moveAside(const std::filesystem::path& file) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        auto target = file;
        target += attempt == 0 ? ".corrupt" : ".corrupt." + std::to_string(attempt);
        // Unlike rename, link fails with EEXIST when the name is taken, so a copy kept earlier is
        // not overwritten. The names run from ".corrupt" and ".corrupt.1" to ".corrupt.999".
        if (::link(file.c_str(), target.c_str()) == 0) {
            ::unlink(file.c_str());
            return;
        }
        // The file has vanished meanwhile, so there is nothing to keep.
        if (errno == ENOENT) {
            return;
        }
        if (errno != EEXIST) {
            throwErrno("keep undecodable user defaults");
        }
    }
    errno = EEXIST;
    throwErrno("keep undecodable user defaults");
}

void replaceAtomically(const std::filesystem::path& file, const std::string& text) {
    using Step = FileReplaceFailure::Step;
    // The temporary file lies in the store's own folder, which keeps the rename within one
    // filesystem.
    const auto failure = replaceFile(file, text, (file.parent_path() / ".defaults.XXXXXX").string(),
                                     /*synchroniseFolder=*/true);
    if (!failure) {
        return;
    }
    // Cleanup may have changed errno since the failure, so the saved code is put back for
    // throwErrno.
    errno = failure->error;
    switch (failure->step) {
    case Step::create:
        throwErrno("create user defaults");
    case Step::permissions:
        throwErrno("chmod user defaults");
    case Step::write:
        throwErrno("write user defaults");
    case Step::synchronise:
        throwErrno("sync user defaults");
    case Step::close:
        throwErrno("close user defaults");
    case Step::rename:
        break;
    }
    throwErrno("replace user defaults");
}

void ensureDirectory(const std::filesystem::path& directory) {
    std::error_code error;
    // An error here is ignored because mkdir then fails too and reports it. Only the last folder
    // gets mode 0700, and one that exists keeps its mode.
    std::filesystem::create_directories(directory.parent_path(), error);
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        throwErrno("create user defaults folder");
    }
}

} // namespace

std::filesystem::path UserDefaults::standardPath() {
    return userConfigFolder() / "nerim-shell" / "defaults.json";
}

// file_ is declared before values_, so it is already set when the read uses it; swapping the two
// members would break this.
UserDefaults::UserDefaults(std::filesystem::path file)
    : file_(std::move(file)), values_(readStoredValues(file_).values) {}

std::optional<nlohmann::json> UserDefaults::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) {
        return std::nullopt;
    }
    // Returns a copy made under the lock, so a later swap of values_ cannot affect the caller.
    return *it;
}

void UserDefaults::setValue(const std::string& key, nlohmann::json value) {
    write(key, std::move(value));
}

void UserDefaults::removeValue(const std::string& key) {
    write(key, std::nullopt);
}

nlohmann::json UserDefaults::setValueIfAbsent(const std::string& key, nlohmann::json value) {
    return write(key, std::move(value), WriteMode::ifAbsent);
}

nlohmann::json UserDefaults::write(const std::string& key,
                                   const std::optional<nlohmann::json>& value, WriteMode mode) {
    // Writers queue on the file; readers take only the value lock, never waiting on the disk.
    std::lock_guard fileLock(fileMutex_);
    ensureDirectory(file_.parent_path());
    // The lock needs a file of its own: the store is replaced by rename, and a lock on it would
    // stay with the old inode while another writer locked the new one.
    auto lockPath = file_;
    lockPath += ".lock";
    UniqueFd lockFile(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lockFile.get() < 0) {
        throwErrno("open user defaults lock");
    }
    while (::flock(lockFile.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            throwErrno("lock user defaults");
        }
    }
    // Merge with what other processes wrote since this one read the file.
    auto stored = readStoredValues(file_);
    if (stored.undecodable) {
        moveAside(file_);
    }
    auto merged = std::move(stored.values);
    if (mode == WriteMode::ifAbsent) {
        // The file decides, not values_, which may be out of date. A stored JSON null counts as
        // present.
        if (auto existing = merged.find(key); existing != merged.end()) {
            nlohmann::json kept = *existing;
            std::lock_guard lock(mutex_);
            // Nothing is written in this case, but memory still takes over what was just read.
            values_ = std::move(merged);
            return kept;
        }
    }
    if (value) {
        // If memory holds a=1 and another process has added b=2, setting a to 3 writes both a=3
        // and b=2.
        merged[key] = *value;
    } else {
        merged.erase(key);
    }
    // Throws on failure before values_ is touched, so memory keeps the earlier value.
    replaceAtomically(file_, merged.dump());
    std::lock_guard lock(mutex_);
    values_ = std::move(merged);
    // The lock is released when lockFile closes.
    return value ? *value : nlohmann::json();
}

} // namespace nerim
