#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace nerim {

// The user-defaults store: one JSON object file, $XDG_CONFIG_HOME/nerim-shell/defaults.json
// (mode 0600), keys and JSON values as the callers name them. It is read once when opened;
// every change is written at once by atomic replace under a file lock, merged with what other
// processes wrote meanwhile, so that no key of theirs is lost. A file that cannot be decoded reads
// as empty and is left in place; the first change afterwards moves it aside as
// "defaults.json.corrupt" before writing a new file, so its bytes are never lost.
// Thread safety: lock-guarded; any thread may read and write. A read never waits for a write's
// disk work: it sees the earlier value until the file has been replaced.
class UserDefaults {
public:
    // The store of the current user, in $XDG_CONFIG_HOME (or ~/.config) under "nerim-shell".
    static std::filesystem::path standardPath();

    explicit UserDefaults(std::filesystem::path file);

    const std::filesystem::path& path() const { return file_; }

    std::optional<nlohmann::json> value(const std::string& key) const;

    // The value decoded as T, or nothing when it is absent or does not decode ("undecodable data
    // reads as empty").
    template <class T>
    std::optional<T> decoded(const std::string& key) const {
        auto json = value(key);
        if (!json) {
            return std::nullopt;
        }
        try {
            return json->get<T>();
        } catch (const nlohmann::json::exception&) {
            return std::nullopt;
        }
    }

    // Throws std::system_error when the file cannot be written; the value stays unchanged then.
    void setValue(const std::string& key, nlohmann::json value);
    void removeValue(const std::string& key);

    // Stores the value only when the file holds none under the key, deciding under the file
    // lock, so that of several threads or processes racing for a key exactly one wins. Returns
    // the value stored afterwards: the new one, or the one that was there. Throws as setValue.
    nlohmann::json setValueIfAbsent(const std::string& key, nlohmann::json value);

private:
    enum class WriteMode { replace, ifAbsent };
    nlohmann::json write(const std::string& key, const std::optional<nlohmann::json>& value,
                         WriteMode mode = WriteMode::replace);

    std::filesystem::path file_;
    std::mutex fileMutex_;     // one writer of the file at a time
    mutable std::mutex mutex_; // values_ only; never held while the disk is used
    nlohmann::json values_;    // always an object
};

} // namespace nerim
