/*
 * Checks how the text cache accounts for memory, pins, rendered lines and invalidation, with
 * documents installed by hand instead of downloaded. The fixture gives each test a new cache, and
 * its helpers reduce an install to a short word and a path to held or not held. Documents only
 * claim their byte counts, so tests reach the 32 MiB budget with one-character texts. Within a
 * test the order of calls matters, since age, pin counts and generations build up from one step to
 * the next.
 */
#include <map>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include <ui/files/text/nerim_remote_text_cache.h>
#include <ui/files/text/nerim_remote_text_decoding.h>

#include "text_folder_fixture.h"

namespace nerim::testing {
namespace {

// Signed 64-bit, like the byte count a document takes, so the products below need no conversion.
constexpr std::int64_t mebibyte = 1'048'576;

// The cache's bookkeeping without a connection: every call here is synchronous, so the main
// executor is never run.
class TextCacheBookkeeping : public TextFolderFixture {
protected:
    void SetUp() override {
        TextFolderFixture::SetUp();
        cache = NerimRemoteTextCache::make(UUID::random(),
                                           {io.get_executor(),
                                            std::make_shared<BlockingPool>(ThreadCount{1}),
                                            nullptr,
                                            {},
                                            folders});
    }
    // A document of one line that counts `bytes` against the budget.
    static NerimRemoteTextDocument sized(std::int64_t bytes, std::string text = "x") {
        // The claimed count need not match the text: sized(16 * mebibyte) still holds the single
        // line "x". The version is fixed to "v", so two calls with the same arguments give equal
        // documents.
        return NerimRemoteTextDocument(decodeRemoteText(text).lines, "v", bytes, "UTF-8");
    }
    // Turns the outcome into a word that EXPECT_EQ can print. Exceptions of another type are not
    // caught here and fail the test.
    std::string installError(NerimRemoteTextDocument document, const std::string& path) {
        try {
            cache->install(std::move(document), path);
        } catch (const NerimRemoteTextCacheError& error) {
            return error.kind() == NerimRemoteTextCacheErrorKind::memoryCapacity ? "memory"
                                                                                 : "other";
        }
        return "ok";
    }
    // Goes through state(), which also serves paths that have no document yet, so tests that ask
    // whether a state exists use hasState() instead.
    bool holds(const std::string& path) { return cache->state(path)->document().has_value(); }

    // Declared before the cache, so it is destroyed after it: the cache was given this context's
    // executor.
    asio::io_context io;
    std::shared_ptr<NerimRemoteTextCache> cache;
};

// Pinned documents cannot be released to make room. With 16 + 8 MiB held, 8 MiB + 1 byte would
// pass 32 MiB by one byte and is refused, while 8 MiB lands exactly on the limit and is accepted.
TEST_F(TextCacheBookkeeping, PinnedDocumentsMayFillTheBudgetExactly) {
    cache->pin("/a");
    cache->pin("/b");
    EXPECT_EQ(installError(sized(16 * mebibyte), "/a"), "ok");
    EXPECT_EQ(installError(sized(8 * mebibyte), "/b"), "ok");
    cache->pin("/c");
    EXPECT_EQ(installError(sized(8 * mebibyte + 1), "/c"), "memory");
    EXPECT_FALSE(holds("/c"));
    EXPECT_EQ(installError(sized(8 * mebibyte), "/c"), "ok");
    // A path's own document does not count against its replacement.
    EXPECT_EQ(installError(sized(8 * mebibyte, "y"), "/c"), "ok");
}

// Releasing goes from the oldest install onwards, skips pinned paths and stops as soon as the
// total fits, so one release is enough here and /middle survives.
TEST_F(TextCacheBookkeeping, ReleasesTheOldestIdleUnpinnedDocuments) {
    cache->pin("/pinned");
    EXPECT_EQ(installError(sized(10 * mebibyte), "/pinned"), "ok"); // oldest, but pinned
    EXPECT_EQ(installError(sized(10 * mebibyte), "/old"), "ok");
    EXPECT_EQ(installError(sized(10 * mebibyte), "/middle"), "ok");
    EXPECT_EQ(installError(sized(1 * mebibyte), "/recent"), "ok");
    EXPECT_EQ(installError(sized(10 * mebibyte), "/new"), "ok"); // 41 mebibyte held
    EXPECT_TRUE(holds("/pinned"));
    EXPECT_FALSE(holds("/old"));
    EXPECT_TRUE(holds("/middle")); // 31 mebibyte once /old went
    EXPECT_TRUE(holds("/recent"));
    EXPECT_TRUE(holds("/new"));
}

TEST_F(TextCacheBookkeeping, EqualDocumentKeepsRenderedLinesAndNewVersionToo) {
    cache->install(sized(1, "let x"), "/a.swift");
    auto state = cache->state("/a.swift");
    state->renderedLine("let x", 0, NerimSyntaxLanguage::swift);
    cache->install(sized(1, "let x"), "/a.swift");
    EXPECT_EQ(state->renderedLineCount(), 1u);
    // Only the version differs from the held document. The state must take over the new document,
    // yet the rendered line stays valid because the text is the same.
    cache->install(NerimRemoteTextDocument(decodeRemoteText("let x").lines, "v2", 1, "UTF-8"),
                   "/a.swift");
    EXPECT_EQ(state->document()->version(), "v2");
    EXPECT_EQ(state->renderedLineCount(), 1u);
    // Changed text under the same index would otherwise be painted with the runs of "let x".
    cache->install(sized(1, "let y"), "/a.swift");
    EXPECT_EQ(state->renderedLineCount(), 0u);
}

TEST_F(TextCacheBookkeeping, RenderedLinesAreCachedWithinTheirLimits) {
    auto state = cache->state("/a.c");
    for (std::size_t i = 0; i < 256; ++i) {
        state->renderedLine("int x;", i, NerimSyntaxLanguage::c);
    }
    EXPECT_EQ(state->renderedLineCount(), 256u);
    const auto first = state->renderedLine("int x;", 0, NerimSyntaxLanguage::c);
    // The lookup goes by line index and does not compare the text, which is why changed lines have
    // to empty this cache on install.
    EXPECT_EQ(state->renderedLine("ignored: cached by index", 0, NerimSyntaxLanguage::c), first);
    // Index 256 is the 257th short line. The full cache is dropped as a whole rather than entry by
    // entry, leaving a count of 1.
    state->renderedLine("int y;", 256, NerimSyntaxLanguage::c);
    EXPECT_EQ(state->renderedLineCount(), 1u); // emptied before the new line was stored

    // A long line is tokenized once and kept apart from the short lines.
    const std::string line(8'193, 'a');
    // At 8,193 characters the line counts as long, so the short-line count stays at 1 while the
    // long-line count becomes 1.
    const auto runs = state->renderedLine(line, 9, NerimSyntaxLanguage::c);
    EXPECT_EQ(state->renderedLine(line, 9, NerimSyntaxLanguage::c), runs);
    EXPECT_EQ(state->renderedLineCount(), 1u);
    EXPECT_EQ(state->longLineCount(), 1u);
    EXPECT_GT(state->renderedMemoryBytes(), 0u);
}

TEST_F(TextCacheBookkeeping, PinsCount) {
    cache->pin("/a");
    cache->pin("/a");
    cache->unpin("/a");
    EXPECT_TRUE(cache->isPinned("/a"));
    cache->unpin("/a");
    EXPECT_FALSE(cache->isPinned("/a"));
    // Unpinning a path without a pin must be harmless.
    cache->unpin("/never");
    EXPECT_FALSE(cache->isPinned("/never"));
}

TEST_F(TextCacheBookkeeping, DescendantsAreMatchedByComponents) {
    // Asking for a state registers the path, which gives the invalidation below something to mark.
    for (const char* path : {"/a", "/a/b", "/ab", "a/b", "rel", "/x"}) {
        cache->state(path);
    }
    // The directory itself is marked along with what lies below it. "/ab" shares only leading
    // characters with "/a", and "a/b" is relative, so both stay untouched.
    cache->invalidateDescendants("/a");
    for (const char* path : {"/a", "/a/b"}) {
        EXPECT_TRUE(cache->isInvalidated(path)) << path;
    }
    for (const char* path : {"/ab", "a/b", "rel"}) {
        EXPECT_FALSE(cache->isInvalidated(path)) << path;
    }
    // "." stands for the root of relative paths and does not reach absolute ones such as "/x".
    cache->invalidateDescendants(".");
    EXPECT_TRUE(cache->isInvalidated("a/b"));
    EXPECT_TRUE(cache->isInvalidated("rel"));
    EXPECT_FALSE(cache->isInvalidated("/x"));

    const auto before = cache->state("/x")->generation();
    // A duplicate in one call raises the generation once, and an unknown path does not gain a
    // state.
    cache->invalidatePaths({"/x", "/x", "/unknown"});
    EXPECT_EQ(cache->state("/x")->generation(), before + 1);
    EXPECT_FALSE(cache->hasState("/unknown"));
}

// The one-pass form marks what one call per directory marks, each path once.
TEST_F(TextCacheBookkeeping, DescendantsOfManyDirectoriesMatchOneCallEach) {
    const std::vector<std::string> held = {"/a",  "/a/b", "/a/b/c", "/ab", "/a/./b/d", "a/b",
                                           "rel", "/x",   "/x/y",   "/",   "/../up",   "./q"};
    // Trailing slashes, "." and ".." are included because both forms must treat such spellings
    // alike; the test demands agreement, not a particular result. The empty batch must mark
    // nothing.
    const std::vector<std::vector<std::string>> batches = {
        {"/a"}, {"/a/b", "/x"}, {"."}, {"/"}, {"/a/", "/ab/c"}, {"/a/x/../b"}, {"a", "/../z"}, {}};
    for (const auto& directories : batches) {
        // Each run starts from a new cache, so generations are counted from 0 and the two runs
        // cannot affect each other.
        const auto marked = [&](bool onePass) {
            auto fresh = NerimRemoteTextCache::make(
                UUID::random(), {io.get_executor(), nullptr, nullptr, {}, folders});
            for (const auto& path : held) {
                fresh->state(path);
            }
            if (onePass) {
                fresh->invalidateDescendantsOfEach(directories);
            } else {
                for (const auto& directory : directories) {
                    fresh->invalidateDescendants(directory);
                }
            }
            std::map<std::string, std::uint64_t> generations;
            for (const auto& path : held) {
                // Unmarked paths are left out, so comparing the maps checks both which paths were
                // marked and how often.
                if (fresh->isInvalidated(path)) {
                    generations[path] = fresh->state(path)->generation();
                }
            }
            return generations;
        };
        const auto onePass = marked(true);
        auto eachOnce = marked(false);
        // Separate calls with overlapping directories could raise a path several times, so their
        // counts are levelled to 1. The one-pass map is left as it is and must therefore show
        // exactly one raise for each marked path.
        for (auto& [path, generation] : eachOnce) {
            generation = 1;
        }
        EXPECT_EQ(onePass, eachOnce) << ::testing::PrintToString(directories);
    }
}

TEST_F(TextCacheBookkeeping, DiscardKeepsOnlyTheGivenPaths) {
    cache->install(sized(1), "/keep");
    cache->install(sized(1), "/drop");
    cache->pin("/drop");
    cache->invalidatePath("/drop");
    const auto kept = cache->state("/keep");
    // Discarding overrides a pin and also forgets the pin and the invalidation mark, so a path
    // used again later starts afresh. The kept path retains the very same state.
    cache->discardStates({"/keep"});
    EXPECT_FALSE(cache->hasState("/drop"));
    EXPECT_FALSE(cache->isPinned("/drop"));
    EXPECT_FALSE(cache->isInvalidated("/drop"));
    EXPECT_EQ(cache->state("/keep"), kept);
    cache->discardStates({});
    EXPECT_FALSE(cache->hasState("/keep"));
}

} // namespace
} // namespace nerim::testing
