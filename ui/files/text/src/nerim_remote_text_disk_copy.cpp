/*
 * Keeps copies of remote text files on disk as pairs: the raw content and a small JSON record with
 * version, encoding label and scope. A read checks the record before it opens the content, so a
 * copy that does not match costs little. A successful read also renews the content's time stamp,
 * and pruning removes pairs in the order of that stamp, oldest first.
 */
#include <algorithm>
#include <chrono>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <ui/files/model/strict_base64.h>
#include <ui/files/text/nerim_remote_text_decoding.h>
#include <ui/files/text/nerim_remote_text_disk.h>

namespace nerim {
namespace {

namespace fs = std::filesystem;
using files_detail::base64DecodeStrict;
using files_detail::base64Encode;

// A padded base64 string, decoded; none for another type or invalid text.
std::optional<std::string> base64Field(const nlohmann::json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    return base64DecodeStrict(value.get_ref<const std::string&>());
}

} // namespace

std::string encodeRemoteTextDiskMetadata(const NerimRemoteTextDiskMetadata& metadata) {
    // Version and scope may hold arbitrary bytes, which a JSON string cannot carry, so both are
    // stored as base64.
    nlohmann::json object = {{"version", base64Encode(metadata.version)},
                             {"encodingName", metadata.encodingName}};
    if (metadata.scope) {
        object["scope"] = base64Encode(*metadata.scope);
    }
    // Invalid UTF-8 in the encoding name becomes a replacement character; with the default handler
    // dump would throw.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<NerimRemoteTextDiskMetadata> decodeRemoteTextDiskMetadata(std::string_view json) {
    // With exceptions off, malformed input yields a discarded value, which is not an object and
    // fails the next check.
    const auto object = nlohmann::json::parse(json, nullptr, false);
    if (!object.is_object() || !object.contains("version") || !object.contains("encodingName")) {
        return std::nullopt;
    }
    NerimRemoteTextDiskMetadata metadata;
    auto version = base64Field(object["version"]);
    const auto& name = object["encodingName"];
    if (!version || !name.is_string()) {
        return std::nullopt;
    }
    metadata.version = std::move(*version);
    metadata.encodingName = name.get<std::string>();
    // A missing or null scope is accepted and leaves the field empty, while one of another type or
    // with bad base64 rejects the whole record.
    if (const auto scope = object.find("scope"); scope != object.end() && !scope->is_null()) {
        auto bytes = base64Field(*scope);
        if (!bytes) {
            return std::nullopt;
        }
        metadata.scope = std::move(*bytes);
    }
    return metadata;
}

std::optional<NerimRemoteTextDocument>
readRemoteTextDiskCopy(const NerimRemoteTextFolders& folders, const UUID& hostID,
                       std::string_view remotePath, const std::optional<std::string>& scope,
                       const std::optional<std::string>& expectedVersion) {
    const auto files = remoteTextCacheFiles(folders, hostID, remotePath);
    // Without this check an empty scope would equal the empty scope of a record that has none, and
    // the copy would be used with no identity to match.
    if (!scope) {
        return std::nullopt;
    }
    const auto json = readSmallFile(files.metadata, 64 * 1024);
    if (!json) {
        return std::nullopt;
    }
    auto metadata = decodeRemoteTextDiskMetadata(*json);
    // An empty expectedVersion accepts whatever version is stored; the scope has to match in
    // either case.
    if (!metadata || metadata->scope != scope ||
        (expectedVersion && metadata->version != *expectedVersion)) {
        return std::nullopt;
    }
    const auto bytes = readSmallFile(files.content, remoteTextLargestFile);
    if (!bytes) {
        return std::nullopt;
    }
    // Throws for unsupported text instead of returning none, so callers must handle both outcomes.
    auto decoded = decodeRemoteText(*bytes);
    // The stamp that orders pruning: a failure only makes the copy an earlier candidate.
    ::utimensat(AT_FDCWD, files.content.c_str(), nullptr, 0);
    return NerimRemoteTextDocument(std::move(decoded.lines), std::move(metadata->version),
                                   static_cast<std::int64_t>(bytes->size()),
                                   std::move(metadata->encodingName));
}

void writeRemoteTextContent(const NerimRemoteTextFolders& folders, const UUID& hostID,
                            std::string_view remotePath, std::string_view bytes) {
    writeFileAtomically(remoteTextCacheFiles(folders, hostID, remotePath).content, bytes);
}

void writeRemoteTextDiskMetadata(const NerimRemoteTextFolders& folders, const UUID& hostID,
                                 std::string_view remotePath,
                                 const NerimRemoteTextDocument& document,
                                 const std::optional<std::string>& scope) {
    writeFileAtomically(
        remoteTextCacheFiles(folders, hostID, remotePath).metadata,
        encodeRemoteTextDiskMetadata({document.version(), document.encodingName(), scope}));
}

void pruneRemoteTextDisk(const NerimRemoteTextFolders& folders, const UUID& hostID,
                         std::uint64_t budget) {
    // This call creates the folder when it is missing, so the iteration has something to open even
    // before the first copy is stored.
    const auto folder = remoteTextCacheDirectory(folders, hostID);
    struct Entry {
        fs::path path;
        std::uint64_t size = 0;
        struct timespec stamp {};
    };
    std::vector<Entry> entries;
    for (const auto& item : fs::directory_iterator(folder)) {
        const auto name = item.path().filename().string();
        // The temporary files of writeFileAtomically start with a dot and may still be in use.
        // Metadata files are skipped because they are removed along with their content, and their
        // size does not count towards the budget.
        if (name.starts_with('.') || item.path().extension() != ".cache") {
            continue;
        }
        struct stat status {};
        if (::stat(item.path().c_str(), &status) != 0) {
            continue; // unreadable: neither counted nor removed
        }
        entries.push_back(
            {item.path(), static_cast<std::uint64_t>(status.st_size), status.st_mtim});
    }
    std::uint64_t total = 0;
    for (const auto& entry : entries) {
        total += entry.size;
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.stamp.tv_sec != b.stamp.tv_sec ? a.stamp.tv_sec < b.stamp.tv_sec
                                                : a.stamp.tv_nsec < b.stamp.tv_nsec;
    });
    // Oldest first, until the rest fits. With a budget of 100 and sizes 50, 40 and 30, the total
    // of 120 falls to 70 after the first removal and the loop ends.
    for (const auto& entry : entries) {
        if (total <= budget) {
            break;
        }
        std::error_code ignored;
        fs::remove(entry.path, ignored);
        auto metadata = entry.path;
        metadata.replace_extension(".json");
        fs::remove(metadata, ignored);
        total -= entry.size;
    }
}

} // namespace nerim
