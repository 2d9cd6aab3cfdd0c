#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nerim/v1/files.pb.h>
#include <nerim/v1/transfers.pb.h>

#include <support/nerim_test_server.h>

namespace nerim::test {

// Files in a private temporary folder, which the requests address as "/": capabilities,
// stat, paged listings, uploads (chunk digests, zstd, commit by rename), downloads under a
// snapshot, directory operations, Git status and watches.
// Thread safety: `mutex_` guards the transfers and the recorded chunks; handlers run on the
// server thread, watches on threads of their own.
class FileService {
public:
    FileService();
    ~FileService();

    void registerHandlers(NerimTestServer& server, const NerimTestServerConfig& config);
    const std::filesystem::path& root() const { return root_; }
    std::vector<std::string> compressedChunks() const;
    bool waitForWatches(std::size_t count, std::chrono::milliseconds timeout) const;

    static constexpr std::uint32_t maximumChunkSize = 1'048'576;

private:
    struct UploadFile;
    struct OpenReader;
    struct Upload {
        std::string path;
        std::uint64_t size = 0;
        std::string sha256;
        bool overwrite = false;
        std::uint32_t mode = 0644;
        std::filesystem::path temporary;
        std::uint64_t committed = 0;
        std::string state = "open";
        std::shared_ptr<UploadFile> file; // the temporary file, open for appending
    };

    // The local path of a request path, or nothing for one that leaves the folder.
    std::optional<std::filesystem::path> resolve(const std::string& path) const;
    void uploadCommand(RequestContext& context);
    void download(RequestContext& context);
    void readChunk(RequestContext& context);
    void watch(RequestContext& context, const NerimTestServerConfig& config);

    std::filesystem::path root_;
    mutable std::mutex mutex_;
    mutable std::condition_variable watchesChanged_;
    std::map<std::string, Upload> uploads_;
    // The sorted names of each listed folder as its last first page found them (server thread).
    std::map<std::string, std::vector<std::string>> listings_;
    std::vector<std::string> compressedChunks_; // only while chunk data is recorded
    bool recordChunkData_ = true;
    std::unique_ptr<OpenReader> reader_; // the file downloads last read, kept open
    std::vector<std::shared_ptr<struct WatchThread>> watches_;
};

} // namespace nerim::test
