/*
 * Drives the client's file calls over a real connection: upload, download, listing, file
 * operations, git status and watching. Each test starts the server and connects before its first
 * call. The tests then either write into the server's file root directly and look at it through
 * the client, or the reverse, so that the two sides check each other. Replies a test must control
 * exactly are scripted in the server configuration, which therefore has to be filled in before
 * startServer takes it.
 */
#include <fstream>
#include <random>

#include <protocol/request_envelope.h>
#include <support/case_names.h>

#include "client_fixture.h"

namespace nerim {
namespace {

using testing::ClientFixture;

class Files : public ClientFixture {};

// Blocks of 65,536 bytes alternate, starting with text: bytes 0 to 65,535 cycle through a to g,
// the next 65,536 are random, and so on. A size of one block or less is therefore all text.
std::string randomishBytes(std::size_t size) {
    // Half compressible text, half random bytes, so that some chunks travel compressed.
    std::string data(size, '\0');
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] =
            (i / 65'536) % 2 == 0 ? static_cast<char>('a' + i % 7) : static_cast<char>(random());
    }
    return data;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so a missing file shows up as a failed comparison and not as an exception.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(Files, TenMiBUploadAndDownloadAreByteExactAndDigestChecked) {
    startServer();
    connect();
    const std::string data = randomishBytes(10 * 1024 * 1024);
    const std::string digest = NerimFileDigest::sha256(data);
    const std::string transfer = NerimRequestEnvelope::makeRequestID();
    // The size and the digest of the whole content are declared before any chunk is sent. The
    // transfer id made by the client ties the later chunks and the commit to this upload.
    run([&]() {
        return client->beginUpload(transfer, "/big.bin", data.size(), digest, false, 0600);
    });
    // Ten chunks result, at offsets 0 to 9,437,184. Each spans 16 of the 65,536-byte blocks, half
    // of them text. The size equals the maximum that ListingStatAndOperations expects from the
    // server's capabilities.
    constexpr std::size_t chunk = 1024 * 1024;
    for (std::size_t offset = 0; offset < data.size(); offset += chunk) {
        const std::string piece = data.substr(offset, chunk);
        auto status = run([&]() {
            return client->writeFileChunk(transfer, offset, piece, NerimFileDigest::sha256(piece));
        });
        // The committed offset is the end of the piece just written: 1,048,576 after the first
        // chunk and 10,485,760 after the last.
        EXPECT_EQ(status.committedOffset, offset + piece.size());
    }
    auto committed = run([&]() { return client->commitUpload(transfer); });
    EXPECT_EQ(committed.state, "completed");
    EXPECT_EQ(readFile(server->fileRoot() / "big.bin"), data);

    // Compressed chunks are real zstd frames: the zstd command decompresses them.
    const auto chunks = server->compressedChunks();
    // This has to stop the test, because front() below needs at least one chunk.
    ASSERT_FALSE(chunks.empty());
    const auto compressedFile = server->fileRoot() / "chunk.zst";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the zstd command opens it.
    std::ofstream(compressedFile, std::ios::binary) << chunks.front();
    ASSERT_EQ(std::system(("zstd -q -d -f " + compressedFile.string() + " -o " +
                           (server->fileRoot() / "chunk.out").string())
                              .c_str()),
              0);
    // The first compressed chunk must be the one at offset 0, so it unpacks to the first 1 MiB of
    // the data.
    EXPECT_EQ(readFile(server->fileRoot() / "chunk.out"), data.substr(0, chunk));

    auto descriptor = run([&]() { return client->beginDownload("/big.bin", true); });
    EXPECT_EQ(descriptor.sha256, digest);
    EXPECT_EQ(descriptor.file.size, data.size());
    std::string downloaded;
    // The bytes received so far give the next offset, so pieces may have any length up to the
    // maximum. Only isEOF ends the loop, and it is tested after the append because the last piece
    // may carry data too.
    for (;;) {
        auto piece = run([&]() {
            return client->readFileChunk("/big.bin", descriptor.snapshot, downloaded.size(),
                                         descriptor.maximumChunkSize);
        });
        downloaded += piece.data;
        if (piece.isEOF) {
            break;
        }
    }
    EXPECT_EQ(downloaded, data);
    EXPECT_EQ(NerimFileDigest::sha256(downloaded), digest);
}

TEST_F(Files, ListingStatAndOperations) {
    startServer();
    connect();
    run([this]() { return client->makeDirectory("/dir"); });
    for (const char* name : {"a", "b", "c"}) {
        // Each file holds its own name as its content, which is why the size of /dir/a is 1 below.
        std::ofstream(server->fileRoot() / "dir" / name) << name;
    }
    // Three entries with a limit of 2 make two pages: a and b, then c. An empty cursor asks for
    // the first page, and an empty nextCursor marks the last one.
    auto first = run([this]() { return client->listFiles("/dir", "", 2); });
    ASSERT_EQ(first.entries.size(), 2u);
    EXPECT_EQ(first.entries[0].path, "/dir/a");
    auto second =
        run([this, cursor = first.nextCursor]() { return client->listFiles("/dir", cursor, 2); });
    ASSERT_EQ(second.entries.size(), 1u);
    EXPECT_EQ(second.entries[0].name(), "c");
    EXPECT_TRUE(second.nextCursor.empty());
    auto stat = run([this]() { return client->statFile("/dir/a", true); });
    EXPECT_EQ(stat.kind, NerimRemoteFileKind::regular);
    EXPECT_EQ(stat.size, 1u);
    run([this]() { return client->renameFile("/dir/a", "/dir/z", false); });
    run([this]() { return client->removeFile("/dir/b"); });
    // The file is already gone, so the second removal must fail. Only the 14 characters of the
    // code and its colon are compared; the rest of the message is left open.
    EXPECT_EQ(errorText([this]() { return client->removeFile("/dir/b"); }).substr(0, 14),
              "remove_failed:");
    EXPECT_EQ(errorText([this]() { return client->statFile("/../etc/passwd", true); }),
              "invalid_path: path leaves the served folder");
    auto capabilities = run([this]() { return client->fileCapabilities(); });
    EXPECT_EQ(capabilities.maximumChunkSize, 1'048'576u);
}

TEST_F(Files, GitStatusOfARepository) {
    startServer();
    connect();
    const auto repo = server->fileRoot() / "repo";
    std::filesystem::create_directories(repo);
    // Naming the branch makes the result independent of the default branch in the machine's git
    // configuration. The new file is never added, so it is reported as untracked.
    ASSERT_EQ(std::system(("git -C " + repo.string() + " init -q -b main && echo x > " +
                           (repo / "new.txt").string())
                              .c_str()),
              0);
    auto status = run([this]() { return client->gitStatus("/repo"); });
    EXPECT_EQ(status.branch, "main");
    ASSERT_EQ(status.files.size(), 1u);
    EXPECT_EQ(status.files[0].path, "new.txt");
    EXPECT_EQ(status.files[0].displayStatus(), "?");
    // The entries carry paths relative to the repository, but this lookup takes the path as the
    // server serves it, with the repository's folder in front.
    EXPECT_TRUE(status.status("/repo/new.txt").has_value());
}

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

// One change to an otherwise valid chunk reply, and the error text the client must then give. The
// text "<no error>" stands for a chunk that is accepted.
struct ChunkCase {
    const char* name;
    std::function<void(v1::FileChunkResponse&)> edit;
    const char* text;
};

class ChunkChecks : public ClientFixture, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkChecks, RefuseBadChunks) {
    const auto& c = GetParam();
    test::NerimTestServerConfig config;
    // Only chunk reads get the scripted reply; nothing is returned for other requests, such as
    // those made while connecting. The edit runs last so that it can overwrite or clear the valid
    // fields.
    config.replyOverride = [edit =
                                c.edit](const v1::Request& request) -> std::optional<v1::Response> {
        if (!request.has_read_file_chunk()) {
            return std::nullopt;
        }
        v1::Response response;
        auto& chunk = *response.mutable_file_chunk();
        chunk.set_data("hello");
        chunk.set_sha256(NerimFileDigest::sha256("hello"));
        edit(chunk);
        return response;
    };
    startServer(std::move(config));
    connect();
    // The path and the snapshot name nothing real, since the reply is scripted. The 5 bytes of
    // "hello" fit the limit of 10, so the limit is not what causes a refusal.
    EXPECT_EQ(errorText([this]() { return client->readFileChunk("/f", "s", 0, 10); }), c.text);
}

// PlainWithSize is refused even though 5 is the true length of "hello": a plain chunk may not
// declare a size. ShortDigest has 31 bytes where SHA-256 gives 32. ZstdSizeZero leaves the size
// unset, and the expected text is about that size, not about "hello" being no zstd frame. A
// missing digest is accepted, a wrong one is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkChecks,
    ::testing::Values(
        ChunkCase{"UnknownEncoding",
                  [](auto& c) { c.set_encoding(static_cast<v1::PayloadEncoding>(2)); },
                  "file chunk encoding is unknown"},
        ChunkCase{"PlainWithSize", [](auto& c) { c.set_uncompressed_size(5); },
                  "uncompressed file chunk declares a size"},
        ChunkCase{"ShortDigest", [](auto& c) { c.set_sha256(std::string(31, 'x')); },
                  "file chunk digest did not match"},
        ChunkCase{"ZstdSizeZero", [](auto& c) { c.set_encoding(v1::PAYLOAD_ENCODING_ZSTD); },
                  "declared payload size is invalid"},
        ChunkCase{"NoDigestAccepted", [](auto& c) { c.clear_sha256(); }, "<no error>"}),
    [](const auto& info) { return std::string(info.param.name); });

// The second batch asks for a rescan and lists no changes, so a batch without changes must still
// reach the caller. The error comes only from the next() after both batches.
TEST_F(Files, AWatchYieldsItsBatchesAndThenTheServersError) {
    test::NerimTestServerConfig config;
    v1::FileChangesResponse first;
    auto* change = first.add_changes();
    change->set_path("/a");
    change->set_kind("created");
    v1::FileChangesResponse second;
    second.set_rescan_required(true);
    config.scriptedWatchBatches = std::vector{first, second};
    v1::ErrorResponse error;
    error.set_code("watch_lost");
    error.set_message("too many changes");
    config.watchErrorAfterBatches = error;
    startServer(std::move(config));
    connect();
    auto batches = run([this]() { return client->watchFiles({"/"}, false); });
    auto one = run([&batches]() { return batches.next(); });
    ASSERT_TRUE(one);
    ASSERT_EQ(one->changes.size(), 1u);
    EXPECT_EQ(one->changes[0].path, "/a");
    auto two = run([&batches]() { return batches.next(); });
    ASSERT_TRUE(two);
    EXPECT_TRUE(two->requiresRescan);
    EXPECT_EQ(errorText([&batches]() { return batches.next(); }), "watch_lost: too many changes");
}

// The server ending the watch's stream between two frames is the watch's normal end, with
// or without batches before it, not a transport failure.
class WatchEnd : public Files, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(WatchEnd, AStreamTheServerEndsEndsTheWatchNormally) {
    test::NerimTestServerConfig config;
    // These are default-built, empty responses. Each still counts as one batch.
    config.scriptedWatchBatches = std::vector<v1::FileChangesResponse>(GetParam());
    config.endWatchAfterScriptedBatches = true;
    startServer(std::move(config));
    connect();
    auto batches = run([this]() { return client->watchFiles({"/"}, false); });
    for (std::size_t i = 0; i < GetParam(); ++i) {
        EXPECT_TRUE(run([&batches]() { return batches.next(); }));
    }
    // A normal end is an empty result without an exception. A surplus batch is turned into an
    // exception so that its text differs from "<no error>".
    EXPECT_EQ(errorText([&batches]() -> asio::awaitable<void> {
                  if (co_await batches.next()) {
                      throw std::runtime_error("a batch after the scripted ones");
                  }
              }),
              "<no error>");
}

INSTANTIATE_TEST_SUITE_P(Batches, WatchEnd, ::testing::Values(0u, 2u), [](const auto& info) {
    return info.param == 0 ? std::string("AtOnce") : std::string("AfterTwoBatches");
});

TEST_F(Files, ARealWatchReportsChanges) {
    startServer();
    connect();
    auto batches = run([this]() { return client->watchFiles({"/"}, false); });
    // The file must not be created before the server is watching, or the change could be missed
    // and next() would have nothing to return.
    ASSERT_TRUE(server->waitForWatches(1));
    std::ofstream(server->fileRoot() / "touched") << "x";
    auto batch = run([&batches]() { return batches.next(); });
    ASSERT_TRUE(batch);
    ASSERT_FALSE(batch->changes.empty());
    // Creating and writing the file may be reported as more than one change, so only the first is
    // checked.
    EXPECT_EQ(batch->changes[0].path, "/touched");
}

} // namespace
} // namespace nerim
