// The coalesced refresh of a browser's loaded directories: which directories a batch touches,
// the 0.5 s window on the fake clock, cancelling, the reload of every loaded directory, and
// the whole way from a file written into the served folder to its reloaded listing.
#include <fstream>
#include <ostream>

#include "watch_fixture.h"

namespace nerim::testing {
namespace {

using namespace std::chrono_literals;
using test::WatchSupport;

// --- Affected directories ---

struct AffectedCase {
    const char* name;
    std::string root;
    // Only directories in this set can be returned. A change to "/r/q/x" with just "/r" loaded
    // gives an empty result, because its parent "/r/q" is not in the set.
    std::set<std::string> loaded;
    std::vector<NerimRemoteFileChange> changes;
    // When true, the whole loaded set is returned even though `changes` is empty.
    bool rescan;
    // Compared as a vector, so the order counts: shallower directories first, then by name within
    // a depth. That is why "/r/z" stands before "/r/a/b".
    std::vector<std::string> affected;
};

// Cases print as their names.
void PrintTo(const AffectedCase& example, std::ostream* out) {
    *out << example.name;
}

class DirectoriesAffected : public ::testing::TestWithParam<AffectedCase> {};

TEST_P(DirectoriesAffected, FollowTheChangedPaths) {
    const auto& c = GetParam();
    EXPECT_EQ(
        NerimRemoteFileBrowserModel::directoriesAffected(c.root, c.loaded, c.changes, c.rescan),
        c.affected);
}

// Holds both "/r/a/b" and "/r/a/bc" on purpose: a test for "below" that compared bare string
// prefixes, without the slash, would wrongly treat the second as part of the first.
const std::set<std::string> tree = {"/r", "/r/a", "/r/a/b", "/r/a/b/c", "/r/a/bc", "/r/z"};

// In the removal case, "/r/a/b/c/f" alone would reload "/r/a/b/c", but the removal of "/r/a/b"
// later in the same batch drops that directory and "/r/a/b" itself. What remains is "/r/a", the
// parent of the removed path, and "/r/a/bc", the parent of the created "g".
INSTANTIATE_TEST_SUITE_P(
    Batches, DirectoriesAffected,
    ::testing::Values(
        AffectedCase{"RescanTakesEveryLoadedDirectoryParentsFirst",
                     "/r",
                     tree,
                     {},
                     true,
                     {"/r", "/r/a", "/r/z", "/r/a/b", "/r/a/bc", "/r/a/b/c"}},
        AffectedCase{"AChangeOfTheRootTakesEveryLoadedDirectory",
                     "/r",
                     tree,
                     {{"/r/a/x", "modified"}, {"/r", "modified"}},
                     false,
                     {"/r", "/r/a", "/r/z", "/r/a/b", "/r/a/bc", "/r/a/b/c"}},
        AffectedCase{"AModifiedFileReloadsItsParent",
                     "/r",
                     {"/r", "/r/a"},
                     {{"/r/a/x", "modified"}},
                     false,
                     {"/r/a"}},
        AffectedCase{"AChangedLoadedDirectoryReloadsItselfToo",
                     "/r",
                     {"/r", "/r/a", "/r/a/x"},
                     {{"/r/a/x", "modified"}},
                     false,
                     {"/r/a", "/r/a/x"}},
        AffectedCase{"ARemovalDropsWhatLiesBelowIt",
                     "/r",
                     tree,
                     {{"/r/a/b/c/f", "modified"}, {"/r/a/bc/g", "created"}, {"/r/a/b", "removed"}},
                     false,
                     {"/r/a", "/r/a/bc"}},
        AffectedCase{
            "AnUnloadedParentIsNotReloaded", "/r", {"/r"}, {{"/r/q/x", "created"}}, false, {}},
        AffectedCase{"ANameWithoutSlashBelongsToTheDotRoot",
                     ".",
                     {".", "d"},
                     {{"x", "created"}},
                     false,
                     {"."}},
        AffectedCase{"ANameWithoutSlashHasNoParentUnderAnotherRoot",
                     "/r",
                     {"/r", "."},
                     {{"x", "created"}},
                     false,
                     {}},
        AffectedCase{
            "ATopLevelPathBelongsToSlash", "/", {"/", "/x"}, {{"/x", "removed"}}, false, {"/"}},
        AffectedCase{"ATrailingSlashNamesItsOwnFolder",
                     "/r",
                     {"/r", "/r/a"},
                     {{"/r/a/", "modified"}},
                     false,
                     {"/r/a"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The refresh window ---

// A browser of /p with /p, /p/a and /p/b loaded through scripted pages.
class DirectoryRefresh : public WatchFixture {
protected:
    // The pages are scripted before the browser loads them. Tests take their baseline counts after
    // this setup, so these first loads do not enter their comparisons.
    void SetUp() override {
        WatchFixture::SetUp();
        startHost();
        pages->page("/p", "", {folder("/p/a"), folder("/p/b")});
        pages->page("/p/a", "", {entry("/p/a/x")});
        pages->page("/p/b", "", {entry("/p/b/y")});
        makeBrowser("/p");
        loadDirectory("/p");
        loadDirectory("/p/a");
        loadDirectory("/p/b");
    }

    // Queues a batch of one change without a rescan. Nothing is requested yet: the reload comes
    // once the test has moved the clock to the end of the window.
    void change(const std::string& path, const std::string& kind = "modified") {
        read([&] { browser->queueDirectoryRefreshes({{path, kind}}, false, workspace); });
    }
    // Each of the three paths gets an entry, even with a count of zero. Comparing whole maps
    // therefore also catches a reload of a directory that should have been left alone.
    std::map<std::string, std::size_t> requestCounts() {
        return read([this] {
            std::map<std::string, std::size_t> counts;
            for (const auto& path : {"/p", "/p/a", "/p/b"}) {
                counts[path] = pages->requestsFor(path);
            }
            return counts;
        });
    }
    // Waits until the window task is gone and no directory load is running. Both are read in one
    // step, since the end of one alone would not prove that the request counts are final.
    bool idle() {
        return eventually([&] {
            return read([this] {
                return !browser->hasDirectoryRefreshTask() && browser->directoryTaskCount() == 0;
            });
        });
    }
};

// The window runs from the first batch and the second does not extend it: 200 ms plus 299 ms
// leaves the task asleep at 499 ms, and one more millisecond ends it.
TEST_F(DirectoryRefresh, BatchesWithinTheWindowReloadTheirUnionOnce) {
    const auto before = requestCounts();
    change("/p/a/x");
    clock.advance(200ms);
    change("/p/b/y");
    ASSERT_TRUE(waitForSleeper());
    clock.advance(299ms);
    EXPECT_EQ(clock.sleeperCount(), 1u);
    EXPECT_EQ(requestCounts(), before);
    clock.advance(1ms);
    ASSERT_TRUE(idle());
    // "/p" stays at its old count, because only the parents of the two changed files are reloaded.
    auto expected = before;
    ++expected["/p/a"];
    ++expected["/p/b"];
    EXPECT_EQ(requestCounts(), expected);
}

TEST_F(DirectoryRefresh, ABatchDuringAReloadWaitsForItsOwnWindow) {
    // The new listing is in place before the hold, so the reload stays in flight until the test
    // releases it and then delivers the added entry.
    read([this] {
        pages->page("/p/a", "", {entry("/p/a/x"), entry("/p/a/new")});
        pages->hold("/p/a");
    });
    change("/p/a/new", "created");
    ASSERT_TRUE(waitForSleeper());
    clock.advance(500ms);
    ASSERT_TRUE(eventually([&] { return read([this] { return pages->waitingCount(); }) == 1; }));
    // The held request for "/p/a" is already counted here, so the later expectation adds only
    // "/p/b".
    const auto during = requestCounts();
    change("/p/b/y");
    read([this] { pages->release("/p/a"); });
    // The first task re-arms once its reload ended: a new window, from then.
    ASSERT_TRUE(waitForSleeper());
    EXPECT_EQ(childPaths("/p/a"), (std::vector<std::string>{"/p/a/new", "/p/a/x"}));
    // The clock stood still at 500 ms during the reload, so the new window ends at 1000 ms. At 999
    // ms the task must still sleep and "/p/b" must not have been requested.
    clock.advance(499ms);
    EXPECT_EQ(clock.sleeperCount(), 1u);
    EXPECT_EQ(requestCounts(), during);
    clock.advance(1ms);
    ASSERT_TRUE(idle());
    auto expected = during;
    ++expected["/p/b"];
    EXPECT_EQ(requestCounts(), expected);
}

TEST_F(DirectoryRefresh, CancellingWithinTheWindowReloadsNothing) {
    const auto before = requestCounts();
    change("/p/a/x");
    ASSERT_TRUE(waitForSleeper());
    read([this] { browser->cancelDirectoryRefresh(); });
    // Cancelling has to empty the queue as well as stop the task; a path left in it would be
    // reloaded along with the next batch.
    EXPECT_TRUE(read([this] { return browser->queuedDirectoryRefreshes().empty(); }));
    EXPECT_TRUE(clock.waitForNoSleepers());
    // Goes well past the 500 ms window, so a task that survived the cancel would show up in the
    // counts.
    clock.advance(1s);
    EXPECT_TRUE(idle());
    EXPECT_EQ(requestCounts(), before);
    // The browser refreshes again later: the cancel left no stale handle behind.
    change("/p/b/y");
    ASSERT_TRUE(waitForSleeper());
    clock.advance(500ms);
    ASSERT_TRUE(idle());
    EXPECT_EQ(requestCounts().at("/p/b"), before.at("/p/b") + 1);
}

TEST_F(DirectoryRefresh, AReloadWhileLoadingDoesNothing) {
    read([this] { pages->hold("/p"); });
    const auto before = requestCounts();
    auto first = begin([this] { return browser->refreshLoadedDirectories(workspace); });
    ASSERT_TRUE(eventually([&] { return read([this] { return pages->waitingCount(); }) == 1; }));
    // Returns while the first reload is still held at "/p", so the second call neither waits for
    // the first nor fails.
    EXPECT_EQ(run([this] { return browser->refreshLoadedDirectories(workspace); }), "ok");
    read([this] { pages->release("/p"); });
    ASSERT_TRUE(ended(first));
    EXPECT_EQ(*first.result, "ok");
    // One more request per directory comes from the first reload alone; a second pass would make
    // it two.
    auto expected = before;
    for (auto& [path, count] : expected) {
        ++count;
    }
    EXPECT_EQ(requestCounts(), expected);
    EXPECT_FALSE(read([this] { return browser->loading(); }));
}

TEST_F(DirectoryRefresh, OneFailingDirectoryLeavesTheOthersReloaded) {
    read([this] {
        pages->page("/p/b", "", {entry("/p/b/y"), entry("/p/b/z")});
        pages->fail("/p/a", "permission_denied");
    });
    // The failure of one directory does not fail the operation. It is reported through the
    // browser's error message instead.
    EXPECT_EQ(run([this] { return browser->refreshLoadedDirectories(workspace); }), "ok");
    EXPECT_EQ(childPaths("/p/b"), (std::vector<std::string>{"/p/b/y", "/p/b/z"}));
    // The failed directory keeps the children from its earlier load rather than becoming empty.
    EXPECT_EQ(childPaths("/p/a"), std::vector<std::string>{"/p/a/x"});
    EXPECT_TRUE(errorMessage().has_value());
}

// --- End to end ---

// Files written into the served folder: the server's inotify watch reports them, the project
// watch marks the open text, and the pane's refresh reloads the listing once for the burst.
TEST_F(WatchFixture, ABurstOfWritesReloadsTheListingOnce) {
    test::NerimTestServerConfig config;
    config.watchSupport = WatchSupport::recursiveEvents;
    startHost(std::move(config));
    // The folder and the open file exist before the watch starts, so the changes it reports come
    // from the writes below.
    std::filesystem::create_directories(server->fileRoot() / "sub");
    std::ofstream(server->fileRoot() / "sub" / "open.txt") << "before\n";
    makeBrowser("/", {}, {}, false);
    loadDirectory("/");
    loadDirectory("/sub");
    track({"/sub/open.txt"});
    auto pane = std::make_shared<PaneRecord>();
    auto watch = watchProject("/", pane);
    ASSERT_TRUE(server->waitForWatches(1));
    // Both waits must pass before anything is written: changes made before the watch is running
    // could go unreported, and the count of seen paths would then fall short.
    ASSERT_TRUE(eventually([&] { return read([&] { return pane->started; }) == 1; }));
    ASSERT_TRUE(eventually([&] { return !read([this] { return browser->loading(); }); }));
    // Counts only first-page requests for "/sub", those with an empty cursor, so one reload adds
    // one however many pages the folder has.
    const auto listed = [&] {
        std::size_t count = 0;
        for (const auto& frame : server->receivedFrames()) {
            if (frame.message.has_request() && frame.message.request().has_file_list()) {
                const auto& list = frame.message.request().file_list();
                count += list.path() == "/sub" && list.cursor().empty() ? 1 : 0;
            }
        }
        return count;
    };
    const auto listedBefore = listed();
    const auto marked = generations().at("/sub/open.txt");

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // burst begins.
    std::ofstream(server->fileRoot() / "sub" / "open.txt") << "after\n";
    constexpr int burst = 1000;
    for (int i = 0; i < burst; ++i) {
        std::ofstream(server->fileRoot() / "sub" / ("f" + std::to_string(i))) << i;
    }
    // Collects distinct paths, since one file can be reported several times. The target is 1001:
    // the 1000 new files plus "open.txt".
    const auto allSeen = [&] {
        return read([&] {
            std::set<std::string> seen;
            for (const auto& batch : pane->batches) {
                for (const auto& change : batch.changes) {
                    seen.insert(change.path);
                }
            }
            return seen.size() >= burst + 1;
        });
    };
    ASSERT_TRUE(eventually(allSeen, 30s));
    EXPECT_GT(generations().at("/sub/open.txt"), marked);
    EXPECT_TRUE(read([this] { return cache->isInvalidated("/sub/open.txt"); }));
    // The fake clock has not moved since the first change, so the window is still open however
    // long the burst took in real time.
    EXPECT_EQ(listed(), listedBefore); // nothing before the window ends
    clock.advance(500ms);
    ASSERT_TRUE(eventually(
        [&] {
            // A late batch may queue another window; the clock does not reach its end.
            // The reload lists the first page afresh; later pages come with load-more.
            return listed() == listedBefore + 1 &&
                   childPaths("/sub").size() == NerimRemoteFileBrowserModel::pageSize;
        },
        30s));

    // The pane goes away: nothing of it keeps running.
    watch.cancel();
    // A late batch may have opened another window, which would sleep on because the clock no
    // longer moves. The cancel ends that task and clears its queue.
    read([this] { browser->cancelDirectoryRefresh(); });
    EXPECT_TRUE(endedQuietly(watch));
    EXPECT_TRUE(read([this] {
        return !browser->hasDirectoryRefreshTask() && browser->directoryTaskCount() == 0 &&
               browser->queuedDirectoryRefreshes().empty();
    }));
}

} // namespace
} // namespace nerim::testing
