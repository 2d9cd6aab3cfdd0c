#include "browser_fixture.h"

namespace nerim::testing {
namespace {

using Model = NerimRemoteFileBrowserModel;
using ScriptedBrowser = BrowserFixture;

std::vector<NerimRemoteFile> numbered(const std::string& directory, int from, int to) {
    std::vector<NerimRemoteFile> entries;
    for (int i = from; i < to; ++i) {
        entries.push_back(entry(directory + "/f" + std::to_string(100000 + i)));
    }
    return entries;
}

// A directory of `total` entries served 500 at a time; the cursor is the offset.
void serveNumbered(ScriptedPages& pages, const std::string& directory, int total) {
    for (int offset = 0; offset < total; offset += 500) {
        const int end = std::min(total, offset + 500);
        pages.page(directory, offset == 0 ? "" : std::to_string(offset),
                   numbered(directory, offset, end), end < total ? std::to_string(end) : "");
    }
}

struct Row {
    std::string id;
    int depth;
    friend bool operator==(const Row&, const Row&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Row& row) {
        return out << row.id << "@" << row.depth;
    }
};

std::vector<Row> rows(const Model& model) {
    std::vector<Model::TreeItem> items;
    model.appendTreeItems(model.rootPath(), 0, items);
    std::vector<Row> out;
    for (const auto& item : items) {
        const auto id = item.id();
        out.push_back(
            {(id.kind == Model::TreeItem::Kind::loadMore ? "more:" : "") + id.path, item.depth});
    }
    return out;
}

// Expanded and listed folders nest below their row, a folder with more pages ends in its
// load-more row, and a link stays collapsed whatever the expanded set says.
TEST_F(ScriptedBrowser, TreeRowsNestExpandedFoldersAndEndInLoadMore) {
    auto link = entry("/r/l", NerimRemoteFileKind::symbolicLink);
    pages->page("/r", "", {folder("/r/a"), entry("/r/b"), link});
    pages->page("/r/a", "", {entry("/r/a/y"), entry("/r/a/x")}, "page2");
    pages->page("/r/l", "", {entry("/r/l/inside")});
    makeBrowser("/r", {"/r/a", "/r/l"});
    EXPECT_EQ(run([this] { return browser->loadTree(workspace); }), "ok");
    EXPECT_EQ(read([this] { return rows(*browser); }), (std::vector<Row>{{"/r/a", 0},
                                                                         {"/r/a/x", 1},
                                                                         {"/r/a/y", 1},
                                                                         {"more:/r/a", 1},
                                                                         {"/r/b", 0},
                                                                         {"/r/l", 0}}));
    // The link was listed (every expanded directory is) but shows no rows.
    EXPECT_EQ(childPaths("/r/l"), (std::vector<std::string>{"/r/l/inside"}));
    // Collapsing hides the rows and keeps the listing.
    EXPECT_EQ(run([this] { return browser->toggleDirectory(folder("/r/a"), workspace); }), "ok");
    EXPECT_EQ(read([this] { return rows(*browser); }),
              (std::vector<Row>{{"/r/a", 0}, {"/r/b", 0}, {"/r/l", 0}}));
    EXPECT_EQ(childPaths("/r/a").size(), 2u);
    read([this] {
        EXPECT_EQ(expansionReports.back(), (std::set<std::string>{"/r/l"}));
        EXPECT_EQ(browser->currentLocation().path, "/r/a");
    });
}

// Parents first (depth order, not the set's byte order); a failure stops the rest and shows.
TEST_F(ScriptedBrowser, LoadTreeGoesParentsFirstAndStopsAtAFailure) {
    pages->page("/r", "", {folder("/r/a"), folder("/r/c")});
    makeBrowser("/r", {"/r/a/b", "/r/a", "/r/c", "/r"});
    EXPECT_EQ(run([this] { return browser->loadTree(workspace); }), "ok");
    read([this] {
        std::vector<std::string> order;
        for (const auto& request : pages->requests()) {
            order.push_back(request.path);
        }
        EXPECT_EQ(order, (std::vector<std::string>{"/r", "/r/a", "/r/c", "/r/a/b"}));
    });

    pages = std::make_shared<ScriptedPages>();
    pages->page("/r", "", {folder("/r/a"), folder("/r/c")});
    pages->fail("/r/a", "denied");
    makeBrowser("/r", {"/r/a/b", "/r/a", "/r/c"});
    EXPECT_EQ(run([this] { return browser->loadTree(workspace); }), "ok");
    read([this] {
        EXPECT_EQ(pages->requests().size(), 2u);
        EXPECT_EQ(browser->errorMessage(),
                  "The server returned an error: denied: scripted failure");
        EXPECT_TRUE(browser->loadingDirectories().empty());
    });
}

// A refresh publishes the listing of the directory that is current when its load ends.
TEST_F(ScriptedBrowser, RefreshPublishesTheDirectoryCurrentWhenItEnds) {
    pages->page("/r", "", {folder("/r/a")});
    pages->page("/r/a", "", {entry("/r/a/x")});
    makeBrowser("/r");
    EXPECT_EQ(run([this] { return load("/r/a"); }), "ok");
    read([this] { pages->hold("/r"); });
    auto refresh = begin([this] { return browser->refresh(workspace, false); });
    ASSERT_TRUE(eventually([&] { return read([&] { return pages->waitingCount() == 1; }); }));
    read([this] {
        EXPECT_TRUE(browser->showsInitialLoading());
        browser->showDirectory("/r/a", "a");
        pages->release("/r");
    });
    ASSERT_TRUE(ended(refresh));
    EXPECT_EQ(*refresh.result, "ok");
    read([this] {
        ASSERT_EQ(browser->files().size(), 1u);
        EXPECT_EQ(browser->files().front().path, "/r/a/x");
        EXPECT_FALSE(browser->loading());
        EXPECT_EQ(directoryChanges, (std::vector<std::string>{"/r/a"}));
    });
}

// Two loads of one directory share one request and both end after it.
TEST_F(ScriptedBrowser, TwoLoadsShareOneRequest) {
    pages->page("/r", "", {entry("/r/x")});
    makeBrowser("/r");
    read([this] { pages->hold("/r"); });
    auto first = begin([this] { return load("/r"); });
    auto second = begin([this] { return load("/r"); });
    ASSERT_TRUE(eventually([&] { return read([&] { return pages->waitingCount() == 1; }); }));
    read([this] {
        EXPECT_EQ(browser->loadingDirectories(), (std::set<std::string>{"/r"}));
        pages->release("/r");
    });
    ASSERT_TRUE(ended(first));
    ASSERT_TRUE(ended(second));
    EXPECT_EQ(*first.result, "ok");
    EXPECT_EQ(*second.result, "ok");
    read([this] {
        EXPECT_EQ(pages->requests().size(), 1u);
        EXPECT_TRUE(browser->loadingDirectories().empty());
        EXPECT_EQ(browser->directoryTaskCount(), 0u);
    });
}

// Each run of the listing, scripted as pages and judged by what it requested and published.
struct PagingCase {
    const char* name;
    std::function<void(ScriptedPages&)> script;
    // Loads before the one under test (each without refresh).
    int loadsBefore;
    bool refresh;
    std::string outcome;
    std::size_t requests; // of the load under test
    std::size_t children;
    std::optional<std::string> cursor;
};

// Cases print as their names.
void PrintTo(const PagingCase& example, std::ostream* out) {
    *out << example.name;
}

class Paging : public BrowserFixture, public ::testing::WithParamInterface<PagingCase> {};

TEST_P(Paging, RequestsAndPublishesAsScripted) {
    const auto& example = GetParam();
    example.script(*pages);
    makeBrowser("/r");
    for (int i = 0; i < example.loadsBefore; ++i) {
        ASSERT_EQ(run([this] { return load("/r"); }), "ok");
    }
    const auto before = read([this] { return pages->requests().size(); });
    const auto listing = childPaths("/r");
    EXPECT_EQ(run([&] { return load("/r", example.refresh); }), example.outcome);
    read([&] {
        EXPECT_EQ(pages->requests().size() - before, example.requests);
        EXPECT_TRUE(browser->loadingDirectories().empty());
        EXPECT_EQ(browser->directoryTaskCount(), 0u);
    });
    if (example.outcome != "ok") {
        EXPECT_EQ(childPaths("/r"), listing); // nothing of a failed run is published
    }
    EXPECT_EQ(childPaths("/r").size(), example.children);
    EXPECT_EQ(cursorOf("/r"), example.cursor);
}

const PagingCase pagingCases[] = {
    {"FirstLoadAsksOnePage", [](auto& p) { serveNumbered(p, "/r", 1'200); }, 0, false, "ok", 1, 500,
     "500"},
    {"LoadMoreContinuesAfterTheCursor", [](auto& p) { serveNumbered(p, "/r", 1'200); }, 1, false,
     "ok", 1, 1'000, "1000"},
    {"CompleteListingAsksNothing", [](auto& p) { serveNumbered(p, "/r", 300); }, 1, false, "ok", 0,
     300, ""},
    {"RefreshOf1200With1000LoadedAsksTwoPages", [](auto& p) { serveNumbered(p, "/r", 1'200); }, 2,
     true, "ok", 2, 1'000, "1000"},
    {"DuplicatesAcrossPagesKeptOnce",
     [](auto& p) {
         p.page("/r", "", {entry("/r/x"), entry("/r/y"), entry("/r/x")}, "c");
         p.page("/r", "c", {entry("/r/y"), entry("/r/z")});
     },
     1, false, "ok", 1, 3, ""},
    {"RefreshWithNothingCachedStopsAtOneEntry",
     [](auto& p) {
         p.page("/r", "", {}, "c1");
         p.page("/r", "c1", {entry("/r/x")}, "c2");
         p.page("/r", "c2", {entry("/r/y")});
     },
     0, true, "ok", 2, 1, "c2"},
    {"RepeatedCursorRefused",
     [](auto& p) {
         p.page("/r", "", {}, "c");
         p.page("/r", "c", {}, "c");
     },
     0, true, "cache:repeatedCursor", 2, 0, std::nullopt},
    {"The41stPageRefused",
     [](auto& p) {
         p.page("/r", "", {}, "c1");
         for (int i = 1; i <= 45; ++i) {
             p.page("/r", "c" + std::to_string(i), {}, "c" + std::to_string(i + 1));
         }
     },
     0, true, "cache:capacity", 41, 0, std::nullopt},
    {"The40thPageStillPublishes",
     [](auto& p) {
         p.page("/r", "", {}, "c1");
         for (int i = 1; i < 39; ++i) {
             p.page("/r", "c" + std::to_string(i), {}, "c" + std::to_string(i + 1));
         }
         p.page("/r", "c39", {entry("/r/x")});
     },
     0, true, "ok", 40, 1, ""},
    {"Over20000EntriesRefused", [](auto& p) { p.page("/r", "", numbered("/r", 0, 20'001)); }, 0,
     false, "cache:capacity", 1, 0, std::nullopt},
    {"Exactly20000EntriesKept", [](auto& p) { p.page("/r", "", numbered("/r", 0, 20'000)); }, 0,
     false, "ok", 1, 20'000, ""},
};

INSTANTIATE_TEST_SUITE_P(Runs, Paging, ::testing::ValuesIn(pagingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A load that goes past the budget publishes nothing: children, cursor and count stay.
TEST_F(ScriptedBrowser, BudgetRefusalKeepsTheOldListing) {
    pages->page("/r", "", {entry("/r/a"), entry("/r/b")}, "c");
    pages->page("/r", "c", numbered("/r", 0, 20));
    makeBrowser("/r");
    ASSERT_EQ(run([this] { return load("/r"); }), "ok");
    read([this] { budget->reserve(UUID::random(), "/elsewhere", 19'990); });
    EXPECT_EQ(run([this] { return load("/r"); }), "cache:capacity");
    EXPECT_EQ(childPaths("/r"), (std::vector<std::string>{"/r/a", "/r/b"}));
    EXPECT_EQ(cursorOf("/r"), "c");
    EXPECT_EQ(budgetCount("/r"), 2);
    // The browser shows the refusal through the action that loaded.
    EXPECT_EQ(run([this] { return browser->loadNextPage("/r", workspace); }), "ok");
    // In the fixture's English.
    EXPECT_EQ(errorMessage(),
              "The directory cache is full. Close projects you no longer use and try again.");
}

// A sort past the pool threshold gives the same order as one on the main thread.
TEST_F(ScriptedBrowser, LargePagesSortOnThePoolInTreeOrder) {
    auto entries = numbered("/r", 0, 3'000);
    std::reverse(entries.begin(), entries.end());
    entries.push_back(folder("/r/zz"));
    pages->page("/r", "", entries);
    makeBrowser("/r");
    ASSERT_EQ(run([this] { return load("/r"); }), "ok");
    const auto paths = childPaths("/r");
    ASSERT_EQ(paths.size(), 3'001u);
    EXPECT_EQ(paths.front(), "/r/zz");
    EXPECT_TRUE(std::is_sorted(paths.begin() + 1, paths.end()));
}

// A refresh of /r without /r/a drops everything at or below /r/a, once; /r/ab stays.
TEST_F(ScriptedBrowser, VanishedFolderIsPrunedWithEverythingBelowIt) {
    pages->page("/r", "", {folder("/r/a"), folder("/r/ab")});
    pages->page("/r/a", "", {folder("/r/a/x")});
    pages->page("/r/a/x", "", {entry("/r/a/x/1")}, "more");
    pages->page("/r/ab", "", {entry("/r/ab/1")});
    makeBrowser("/r", {"/r/a", "/r/a/x", "/r/ab"});
    ASSERT_EQ(run([this] { return browser->loadTree(workspace); }), "ok");
    // A load-more of /r/a/x in flight, and a queued refresh of it.
    read([this] {
        pages->hold("/r/a/x");
        browser->queuedDirectoryRefreshes().insert("/r/a/x");
    });
    auto loadMore = begin([this] { return load("/r/a/x"); });
    ASSERT_TRUE(eventually([&] { return read([&] { return pages->waitingCount() == 1; }); }));

    read([this] { pages->page("/r", "", {folder("/r/ab")}); });
    const auto reportsBefore = read([this] { return expansionReports.size(); });
    EXPECT_EQ(run([this] { return load("/r", true); }), "ok");
    ASSERT_TRUE(ended(loadMore));
    EXPECT_EQ(*loadMore.result, "cancelled");
    read([&] {
        std::vector<std::string> listed;
        for (const auto& [path, children] : browser->childrenByDirectory()) {
            listed.push_back(path);
        }
        EXPECT_EQ(listed, (std::vector<std::string>{"/r", "/r/ab"}));
        EXPECT_FALSE(browser->nextCursorByDirectory().contains("/r/a/x"));
        EXPECT_TRUE(browser->loadingDirectories().empty());
        EXPECT_FALSE(browser->hasDirectoryTask("/r/a/x"));
        EXPECT_TRUE(browser->queuedDirectoryRefreshes().empty());
        EXPECT_EQ(browser->expandedDirectories(), (std::set<std::string>{"/r/ab"}));
        ASSERT_EQ(expansionReports.size(), reportsBefore + 1);
        EXPECT_EQ(expansionReports.back(), (std::set<std::string>{"/r/ab"}));
        pages->release("/r/a/x");
    });
    EXPECT_EQ(budgetCount("/r/a"), std::nullopt);
    EXPECT_EQ(budgetCount("/r/a/x"), std::nullopt);
    EXPECT_EQ(budgetCount("/r/ab"), 1);
    EXPECT_EQ(budgetCount("/r"), 1);
}

// A refresh asked while a load runs is folded into it: the task starts again from the first
// page after its publication, and the joined caller returns after that second run.
TEST_F(ScriptedBrowser, RefreshDuringALoadRestartsTheSameTask) {
    pages->page("/r", "", {entry("/r/old")});
    makeBrowser("/r");
    read([this] { pages->hold("/r"); });
    auto first = begin([this] { return load("/r"); });
    ASSERT_TRUE(eventually([&] { return read([&] { return pages->waitingCount() == 1; }); }));
    auto refresh = begin([this] { return load("/r", true); });
    ASSERT_TRUE(eventually(
        [&] { return read([&] { return browser->pendingDirectoryRefreshes().contains("/r"); }); }));
    read([this] {
        pages->page("/r", "", {entry("/r/new")});
        pages->release("/r");
    });
    ASSERT_TRUE(ended(first));
    ASSERT_TRUE(ended(refresh));
    EXPECT_EQ(*first.result, "ok");
    EXPECT_EQ(*refresh.result, "ok");
    EXPECT_EQ(read([this] { return pages->requests().size(); }), 2u);
    EXPECT_EQ(childPaths("/r"), (std::vector<std::string>{"/r/new"}));
}

// Retiring with a load in flight: the caller gets the cancellation, the late page is never
// published, the budget forgets the browser and later loads start nothing.
TEST_F(ScriptedBrowser, RetireDropsLoadsInFlightAndFreesTheBudget) {
    pages->page("/r", "", {folder("/r/a")});
    pages->page("/r/a", "", {entry("/r/a/x")});
    makeBrowser("/r");
    ASSERT_EQ(run([this] { return load("/r"); }), "ok");
    read([this] { pages->hold("/r/a"); });
    auto inFlight = begin([this] { return load("/r/a"); });
    ASSERT_TRUE(eventually([&] { return read([&] { return pages->waitingCount() == 1; }); }));
    read([this] {
        browser->retire();
        EXPECT_FALSE(budget->counts().contains(browser->cacheID()));
        pages->release("/r/a");
    });
    ASSERT_TRUE(ended(inFlight));
    EXPECT_EQ(*inFlight.result, "cancelled");
    EXPECT_EQ(childPaths("/r/a"), std::vector<std::string>{});
    EXPECT_EQ(childPaths("/r"), (std::vector<std::string>{"/r/a"})); // stays visible
    EXPECT_EQ(run([this] { return load("/r/a"); }), "cancelled");
    EXPECT_EQ(read([this] { return pages->requests().size(); }), 2u);
    read([this] { EXPECT_FALSE(budget->counts().contains(browser->cacheID())); });
}

// Each published field tells its own signal, only when its value changes.
TEST_F(ScriptedBrowser, SignalsFireOncePerChangeOfTheirField) {
    pages->page("/r", "", {entry("/r/x")});
    makeBrowser("/r");
    auto counts = std::make_shared<std::map<std::string, int>>();
    auto subscriptions = read([&] {
        std::vector<NerimObservers::Subscription> held;
        auto& changes = browser->changes();
        const std::pair<const char*, NerimChangeSignal*> table[] = {
            {"children", &changes.childrenByDirectory},
            {"cursors", &changes.nextCursorByDirectory},
            {"loadingDirectories", &changes.loadingDirectories},
            {"files", &changes.files},
            {"loading", &changes.loading},
            {"errorMessage", &changes.errorMessage}};
        for (const auto& [name, signal] : table) {
            held.push_back(
                signal->connect([counts, key = std::string(name)] { ++(*counts)[key]; }));
        }
        return std::make_shared<std::vector<NerimObservers::Subscription>>(std::move(held));
    });
    EXPECT_EQ(run([this] { return browser->refresh(workspace, false); }), "ok");
    EXPECT_EQ(run([this] { return browser->refresh(workspace, true); }), "ok");
    read([&] {
        EXPECT_EQ((*counts)["children"], 1); // the second listing was the same
        EXPECT_EQ((*counts)["cursors"], 1);
        EXPECT_EQ((*counts)["loadingDirectories"], 4); // on and off, twice
        EXPECT_EQ((*counts)["files"], 1);
        EXPECT_EQ((*counts)["loading"], 4);
        EXPECT_EQ((*counts)["errorMessage"], 0);
        subscriptions.reset();
    });
}

// The breadcrumb: goTo keeps the list up to a known location and always tells; goUp at the
// root and goTo of an unknown location change nothing and tell nothing.
TEST_F(ScriptedBrowser, BreadcrumbMovesTellTheDirectory) {
    makeBrowser("/r", {}, "/r/a/b");
    read([this] {
        ASSERT_EQ(browser->locations().size(), 3u);
        EXPECT_EQ(browser->locations().front(), (Model::Location{"Project", "/r"}));
        browser->goTo({"other", "/r/a"});
        EXPECT_TRUE(directoryChanges.empty());
        browser->goTo(browser->currentLocation());
        EXPECT_EQ(browser->locations().size(), 3u);
        browser->goTo({"a", "/r/a"});
        EXPECT_EQ(browser->currentLocation().path, "/r/a");
        browser->goUp();
        browser->goUp();
        EXPECT_EQ(directoryChanges, (std::vector<std::string>{"/r/a/b", "/r/a", "/r"}));
        EXPECT_EQ(browser->locations().size(), 1u);
    });
}

} // namespace
} // namespace nerim::testing
