// The file operations as the application runs them: the workspace's main executor is the
// GuiExecutor of a Qt event loop on the test's own thread. Every step after a suspension and
// every progress report must be back on that thread, whatever the pool or the client did.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

#include <ui/files/browser/nerim_remote_file_browser_model.h>

#include "../ui_files_workspace/files_fixture.h"
#include "gui_loop.h"

namespace nerim::testing {
namespace {

using C = v1::Request;
constexpr std::size_t mebibyte = 1'048'576;

class GuiThreadFiles : public NerimFilesFixture {
protected:
    void SetUp() override {
        loop_ = std::make_unique<GuiLoop<QCoreApplication>>("ui_files_gui_tests");
        // Not NerimFilesFixture's: that one connects on the fixture's own main thread.
        FilesFixture::SetUp(); // NOLINT(bugprone-parent-virtual-call)
        workspaceClock = &core.continuousClock();
        workspaceExecutor = loop_->executor();
        startServer(serverConfig);
        makeWorkspace();
        ASSERT_EQ(onGui([this] { return workspace->ensureConnected(); }), "ok");
        ASSERT_EQ(workspace->status(), NerimWorkspaceStatus(NerimWorkspaceConnected{}));
        local = std::filesystem::path(knownHostsFile).parent_path() / "local";
        std::filesystem::create_directories(local);
    }

    void TearDown() override {
        if (workspace) {
            EXPECT_EQ(onGui([this] { return workspace->disconnect(); }), "ok");
            workspace.reset();
        }
        NerimFilesFixture::TearDown();
        loop_.reset();
    }

    // Turns the event loop until the predicate (read on the GUI thread) holds.
    template <class P>
    bool turnUntil(P predicate, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        QTimer tick; // wakes the loop now and then to read the predicate
        tick.start(20);
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    // Starts the operation on the GUI thread; the outcome is set when it ended.
    template <class F>
    std::shared_ptr<std::optional<std::string>> startOnGui(F operation) {
        return loop_->start(std::move(operation));
    }

    template <class F>
    std::string onGui(F operation) {
        auto result = startOnGui(std::move(operation));
        if (!turnUntil([&] { return result->has_value(); })) {
            return "timed out";
        }
        return **result;
    }

    bool onGuiThread() const { return loop_->isGuiThread(); }
    asio::any_io_executor guiExecutor() const { return loop_->executor(); }

    test::NerimTestServerConfig serverConfig; // set before SetUp

private:
    std::unique_ptr<GuiLoop<QCoreApplication>> loop_;
};

// Each operation, from the first request to the last local write, with the digests, reads and
// sorts on the blocking pool in between: every resumption and report is on the GUI thread.
TEST_F(GuiThreadFiles, OperationsResumeOnTheGuiThread) {
    const std::string bytes = patternBytes(5 * mebibyte / 2);
    writeFile(local / "data.bin", bytes);
    std::vector<bool> threads; // one entry per resumption and per report
    std::vector<std::uint64_t> uploaded;
    std::vector<std::uint64_t> downloaded;
    std::vector<std::string> listed;
    const auto result = onGui([&]() -> asio::awaitable<void> {
        co_await workspace->createRemoteDirectory("/", "made");
        threads.push_back(onGuiThread());
        co_await workspace->uploadFile(local / "data.bin", "/made", false,
                                       [&](std::uint64_t done, std::uint64_t) {
                                           threads.push_back(onGuiThread());
                                           uploaded.push_back(done);
                                       });
        threads.push_back(onGuiThread());
        for (const auto& entry : co_await workspace->listRemoteDirectory("/made")) {
            listed.push_back(entry.path);
        }
        threads.push_back(onGuiThread());
        const NerimRemoteFile file = co_await workspace->statRemoteFile("/made/data.bin");
        threads.push_back(onGuiThread());
        co_await workspace->downloadRemoteFileReportingProgress(
            file, local / "copy.bin", false, [&](std::uint64_t done, std::uint64_t) {
                threads.push_back(onGuiThread());
                downloaded.push_back(done);
            });
        threads.push_back(onGuiThread());
        co_await workspace->renameRemoteItem(file, "/made", "renamed.bin");
        threads.push_back(onGuiThread());
        NerimRemoteFile renamed = file;
        renamed.path = "/made/renamed.bin";
        renamed.nameBytes = "renamed.bin";
        co_await workspace->removeRemoteItem(renamed);
        threads.push_back(onGuiThread());
    });
    EXPECT_EQ(result, "ok");
    EXPECT_EQ(listed, (std::vector<std::string>{"/made/data.bin"}));
    EXPECT_EQ(fileContent(local / "copy.bin"), bytes);
    EXPECT_FALSE(std::filesystem::exists(remote("made/data.bin")));
    EXPECT_FALSE(std::filesystem::exists(remote("made/renamed.bin")));
    ASSERT_FALSE(uploaded.empty());
    EXPECT_EQ(uploaded.back(), bytes.size());
    ASSERT_FALSE(downloaded.empty());
    EXPECT_EQ(downloaded.back(), bytes.size());
    EXPECT_GE(threads.size(), 9u);
    EXPECT_TRUE(std::all_of(threads.begin(), threads.end(), [](bool gui) { return gui; }));
}

// A listing in flight when the connection drops is resent after the reconnect, all of it
// driven by the Qt event loop.
TEST_F(GuiThreadFiles, ListingInFlightAtADropIsResentAfterTheReconnect) {
    writeFile(remote("a.txt"), "a");
    holdFirstRequest(C::kFileList);
    std::vector<std::string> names;
    bool resumedOnGui = false;
    auto result = startOnGui([&]() -> asio::awaitable<void> {
        for (const auto& entry : co_await workspace->listRemoteDirectory("/")) {
            names.push_back(entry.path);
        }
        resumedOnGui = onGuiThread();
    });
    ASSERT_TRUE(turnUntil([&] { return connectionsOf(C::kFileList).size() == 1; }));
    server->dropConnections(test::ConnectionDrop::close);
    ASSERT_TRUE(turnUntil([&] { return result->has_value(); }));
    EXPECT_EQ(**result, "ok");
    EXPECT_EQ(names, (std::vector<std::string>{"/a.txt"}));
    EXPECT_TRUE(resumedOnGui);
    const auto carriers = connectionsOf(C::kFileList);
    ASSERT_EQ(carriers.size(), 2u);
    EXPECT_NE(carriers.front(), carriers.back());
    EXPECT_TRUE(turnUntil(
        [&] { return workspace->status() == NerimWorkspaceStatus(NerimWorkspaceConnected{}); }));
}

class GuiThreadWatch : public GuiThreadFiles {
protected:
    GuiThreadWatch() { serverConfig.watchSupport = test::WatchSupport::recursiveEvents; }
};

// The project watch and the coalesced refresh as the files pane runs them on the Qt event
// loop, on the real clock: a file written into the served folder marks the text cache and
// reloads its folder's listing, every step on the GUI thread; cancelling leaves nothing.
TEST_F(GuiThreadWatch, AWrittenFileReloadsItsListingOnTheGuiThread) {
    std::filesystem::create_directories(remote("sub"));
    writeFile(remote("sub/old.txt"), "old");
    auto project = NerimRemoteProjectState::make(UUID::random(), "/", "Project");
    auto browser = NerimRemoteFileBrowserModel::make(
        project, std::make_shared<NerimRemoteDirectoryBudget>(), {}, {}, {},
        {guiExecutor(), localization, blockingPool, local / "caches"});
    ASSERT_EQ(onGui([&]() -> asio::awaitable<void> {
                  co_await browser->loadDirectory("/", workspace, false);
                  co_await browser->loadDirectory("/sub", workspace, false);
              }),
              "ok");
    std::vector<bool> threads;
    int started = 0;
    auto onStarted = [&]() -> asio::awaitable<void> {
        threads.push_back(onGuiThread());
        ++started;
        co_await browser->refreshLoadedDirectories(workspace);
    };
    auto onChanges = [&](const std::vector<NerimRemoteFileChange>& changes,
                         bool rescan) -> asio::awaitable<void> {
        threads.push_back(onGuiThread());
        browser->queueDirectoryRefreshes(changes, rescan, workspace);
        co_return;
    };
    auto watch = Task<void>::spawn(guiExecutor(), [&]() -> asio::awaitable<void> {
        co_await workspace->watchRemoteProject("/", onStarted, {}, onChanges);
    });
    ASSERT_TRUE(turnUntil([&] { return started == 1 && !browser->loading(); }));
    ASSERT_TRUE(server->waitForWatches(1));

    writeFile(remote("sub/new.txt"), "new");
    const auto listed = [&] {
        const auto& children = browser->childrenByDirectory();
        const auto found = children.find("/sub");
        return found != children.end() && found->second.size() == 2;
    };
    ASSERT_TRUE(turnUntil(listed));
    const auto& marks = textScope->invalidated;
    EXPECT_NE(std::find(marks.begin(), marks.end(), "/sub/new.txt/…"), marks.end());
    EXPECT_TRUE(std::all_of(threads.begin(), threads.end(), [](bool gui) { return gui; }));

    watch.cancel();
    browser->cancelDirectoryRefresh();
    EXPECT_TRUE(turnUntil([&] { return watch.isFinished(); }));
    EXPECT_FALSE(browser->hasDirectoryRefreshTask());
    EXPECT_TRUE(turnUntil([&] { return browser->directoryTaskCount() == 0; }));
    browser->retire();
}

} // namespace
} // namespace nerim::testing
