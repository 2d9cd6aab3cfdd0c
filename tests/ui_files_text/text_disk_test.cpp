/*
 * Checks the on-disk cache of remote texts against real files in a temporary folder. One
 * parameterised suite feeds JSON to the metadata decoder alone. The DiskCopies tests write content
 * and metadata as two separate files and read them back as one document, which succeeds only if
 * both halves exist and the scope and any expected version agree. DiskPruning reuses those helpers
 * and then fixes sizes and timestamps by hand, in that order, so that the eviction order is known
 * before pruning runs.
 */
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <protocol/sha256.h>
#include <ui/files/text/nerim_remote_text_cache_error.h>
#include <ui/files/text/nerim_remote_text_decoding.h>

#include "text_folder_fixture.h"

namespace nerim::testing {
namespace {

using namespace std::string_literals;

struct MetadataCase {
    const char* name;
    std::string json;
    // No value means the decoder has to refuse the whole object, not return it with gaps.
    std::optional<NerimRemoteTextDiskMetadata> expected;
};

// GoogleTest prints parameters through this operator, so a failing case shows its name instead of
// raw bytes.
std::ostream& operator<<(std::ostream& out, const MetadataCase& c) {
    return out << c.name;
}

class DiskMetadata : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(DiskMetadata, ReadsOnlyWellFormedObjects) {
    EXPECT_EQ(decodeRemoteTextDiskMetadata(GetParam().json), GetParam().expected);
}

// Version and scope travel as base64: "dg==" comes back as "v" and "cw==" as "s". Version and
// encoding name are required. The scope may be absent or null, but a scope that is present and
// malformed spoils the whole object. Unknown keys are skipped.
INSTANTIATE_TEST_SUITE_P(
    Objects, DiskMetadata,
    ::testing::Values(
        MetadataCase{"Full", R"({"version":"dg==","encodingName":"UTF-8","scope":"cw=="})",
                     NerimRemoteTextDiskMetadata{"v", "UTF-8", "s"}},
        MetadataCase{"ExtraKey", R"({"version":"dg==","encodingName":"UTF-8","x":[1]})",
                     NerimRemoteTextDiskMetadata{"v", "UTF-8", std::nullopt}},
        MetadataCase{"NullScope", R"({"version":"dg==","encodingName":"UTF-8","scope":null})",
                     NerimRemoteTextDiskMetadata{"v", "UTF-8", std::nullopt}},
        MetadataCase{"NoEncodingName", R"({"version":"dg=="})", std::nullopt},
        MetadataCase{"NoVersion", R"({"encodingName":"UTF-8"})", std::nullopt},
        MetadataCase{"VersionOfOtherType", R"({"version":1,"encodingName":"UTF-8"})", std::nullopt},
        MetadataCase{"UnpaddedBase64", R"({"version":"dg","encodingName":"UTF-8"})", std::nullopt},
        MetadataCase{"InvalidScope", R"({"version":"dg==","encodingName":"UTF-8","scope":"*"})",
                     std::nullopt},
        MetadataCase{"NotAnObject", R"(["dg==","UTF-8"])", std::nullopt},
        MetadataCase{"NotJSON", "{", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiskMetadataWriting, LeavesOutAMissingScope) {
    // The version holds unprintable bytes, which the base64 field must carry unchanged through the
    // round trip.
    const auto json = encodeRemoteTextDiskMetadata({"\x01\x02"s, "UTF-16 LE", std::nullopt});
    EXPECT_EQ(json.find("scope"), std::string::npos);
    EXPECT_EQ(decodeRemoteTextDiskMetadata(json),
              (NerimRemoteTextDiskMetadata{"\x01\x02"s, "UTF-16 LE", std::nullopt}));
}

class DiskCopies : public TextFolderFixture {
protected:
    // The byte count is that of the raw input, not of the decoded lines, and the encoding name is
    // whatever the decoder found in those bytes.
    NerimRemoteTextDocument document(const std::string& bytes, const std::string& version) {
        auto decoded = decodeRemoteText(bytes);
        return NerimRemoteTextDocument(
            decoded.lines, version, static_cast<std::int64_t>(bytes.size()), decoded.encodingName);
    }
    // Stores a copy the way a finished download does.
    void store(const std::string& path, const std::string& bytes, const std::string& version,
               const std::optional<std::string>& scope) {
        writeRemoteTextContent(folders, host, path, bytes);
        writeRemoteTextDiskMetadata(folders, host, path, document(bytes, version), scope);
    }
    // The two optionals differ in meaning: without a version the version check is skipped, but
    // without a scope nothing is read at all.
    std::optional<NerimRemoteTextDocument> read(const std::string& path,
                                                const std::optional<std::string>& scope,
                                                const std::optional<std::string>& version = {}) {
        return readRemoteTextDiskCopy(folders, host, path, scope, version);
    }

    UUID host = UUID::random();
    const std::string scope = std::string(32, 's');
};

TEST_F(DiskCopies, NamesAreDigestsOfThePathBytes) {
    // Pins the SHA-256 of the single byte "/" in lower-case hex. Another hash or spelling would no
    // longer find the files that are already cached.
    EXPECT_EQ(remoteTextCacheBaseName("/"),
              "8a5edab282632443219e051e4ade2d1d5bbc671c781051bf1437897cbdfea0f1");
    // Paths that differ only in case get different names, so they stay apart even on a file system
    // that folds case.
    EXPECT_NE(remoteTextCacheBaseName("/A"), remoteTextCacheBaseName("/a"));
    // A path that tries to climb out still names a file in the host's folder.
    const auto files = remoteTextCacheFiles(folders, host, "/../../etc/passwd");
    EXPECT_EQ(files.content.parent_path(),
              folders.caches / "RemoteTextV2" / host.lowercaseString());
    EXPECT_EQ(files.content.extension(), ".cache");
    EXPECT_EQ(files.metadata.extension(), ".json");
}

TEST_F(DiskCopies, AcceptedOnlyUnderTheSameScopeAndVersion) {
    store("/a.txt", "one\ntwo", "v1", scope);
    EXPECT_FALSE(read("/a.txt", std::nullopt)); // a cache without a scope reads nothing
    // The wrong scope is as long as the right one, so only a comparison of the bytes can tell them
    // apart.
    EXPECT_FALSE(read("/a.txt", std::string(32, 'o')));
    EXPECT_FALSE(read("/a.txt", scope, "v2"));
    const auto copy = read("/a.txt", scope, "v1");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->lineCount(), 2u);
    EXPECT_EQ(copy->line(1), "two");
    EXPECT_EQ(copy->version(), "v1");
    EXPECT_TRUE(read("/a.txt", scope)); // any version when none is expected

    store("/b.txt", "b", "v1", std::nullopt); // written without a scope: never read
    EXPECT_FALSE(read("/b.txt", scope));
}

TEST_F(DiskCopies, EmptyContentIsOneEmptyLineWithTheStoredEncoding) {
    // Written by hand instead of with store(), which would record the encoding name found by
    // decoding empty bytes. A different name in the metadata shows that the reader takes it from
    // there.
    writeRemoteTextContent(folders, host, "/e", "");
    writeRemoteTextDiskMetadata(
        folders, host, "/e",
        NerimRemoteTextDocument(decodeRemoteText("").lines, "v", 0, "UTF-16 BE"), scope);
    const auto copy = read("/e", scope);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->lineCount(), 1u);
    EXPECT_EQ(copy->line(0), "");
    EXPECT_EQ(copy->byteCount(), 0);
    EXPECT_EQ(copy->encodingName(), "UTF-16 BE");
}

// A missing half or an oversized file makes the read return nothing, while content that cannot be
// decoded makes it throw. Callers have to handle both.
TEST_F(DiskCopies, MissingHalvesOversizedOrUndecodableContent) {
    store("/c", "c", "v", scope);
    std::filesystem::remove(remoteTextCacheFiles(folders, host, "/c").metadata);
    EXPECT_FALSE(read("/c", scope)); // content without metadata

    store("/m", "m", "v", scope);
    std::filesystem::remove(remoteTextCacheFiles(folders, host, "/m").content);
    EXPECT_FALSE(read("/m", scope)); // metadata without content

    // A valid pair comes first and its content is then overwritten. The metadata records no size,
    // so the length of the file is the only thing wrong with it.
    store("/big", "x", "v", scope);
    write(remoteTextCacheFiles(folders, host, "/big").content,
          std::string(remoteTextLargestFile + 1, 'x'));
    EXPECT_FALSE(read("/big", scope));

    store("/bin", "x", "v", scope);
    // The s suffix keeps all three bytes; a plain literal would end at the zero byte.
    write(remoteTextCacheFiles(folders, host, "/bin").content, "a\0b"s);
    try {
        read("/bin", scope);
        FAIL() << "decoded binary content";
    } catch (const NerimRemoteTextCacheError& error) {
        EXPECT_EQ(error.kind(), NerimRemoteTextCacheErrorKind::unsupportedEncoding);
    }
    // The failed read leaves the content in place.
    EXPECT_TRUE(std::filesystem::exists(remoteTextCacheFiles(folders, host, "/bin").content));
}

TEST_F(DiskCopies, FoldersArePrivateAndFilesOwnerOnly) {
    store("/secret", "token=1", "v", scope);
    const auto files = remoteTextCacheFiles(folders, host, "/secret");
    // SetUp creates only the root above this folder, so the mode seen here comes from the code
    // that stored the copy.
    EXPECT_EQ(mode(folders.caches), 0700u);
    EXPECT_EQ(mode(folders.caches / "RemoteTextV2"), 0700u);
    EXPECT_EQ(mode(files.content.parent_path()), 0700u);
    EXPECT_EQ(mode(files.content), 0600u);
    EXPECT_EQ(mode(files.metadata), 0600u);
    const auto downloads = remoteTextDownloadFolder(folders);
    EXPECT_EQ(mode(downloads), 0700u);
    EXPECT_EQ(mode(downloads.parent_path()), 0700u);
    // No side file is left behind.
    std::size_t entries = 0;
    // Two entries are the content and the metadata. A temporary file left over from writing would
    // make three.
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(files.content.parent_path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 2u);
}

// The downloads folder may sit in the shared temporary folder, where another local user can
// make it first: only this user's own folder that no one else may write to is used.
TEST_F(DiskCopies, ADownloadsFolderSomeoneElseCouldWriteIsRefused) {
    // This is the parent of the runtime folder, the level another user could create first.
    const auto made = folders.runtime.parent_path();
    // Turns the refusal into a bool. An exception of another type escapes and fails the test.
    const auto refused = [&] {
        try {
            remoteTextDownloadFolder(folders);
            return false;
        } catch (const std::filesystem::filesystem_error&) {
            return true;
        }
    };
    std::filesystem::create_directories(made.parent_path());
    // The umask can narrow the mode given to mkdir, for example 0777 to 0755 under 022, so chmod
    // sets the exact bits before each probe.
    ASSERT_EQ(::mkdir(made.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(made.c_str(), 0777), 0);
    EXPECT_TRUE(refused()) << "open to everyone";
    ASSERT_EQ(::chmod(made.c_str(), 0770), 0);
    EXPECT_TRUE(refused()) << "open to the group";
    ASSERT_EQ(::chmod(made.c_str(), 0755), 0);
    // Group and others can read but not write, so the folder is accepted, and the same call
    // narrows it to 0700.
    EXPECT_FALSE(refused()) << "readable only";
    EXPECT_EQ(mode(made), 0700u);
    if (::chown(made.c_str(), 65534, 65534) == 0) { // only root may give a folder away
        EXPECT_TRUE(refused()) << "owned by nobody";
    }
    // The path has to be free, or creating the link below would fail.
    std::filesystem::remove_all(made);
    const auto elsewhere = made.parent_path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);
    // The target is this user's own 0700 folder, so the link itself is the only possible ground
    // for refusal.
    std::filesystem::create_directory_symlink(elsewhere, made);
    EXPECT_TRUE(refused()) << "a link to a folder";
}

TEST_F(DiskCopies, HostDeletionRemovesTextsAndPreviewsOfThatHostOnly) {
    const auto other = UUID::random();
    store("/a", "a", "v", scope);
    // The same path gives the same file name under both hosts, so only the host's folder separates
    // the two copies.
    writeRemoteTextContent(folders, other, "/a", "a");
    const auto previews = folders.caches / "RemotePreviews" / host.lowercaseString() / "x";
    std::filesystem::create_directories(previews);
    write(previews / "preview.pdf", "pdf");
    removeHostFileCaches(folders, host);
    EXPECT_FALSE(std::filesystem::exists(folders.caches / "RemoteTextV2" / host.lowercaseString()));
    EXPECT_FALSE(
        std::filesystem::exists(folders.caches / "RemotePreviews" / host.lowercaseString()));
    EXPECT_TRUE(std::filesystem::exists(remoteTextCacheFiles(folders, other, "/a").content));
}

TEST_F(DiskCopies, RemovingADownloadTakesItsCompanions) {
    const auto folder = remoteTextDownloadFolder(folders);
    const auto destination = folder / "d";
    write(destination, "x");
    write(folder / "d.nerim-part", "x");
    write(folder / "d.nerim-part.snapshot", "x");
    write(folder / "e", "x");
    removeRemoteTextDownload(destination);
    removeRemoteTextDownload(folder / "e"); // no companions: nothing to report
    // The folder itself must survive, as is_empty throws for a path that does not exist.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// Pruning by apparent size: the content files are sparse, so 256 MiB costs no disk.
class DiskPruning : public DiskCopies {
protected:
    // The timestamps come last because storing and resizing both change the modification time. The
    // function returns void because ASSERT_EQ needs that.
    void sized(const std::string& path, std::uint64_t size, long stamp) {
        store(path, "x", "v", scope);
        const auto files = remoteTextCacheFiles(folders, host, path);
        std::filesystem::resize_file(files.content, size);
        const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, files.content.c_str(), times, 0), 0);
    }
    // Not the opposite of gone(): a pair with one half left is neither kept nor gone, so a
    // half-removed pair fails either check.
    bool kept(const std::string& path) {
        const auto files = remoteTextCacheFiles(folders, host, path);
        return std::filesystem::exists(files.content) && std::filesystem::exists(files.metadata);
    }
    bool gone(const std::string& path) {
        const auto files = remoteTextCacheFiles(folders, host, path);
        return !std::filesystem::exists(files.content) && !std::filesystem::exists(files.metadata);
    }
};

TEST_F(DiskPruning, ExactlyTheBudgetKeepsEverything) {
    // The two contents alone fill the budget, so both pairs survive only if the bytes of the
    // metadata files are not counted.
    sized("/old", remoteTextDiskBudget / 2, 1000);
    sized("/new", remoteTextDiskBudget / 2, 2000);
    pruneRemoteTextDisk(folders, host);
    EXPECT_TRUE(kept("/old"));
    EXPECT_TRUE(kept("/new"));
}

TEST_F(DiskPruning, OneByteMoreRemovesTheOldestPairOnly) {
    // Created newest first, so creation order cannot pass for age. The sizes add up to the budget
    // plus one byte, and removing "/old" leaves half the budget, so the empty "/middle" stays
    // although it is older than "/new".
    sized("/new", remoteTextDiskBudget / 2, 3000);
    sized("/old", remoteTextDiskBudget / 2 + 1, 1000);
    sized("/middle", 0, 2000);
    const auto folder = remoteTextCacheDirectory(folders, host);
    // Neither a dot file nor metadata without content is treated as a pair, so pruning leaves both
    // alone.
    write(folder / ".hidden.cache", std::string(10, 'h'));
    write(folder / "lone.json", "{}");
    pruneRemoteTextDisk(folders, host);
    EXPECT_TRUE(gone("/old"));
    EXPECT_TRUE(kept("/middle"));
    EXPECT_TRUE(kept("/new"));
    EXPECT_TRUE(std::filesystem::exists(folder / ".hidden.cache"));
    EXPECT_TRUE(std::filesystem::exists(folder / "lone.json"));
}

TEST_F(DiskPruning, ReadingACopyMovesItToTheEndOfTheOrder) {
    // One byte keeps the content decodable; a longer sparse file would hold zero bytes, which the
    // reader rejects.
    sized("/first", 1, 1000); // its content stays "x"
    sized("/second", remoteTextDiskBudget, 2000);
    // The total is one byte over the budget. By the stamps alone "/first" at 1000 would go, but
    // the read makes it newer than "/second" at 2000, so "/second" goes instead.
    ASSERT_TRUE(read("/first", scope));
    pruneRemoteTextDisk(folders, host);
    EXPECT_TRUE(gone("/second"));
    EXPECT_TRUE(kept("/first"));
}

} // namespace
} // namespace nerim::testing
