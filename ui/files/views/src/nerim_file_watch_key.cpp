/*
 * Builds a key from a project's open file paths and a connection lifecycle, and hashes it for use
 * in unordered containers. Paths keep the order of the open files, and the hash depends on that
 * order.
 */
#include <cstdint>
#include <optional>
#include <string_view>

#include <ui/files/views/nerim_file_watch_key.h>

namespace nerim {

NerimFileWatchKey NerimFileWatchKey::of(const NerimRemoteProjectState& project,
                                        NerimHostWorkspace::FileLifecycle lifecycle) {
    NerimFileWatchKey key;
    key.paths.reserve(project.openFiles.size());
    for (const auto& file : project.openFiles) {
        key.paths.push_back(file.path);
    }
    key.lifecycle = lifecycle;
    return key;
}

namespace {

// FNV-1a, 64 bits.
class Hasher {
public:
    void bytes(std::string_view data) {
        for (const auto byte : data) {
            value_ ^= static_cast<std::uint8_t>(byte);
            value_ *= 1099511628211ULL;
        }
    }
    // Feeds eight bytes, lowest first, whatever the machine's byte order: 258 goes in as 2, 1 and
    // six zeros.
    void number(std::uint64_t number) {
        for (int shift = 0; shift < 64; shift += 8) {
            const char byte = static_cast<char>((number >> shift) & 0xff);
            bytes(std::string_view(&byte, 1));
        }
    }
    void slot(const std::optional<std::uint64_t>& identity) {
        // The leading byte tells a missing identity from identity 0: one zero byte against a 1 and
        // eight zeros. The explicit length is needed because a view made from "\0" alone would be
        // empty.
        bytes(identity ? std::string_view("\1", 1) : std::string_view("\0", 1));
        if (identity) {
            number(*identity);
        }
    }
    std::uint64_t value() const { return value_; }

private:
    std::uint64_t value_ = 14695981039346656037ULL;
};

} // namespace
} // namespace nerim

std::size_t std::hash<nerim::NerimFileWatchKey>::operator()(
    const nerim::NerimFileWatchKey& key) const noexcept {
    nerim::Hasher hasher;
    // The count marks where the paths end and the lifecycle begins.
    hasher.number(key.paths.size());
    for (const auto& path : key.paths) {
        // The length first, so that ["ab", "c"] and ["a", "bc"] differ.
        hasher.number(path.size());
        hasher.bytes(path);
    }
    hasher.number(key.lifecycle.connection);
    hasher.number(key.lifecycle.recovery);
    hasher.slot(key.lifecycle.client);
    hasher.slot(key.lifecycle.ssh);
    return static_cast<std::size_t>(hasher.value());
}
