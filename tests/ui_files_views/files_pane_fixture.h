#pragma once
// The files pane in a real window under the test display, over a real host workspace, browser
// model and remote text cache on the GUI executor of a Qt event loop, against the Nerim test
// server over real QUIC. The project is the server folder "proj".
#include <QApplication>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>
#include <string>

#include <ui/files/views/nerim_remote_files_view.h>
#include <ui/gui_executor.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_symbol.h>

#include "../ui_files_gui/gui_loop.h"
#include "files_pane_parts.h"
#include "shots.h"

namespace nerim::testing {

using C = v1::Request;

class FilesPaneFixture : public FilesFixture {
protected:
    void SetUp() override {
        loop_ = std::make_unique<GuiLoop<QApplication>>("ui_files_views_tests");
        applyNerimLook();
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(13);
        QApplication::setFont(font);
        FilesFixture::SetUp();
        workspaceClock = &core.continuousClock();
        workspaceExecutor = loop_->executor();
        symbols_ = std::make_unique<NerimSymbols>(NerimSymbolSource::bundledOnly);
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get()); // owned by the window
        layout->setContentsMargins(0, 0, 0, 0);
        window_->resize(900, 520);
    }

    void TearDown() override {
        pane_.reset();
        window_.reset();
        if (workspace) {
            EXPECT_EQ(onGui([this] { return workspace->disconnect(); }), "ok");
            workspace.reset();
        }
        if (cache_) {
            EXPECT_EQ(onGui([this]() -> asio::awaitable<void> {
                          for (const auto& prune : cache_->runningPrunes()) {
                              co_await prune.join();
                          }
                      }),
                      "ok");
        }
        FilesFixture::TearDown();
        textCache.reset();
        cache_.reset();
        symbols_.reset();
        loop_.reset();
    }

    // The host's text cache in private folders, given to the workspace made next.
    void makeCache() {
        const auto root = knownHostsFile.parent_path();
        NerimRemoteTextFolders folders;
        folders.caches = root / "cache" / "nerim-shell";
        folders.runtime = root / "run" / "nerim-shell" / "remote-text";
        cache_ = NerimRemoteTextCache::make(
            UUID::random(),
            {loop_->executor(), blockingPool, localization,
             [](std::uint64_t bytes) { return "<" + std::to_string(bytes) + ">"; }, folders});
        textCache = cache_;
    }

    void startHost(test::NerimTestServerConfig config = {}) {
        startServer(std::move(config));
        std::filesystem::create_directories(served("proj"));
        makeCache();
        makeWorkspace();
        ASSERT_EQ(onGui([this] { return workspace->ensureConnected(); }), "ok");
        projectID_ = workspace->openRemoteProject(projectRoot_, "proj");
    }

    // An SSH host served by a private OpenSSH sshd over SFTP; the project is its folder "proj".
    void startSSHHost() {
        useSFTPServer();
        sshRoot_ = knownHostsFile.parent_path() / "remote";
        std::filesystem::create_directories(sshRoot_ / "proj");
        makeCache();
        makeWorkspace(false, {}, NerimHostProtocol::ssh);
        ASSERT_EQ(onGui([this] { return workspace->ensureConnected(); }), "ok");
        projectID_ = workspace->openRemoteProject((sshRoot_ / "proj").string(), "proj");
    }

    std::filesystem::path served(const std::string& relative) const {
        if (!server) {
            return sshRoot_ / relative;
        }
        return server->fileRoot() / relative;
    }
    // A file of the project, written on the server and opened as a tab.
    std::string openFile(const std::string& name, const std::string& text = "text\n") {
        writeFile(served("proj/" + name), text);
        const auto path = server ? "/proj/" + name : (sshRoot_ / "proj" / name).string();
        workspace->openRemoteFile(projectID_, path);
        return path;
    }
    NerimRemoteProjectState project() const {
        for (const auto& project : workspace->remoteProjects()) {
            if (project.id == projectID_) {
                return project;
            }
        }
        return {};
    }
    std::vector<std::string> openPaths() const {
        std::vector<std::string> paths;
        for (const auto& file : project().openFiles) {
            paths.push_back(file.path);
        }
        return paths;
    }

    NerimRemoteFilesView& showPane() {
        pane_ = makeRemoteFilesView(
            {loop_->executor(), blockingPool, *localization, *symbols_, *defaults, nullptr},
            workspace, cache_, project());
        window_->layout()->addWidget(pane_.get());
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        return *pane_;
    }
    // Lets queued view updates run.
    static void settle() {
        QTest::qWait(0);
        QCoreApplication::processEvents();
    }

    template <class P>
    static bool waitFor(P done, int milliseconds = 30000) {
        return QTest::qWaitFor(done, milliseconds);
    }
    template <class F>
    std::string onGui(F operation) {
        auto result = loop_->start(std::move(operation));
        if (!waitFor([&] { return result->has_value(); }, 60000)) {
            return "timed out";
        }
        return **result;
    }
    std::string text(const char* key) const { return localization->text(key); }
    // Screenshots in the application's dark look and in the desktop's light palette.
    static void keepShots(QWidget& widget, const std::string& name) {
        test::keepShots(widget, name + "-dark");
        const auto dark = QApplication::palette();
        QApplication::setPalette(QApplication::style()->standardPalette());
        settle();
        test::keepShots(widget, name + "-light");
        QApplication::setPalette(dark);
        settle();
    }

    std::unique_ptr<NerimSymbols> symbols_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<NerimRemoteFilesView> pane_;
    std::shared_ptr<NerimRemoteTextCache> cache_;
    UUID projectID_;
    // The project's root on the Nerim server: absolute, or relative to the start folder as the
    // folder picker gives it.
    std::string projectRoot_ = "/proj";
    std::filesystem::path sshRoot_;

private:
    std::unique_ptr<GuiLoop<QApplication>> loop_;
};

} // namespace nerim::testing
