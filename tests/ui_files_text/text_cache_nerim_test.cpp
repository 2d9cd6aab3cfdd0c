#include <string>
#include <vector>

#include <ui/files/text/nerim_remote_text_decoding.h>

#include "text_cache_fixture.h"

namespace nerim::testing {
namespace {

using C = v1::Request;
using Lines = std::vector<std::string>;

class NerimTextCache : public TextCacheFixture {
protected:
    void SetUp() override {
        TextCacheFixture::SetUp();
        startNerimHost();
    }
    std::size_t begins() const { return requestsOf(C::kBeginDownload); }
    std::size_t chunks() const { return requestsOf(C::kReadFileChunk); }
};

// The first load downloads (CR LF cut as line breaks); a held document that nobody
// invalidated is used again without asking the server.
TEST_F(NerimTextCache, HeldDocumentIsReusedWithoutARequest) {
    writeFile(served("notes.txt"), "one\r\ntwo\n");
    load("/notes.txt");
    EXPECT_EQ(lines("/notes.txt"), (Lines{"one", "two", ""}));
    EXPECT_FALSE(isLoading("/notes.txt"));
    EXPECT_EQ(begins(), 1u);
    load("/notes.txt");
    EXPECT_EQ(begins(), 1u);
    EXPECT_EQ(downloadLeftovers(), 0u);
}

// A second load while the first one runs waits for it and asks nothing of its own.
TEST_F(NerimTextCache, SecondLoadJoinsTheRunningOne) {
    writeFile(served("a.txt"), "a");
    auto held = gate(C::kBeginDownload);
    auto first = startLoad("/a.txt");
    ASSERT_TRUE(held->waitEntered());
    EXPECT_TRUE(read([this] { return cache->state("/a.txt")->isLoading(); }));
    auto second = startLoad("/a.txt");
    read([] {});
    EXPECT_FALSE(second->load());
    held->release();
    ASSERT_TRUE(finished(first));
    ASSERT_TRUE(finished(second));
    EXPECT_EQ(begins(), 1u);
    EXPECT_EQ(lines("/a.txt"), (Lines{"a"}));
    EXPECT_FALSE(read([this] { return cache->hasLoad("/a.txt"); }));
}

// A forced load that arrives while a load runs makes that load download once more, although
// the version did not change.
TEST_F(NerimTextCache, ForcedLoadDuringALoadDownloadsAgain) {
    writeFile(served("a.txt"), "a");
    auto held = gate(C::kBeginDownload);
    auto first = startLoad("/a.txt");
    ASSERT_TRUE(held->waitEntered());
    auto forced = startLoad("/a.txt", true);
    read([] {});
    held->release();
    ASSERT_TRUE(finished(first));
    ASSERT_TRUE(finished(forced));
    EXPECT_EQ(begins(), 2u);
    EXPECT_EQ(chunks(), 2u);
    EXPECT_EQ(lines("/a.txt"), (Lines{"a"}));
}

// An invalidation during the download: its text is never shown, no error appears, the
// download's file is removed, and the same load fetches the new text.
TEST_F(NerimTextCache, InvalidationDuringADownloadFetchesAgainSilently) {
    writeFile(served("a.txt"), "old");
    auto held = gate(C::kReadFileChunk);
    auto shown = std::make_shared<std::vector<std::string>>();
    auto observation = read([this, shown] {
        auto state = cache->state("/a.txt");
        return state->documentObservers().observe([shown] { shown->push_back("change"); });
    });
    auto loading = startLoad("/a.txt");
    ASSERT_TRUE(held->waitEntered());
    writeFile(served("a.txt"), "new text");
    const auto before = generation("/a.txt");
    read([this] { cache->invalidatePath("/a.txt"); });
    EXPECT_EQ(generation("/a.txt"), before + 1);
    held->release();
    ASSERT_TRUE(finished(loading));
    EXPECT_EQ(lines("/a.txt"), (Lines{"new text"}));
    EXPECT_EQ(errorMessage("/a.txt"), std::nullopt);
    EXPECT_EQ(begins(), 2u);
    EXPECT_EQ(read([shown] { return shown->size(); }), 1u); // the old text was never installed
    EXPECT_EQ(downloadLeftovers(), 0u);
    read([&] { observation = {}; });
}

// A line over 64 KiB arrives tokenized with its document: painting it tokenizes nothing.
TEST_F(NerimTextCache, VeryLongLinesComeTokenizedWithTheDocument) {
    const std::string line = "int x = 1; " + std::string(70'000, 'a');
    writeFile(served("min.cpp"), "short\n" + line);
    load("/min.cpp");
    const bool precomputed = read([this, line] {
        auto state = cache->state("/min.cpp");
        const auto expected = state->document()->longLineRuns(1, NerimSyntaxLanguage::cpp);
        const auto runs = state->renderedLine(line, 1, NerimSyntaxLanguage::cpp);
        return expected && runs == expected && state->longLineCount() == 0 &&
               runs->front().kind == NerimSyntaxTokenKind::type;
    });
    EXPECT_TRUE(precomputed);
    EXPECT_GT(read([this] { return cache->state("/min.cpp")->document()->memoryBytes(); }),
              line.size());
}

// A file of exactly 5 MiB loads; one byte more shows its size and keeps the text shown.
TEST_F(NerimTextCache, SizeLimitIsFiveMebibytes) {
    writeFile(served("big.txt"), std::string(5'242'880, 'x'));
    load("/big.txt");
    ASSERT_TRUE(lines("/big.txt"));
    EXPECT_EQ(read([this] { return cache->state("/big.txt")->document()->byteCount(); }),
              5'242'880);
    writeFile(served("big.txt"), std::string(5'242'881, 'x'));
    read([this] { cache->invalidatePath("/big.txt"); });
    load("/big.txt");
    EXPECT_EQ(errorMessage("/big.txt"),
              "The file is <5242881>; the read-only viewer opens at most 5 MB");
    EXPECT_EQ(read([this] { return cache->state("/big.txt")->document()->byteCount(); }),
              5'242'880);
}

// Binary content fails with the encoding message, and a file that is missing with the
// server's own description; neither leaves a document or a download behind.
TEST_F(NerimTextCache, FailuresShowTheirMessages) {
    writeFile(served("blob.bin"), std::string("a\0b", 3));
    load("/blob.bin");
    EXPECT_EQ(errorMessage("/blob.bin"),
              "The file is not in a supported text encoding; it may be a binary file");
    EXPECT_EQ(lines("/blob.bin"), std::nullopt);
    load("/missing.txt");
    EXPECT_TRUE(errorMessage("/missing.txt").has_value());
    EXPECT_FALSE(isLoading("/missing.txt"));
    EXPECT_EQ(downloadLeftovers(), 0u);
}

// The disk copy of an earlier run is shown before the server answers; the server's newer
// version then replaces it.
TEST_F(NerimTextCache, DiskCopyIsShownBeforeTheServerAnswers) {
    writeFile(served("a.txt"), "server");
    const auto scope = read([this] { return cache->identityScope(); });
    ASSERT_TRUE(scope);
    writeRemoteTextContent(folders, cache->hostID(), "/a.txt", "from disk");
    writeRemoteTextDiskMetadata(
        folders, cache->hostID(), "/a.txt",
        NerimRemoteTextDocument(decodeRemoteText("from disk").lines, "old", 9, "UTF-8"), scope);
    auto held = gate(C::kBeginDownload);
    auto loading = startLoad("/a.txt");
    ASSERT_TRUE(held->waitEntered());
    EXPECT_EQ(lines("/a.txt"), (Lines{"from disk"}));
    EXPECT_FALSE(isLoading("/a.txt"));
    held->release();
    ASSERT_TRUE(finished(loading));
    EXPECT_EQ(lines("/a.txt"), (Lines{"server"}));
    // The new copy replaced the old one on disk.
    const auto copy = readRemoteTextDiskCopy(folders, cache->hostID(), "/a.txt", scope, {});
    ASSERT_TRUE(copy);
    EXPECT_EQ(std::string(copy->line(0)), "server");
}

// A copy made under another identity is not shown; one of the server's current version spares
// the download.
TEST_F(NerimTextCache, DiskCopyCountsOnlyForItsScopeAndVersion) {
    writeFile(served("a.txt"), "server");
    writeRemoteTextContent(folders, cache->hostID(), "/a.txt", "foreign");
    writeRemoteTextDiskMetadata(
        folders, cache->hostID(), "/a.txt",
        NerimRemoteTextDocument(decodeRemoteText("foreign").lines, "v", 7, "UTF-8"),
        std::string(32, 'f'));
    auto held = gate(C::kBeginDownload);
    auto loading = startLoad("/a.txt");
    ASSERT_TRUE(held->waitEntered());
    EXPECT_EQ(lines("/a.txt"), std::nullopt);
    EXPECT_TRUE(isLoading("/a.txt"));
    held->release();
    ASSERT_TRUE(finished(loading));
    EXPECT_EQ(lines("/a.txt"), (Lines{"server"}));

    writeFile(served("b.txt"), "server");
    const auto snapshot =
        onMain([this] { return workspace->beginRemoteDownload("/b.txt"); }).snapshot;
    const auto scope = read([this] { return cache->identityScope(); });
    writeRemoteTextContent(folders, cache->hostID(), "/b.txt", "kept copy");
    writeRemoteTextDiskMetadata(
        folders, cache->hostID(), "/b.txt",
        NerimRemoteTextDocument(decodeRemoteText("kept copy").lines, snapshot, 9, "UTF-8"), scope);
    const auto chunksBefore = chunks();
    load("/b.txt");
    EXPECT_EQ(lines("/b.txt"), (Lines{"kept copy"}));
    EXPECT_EQ(chunks(), chunksBefore);
}

// A reconnect with the same identity keeps documents and generations.
TEST_F(NerimTextCache, ReconnectUnderTheSameIdentityKeepsEverything) {
    writeFile(served("a.txt"), "a");
    load("/a.txt");
    const auto scope = read([this] { return cache->identityScope(); });
    const auto before = generation("/a.txt");
    onMain([this] { return workspace->disconnect(); });
    connectWorkspace();
    EXPECT_EQ(read([this] { return cache->identityScope(); }), scope);
    EXPECT_EQ(lines("/a.txt"), (Lines{"a"}));
    EXPECT_EQ(generation("/a.txt"), before);
}

// Another key, user, port, host or protocol clears each document and error, raises each
// generation and cancels the loads; the cancelled state stops loading.
TEST_F(NerimTextCache, AnotherIdentityClearsEverything) {
    writeFile(served("a.txt"), "a");
    load("/a.txt");
    const auto host = workspace->host();
    const auto key = identity.authorizedKey();
    struct Change {
        const char* name;
        NerimHostProfile host;
        std::string key;
    };
    std::vector<Change> changes;
    changes.push_back({"key", host, key + "x"});
    auto user = host;
    user.username += "x";
    changes.push_back({"user", user, key});
    auto port = host;
    port.port = static_cast<std::uint16_t>(port.port + 1);
    changes.push_back({"port", port, key});
    auto address = host;
    address.host = "localhost";
    changes.push_back({"host", address, key});
    auto protocol = host;
    protocol.connectionProtocol = NerimHostProtocol::ssh;
    changes.push_back({"protocol", protocol, key});
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        read([&] { cache->updateIdentityScope(host, key); });
        load("/a.txt");
        ASSERT_TRUE(lines("/a.txt"));
        const auto before = generation("/a.txt");
        read([&] { cache->updateIdentityScope(change.host, change.key); });
        EXPECT_EQ(lines("/a.txt"), std::nullopt);
        EXPECT_EQ(generation("/a.txt"), before + 1);
        EXPECT_TRUE(read([this] { return cache->isInvalidated("/a.txt"); }));
    }

    read([&] { cache->updateIdentityScope(host, key); });
    auto held = gate(C::kBeginDownload);
    auto loading = startLoad("/a.txt");
    ASSERT_TRUE(held->waitEntered());
    read([&] { cache->updateIdentityScope(host, key + "y"); });
    EXPECT_FALSE(read([this] { return cache->hasLoad("/a.txt"); }));
    held->release();
    ASSERT_TRUE(finished(loading));
    EXPECT_TRUE(eventually([&] { return !isLoading("/a.txt"); }));
    EXPECT_EQ(lines("/a.txt"), std::nullopt);
    EXPECT_EQ(errorMessage("/a.txt"), std::nullopt);
}

} // namespace
} // namespace nerim::testing
