#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <support/case_names.h>

#include "projects_fixture.h"

namespace nerim::testing {
namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL
using W = NerimHostWorkspace;

class OpenFiles : public ProjectsFixture {
protected:
    void SetUp() override {
        ProjectsFixture::SetUp();
        openOfflineHost();
        id = on([](W& w) { return w.openRemoteProject("/srv", "Server"); });
    }
    void openFiles(const std::vector<std::string>& paths) {
        for (const auto& path : paths) {
            on([&](W& w) { w.openRemoteFile(id, path); });
        }
    }
    std::vector<std::string> openPaths() {
        std::vector<std::string> paths;
        for (const auto& file : project(id).openFiles) {
            paths.push_back(file.path);
        }
        return paths;
    }
    std::optional<NerimRemoteOpenFileState> storedFile(const std::string& path) {
        auto snapshot = stored();
        if (!snapshot || snapshot->projects.empty()) {
            return std::nullopt;
        }
        for (const auto& file : snapshot->projects[0].openFiles) {
            if (file.path == path) {
                return file;
            }
        }
        return std::nullopt;
    }

    UUID id;
};

// Files outside the root are refused without a write; a file opened twice is one tab.
TEST_F(OpenFiles, OpeningKeepsOneTabPerPathInsideTheRoot) {
    const auto before = writes();
    on([&](W& w) {
        w.openRemoteFile(id, "/etc/passwd");
        w.openRemoteFile(id, "/srv/../etc/passwd");
    });
    EXPECT_EQ(writes(), before);
    EXPECT_TRUE(openPaths().empty());
    openFiles({"/srv/a", "/srv/b", "/srv/a"});
    EXPECT_EQ(openPaths(), (std::vector<std::string>{"/srv/a", "/srv/b"}));
    EXPECT_EQ(project(id).selectedFilePath, "/srv/a");
    auto snapshot = stored();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->projects[0].selectedFilePath, "/srv/a");
    EXPECT_EQ(snapshot->projects[0].openFiles.size(), 2u);
}

TEST_F(OpenFiles, SelectingAFileThatIsNotOpenShowsTheFileList) {
    openFiles({"/srv/a", "/srv/b"});
    on([&](W& w) { w.selectOpenFile(id, "/srv/a"); });
    EXPECT_EQ(project(id).selectedFilePath, "/srv/a");
    const auto before = writes();
    on([&](W& w) { w.selectOpenFile(id, "/srv/c"); });
    EXPECT_EQ(project(id).selectedFilePath, std::nullopt);
    EXPECT_EQ(writes(), before + 1);
}

struct CloseCase {
    const char* name;
    std::vector<std::string> open;
    std::optional<std::string> selectedBefore;
    std::string closed;
    std::vector<std::string> remaining;
    std::optional<std::string> selectedAfter;
};

class ClosingATab : public OpenFiles, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosingATab, TheFollowingTabTakesTheSelection) {
    const auto& c = GetParam();
    openFiles(c.open);
    on([&](W& w) { w.selectOpenFile(id, c.selectedBefore); });
    on([&](W& w) { w.closeOpenFile(id, c.closed); });
    EXPECT_EQ(openPaths(), c.remaining);
    EXPECT_EQ(project(id).selectedFilePath, c.selectedAfter);
    auto snapshot = stored();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->projects[0].selectedFilePath, c.selectedAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosingATab,
    ::testing::Values(
        CloseCase{"SelectedMiddle",
                  {"/srv/a", "/srv/b", "/srv/c"},
                  "/srv/b",
                  "/srv/b",
                  {"/srv/a", "/srv/c"},
                  "/srv/c"},
        CloseCase{"SelectedLast",
                  {"/srv/a", "/srv/b", "/srv/c"},
                  "/srv/c",
                  "/srv/c",
                  {"/srv/a", "/srv/b"},
                  "/srv/b"},
        CloseCase{"Unselected",
                  {"/srv/a", "/srv/b", "/srv/c"},
                  "/srv/a",
                  "/srv/b",
                  {"/srv/a", "/srv/c"},
                  "/srv/a"},
        CloseCase{"OnlyTab", {"/srv/a"}, "/srv/a", "/srv/a", {}, std::nullopt},
        CloseCase{
            "NoSelection", {"/srv/a", "/srv/b"}, std::nullopt, "/srv/a", {"/srv/b"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenFiles, ClosingTabsToTheRight) {
    openFiles({"/srv/a", "/srv/b", "/srv/c"});
    auto before = writes();
    on([&](W& w) { w.closeOpenFilesToRight(id, "/srv/c"); }); // the last tab
    EXPECT_EQ(writes(), before);
    EXPECT_EQ(openPaths().size(), 3u);
    on([&](W& w) { w.closeOpenFilesToRight(id, "/srv/b"); }); // /srv/c was selected
    EXPECT_EQ(openPaths(), (std::vector<std::string>{"/srv/a", "/srv/b"}));
    EXPECT_EQ(project(id).selectedFilePath, "/srv/b");
    on([&](W& w) {
        w.selectOpenFile(id, "/srv/a");
        w.closeOpenFilesToRight(id, "/srv/a"); // a remaining selection stays
    });
    EXPECT_EQ(project(id).selectedFilePath, "/srv/a");
    openFiles({"/srv/b"});
    on([&](W& w) {
        w.selectOpenFile(id, std::nullopt);
        w.closeOpenFilesToRight(id, "/srv/a"); // no selection stays none
    });
    EXPECT_EQ(project(id).selectedFilePath, std::nullopt);
    EXPECT_EQ(stored()->projects[0].openFiles.size(), 1u);
}

TEST_F(OpenFiles, ClosingOtherTabsKeepsTheTabsPosition) {
    openFiles({"/srv/a", "/srv/b", "/srv/c"});
    on([&](W& w) {
        w.updateOpenFileState(id, "/srv/b", 42);
        w.selectOpenFile(id, "/srv/c");
        w.closeOtherOpenFiles(id, "/srv/b");
    });
    EXPECT_EQ(openPaths(), (std::vector<std::string>{"/srv/b"}));
    EXPECT_EQ(project(id).selectedFilePath, "/srv/b");
    EXPECT_EQ(storedFile("/srv/b")->topVisibleLine, 42); // written at once with the close
    const auto before = writes();
    on([&](W& w) { w.closeOtherOpenFiles(id, "/srv/a"); }); // not open
    EXPECT_EQ(writes(), before);
}

// A negative top line is stored as 0; a path that is not open changes nothing.
TEST_F(OpenFiles, ScrollPositionsAreClampedAndUnknownPathsIgnored) {
    openFiles({"/srv/a"});
    on([&](W& w) {
        w.updateOpenFileState(id, "/srv/a", -5);
        w.flushRemoteWorkspace();
    });
    EXPECT_EQ(storedFile("/srv/a")->topVisibleLine, 0);
    EXPECT_EQ(project(id).openFiles[0].cursorLine, 0);
    const auto before = writes();
    on([&](W& w) {
        w.updateOpenFileState(id, "/srv/b", 7);
        w.flushRemoteWorkspace();
    });
    EXPECT_EQ(writes(), before);
}

// Reports the viewer's scrolling: `count` top lines, one every `spacing`, on the main thread.
asio::awaitable<void> scroll(std::shared_ptr<NerimHostWorkspace> workspace, UUID project,
                             std::string path, int count, std::chrono::milliseconds spacing) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int line = 1; line <= count; ++line) {
        workspace->updateOpenFileState(project, path, line);
        timer.expires_after(spacing);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// The mend: scrolling writes at most once per interval, the in-memory state moves at once,
// and any other change writes at once with the latest line.
TEST_F(OpenFiles, ScrollReportsAreCoalescedAndAnyOtherChangeWritesAtOnce) {
    openFiles({"/srv/a", "/srv/b"});
    const auto before = writes();
    const auto start = std::chrono::steady_clock::now();
    // The close follows the last report on the main thread, so that no timed write falls
    // between the two counts.
    auto [scrolled, closed] =
        onMain([this]() -> asio::awaitable<std::pair<std::size_t, std::size_t>> {
            co_await scroll(workspace, id, "/srv/a", 100, std::chrono::milliseconds(10));
            const auto scrolled = replacements->count();
            workspace->closeOpenFile(id, "/srv/b");
            co_return std::pair(scrolled, replacements->count());
        });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(project(id).openFiles[0].topVisibleLine, 100);
    // One write per full interval at most (about 2 in the nominal second), and at least the
    // one of the first interval.
    EXPECT_GE(scrolled - before, 1u);
    EXPECT_LE(scrolled - before,
              static_cast<std::size_t>(elapsed / std::chrono::milliseconds(500)) + 1);
    EXPECT_EQ(closed, scrolled + 1);
    EXPECT_EQ(storedFile("/srv/a")->topVisibleLine, 100);
    // Nothing waits any more: no late write follows.
    const auto settled = writes();
    onMain([]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor,
                                 std::chrono::milliseconds(700));
        co_await timer.async_wait(asio::use_awaitable);
    });
    EXPECT_EQ(writes(), settled);
}

// With an interval longer than the test, the only writes are the ones other changes make.
class LongSaveInterval : public OpenFiles {
protected:
    void SetUp() override {
        projectSaveInterval = std::chrono::hours(1);
        OpenFiles::SetUp();
        openFiles({"/srv/a", "/srv/b"});
        on([this](W& w) {
            w.openRemoteProject("/x", "");
            w.selectRemoteProject(id);
        });
    }
};

struct FlushCase {
    const char* name;
    std::function<void(NerimHostWorkspace&, const UUID&)> change;
};

class ScrollThenChange : public LongSaveInterval,
                         public ::testing::WithParamInterface<FlushCase> {};

TEST_P(ScrollThenChange, TheChangeWritesTheLastLineInOneWrite) {
    const auto before = writes();
    onMain([this] { return scroll(workspace, id, "/srv/a", 100, std::chrono::milliseconds(0)); });
    EXPECT_EQ(writes(), before);
    EXPECT_EQ(project(id).openFiles[0].topVisibleLine, 100);
    EXPECT_NE(storedFile("/srv/a")->topVisibleLine, 100);
    on([&](W& w) { GetParam().change(w, id); });
    EXPECT_EQ(writes(), before + 1);
    EXPECT_EQ(storedFile("/srv/a")->topVisibleLine, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScrollThenChange,
    ::testing::Values(
        FlushCase{"TabClose", [](W& w, const UUID& id) { w.closeOpenFile(id, "/srv/b"); }},
        FlushCase{"ProjectSwitch",
                  [](W& w, const UUID&) { w.selectRemoteProject(w.remoteProjects().back().id); }},
        FlushCase{"Quit", [](W& w, const UUID&) { w.flushRemoteWorkspace(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A workspace destroyed with a scroll position still waiting writes it.
TEST_F(LongSaveInterval, DestroyingTheWorkspaceWritesAWaitingPosition) {
    on([&](W& w) { w.updateOpenFileState(id, "/srv/b", 9); });
    const auto before = writes();
    read([this] { workspace.reset(); });
    EXPECT_EQ(writes(), before + 1);
    std::ifstream in(projectsFile);
    auto all = nlohmann::json::parse(in);
    ASSERT_EQ(all.size(), 1u);
    auto snapshot = decodeRemoteSnapshot(all.begin().value()).snapshot;
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->projects.at(0).openFiles.at(1).topVisibleLine, 9);
}

// With the real interval a lone report is written once, soon, without any other change.
TEST_F(OpenFiles, ALoneScrollReportIsWrittenAfterTheInterval) {
    openFiles({"/srv/a"});
    const auto before = writes();
    on([&](W& w) { w.updateOpenFileState(id, "/srv/a", 12); });
    // The count moves when the write begins; the file holds the line once it has ended.
    ASSERT_TRUE(eventually([&] {
        auto file = storedFile("/srv/a");
        return file && file->topVisibleLine == 12;
    }));
    EXPECT_EQ(writes(), before + 1);
}

} // namespace
} // namespace nerim::testing
