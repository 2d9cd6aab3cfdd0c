// The viewer end to end: the workspace, the text cache and the viewer all on the GUI executor of
// a Qt event loop, as the application runs them, loading from the Nerim test server over real
// QUIC or from a private OpenSSH sshd over SFTP.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include <support/case_names.h>
#include <ui/files/views/nerim_remote_code_view.h>
#include <ui/files/views/nerim_remote_text_viewer.h>
#include <ui/gui_executor.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_symbol.h>

#include "../ui_files_gui/gui_loop.h"
#include "../ui_files_text/text_cache_fixture.h"
#include "shots.h"

namespace nerim::testing {
namespace {

using C = v1::Request;
using Page = NerimRemoteTextViewer::Page;
using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls): prints cases by name

class RemoteViewer : public FilesFixture {
protected:
    void SetUp() override {
        loop_ = std::make_unique<GuiLoop<QApplication>>("ui_files_views_tests");
        applyNerimLook();
        FilesFixture::SetUp();
        workspaceClock = &core.continuousClock();
        workspaceExecutor = loop_->executor();
        symbols_ = std::make_unique<NerimSymbols>(NerimSymbolSource::bundledOnly);
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get()); // owned by the window
        layout->setContentsMargins(0, 0, 0, 0);
        window_->resize(640, 420);
    }

    void TearDown() override {
        window_.reset();
        if (workspace) {
            EXPECT_EQ(onGui([this] { return workspace->disconnect(); }), "ok");
            workspace.reset();
        }
        if (cache_) {
            // A prune in flight ends before the pool and the GUI context go.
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

    // A connected host of the protocol, its files under `served`.
    void startHost(NerimHostProtocol protocol) {
        if (protocol == NerimHostProtocol::ssh) {
            useSFTPServer();
            served_ = knownHostsFile.parent_path() / "remote";
            std::filesystem::create_directories(served_);
        } else {
            startServer();
            served_ = server->fileRoot();
        }
        const auto root = knownHostsFile.parent_path();
        folders_.caches = root / "cache" / "nerim-shell";
        folders_.runtime = root / "run" / "nerim-shell" / "remote-text";
        cache_ = NerimRemoteTextCache::make(
            UUID::random(),
            {loop_->executor(), blockingPool, localization,
             [](std::uint64_t bytes) { return "<" + std::to_string(bytes) + ">"; }, folders_});
        textCache = cache_;
        makeWorkspace(protocol == NerimHostProtocol::nerim, {}, protocol);
        ASSERT_EQ(onGui([this] { return workspace->ensureConnected(); }), "ok");
    }
    // The remote path of a served file.
    std::string remotePath(const std::string& name) const {
        return server ? "/" + name : (served_ / name).string();
    }

    NerimRemoteTextViewer& showViewer(const std::string& path) {
        NerimRemoteTextViewerInputs inputs;
        inputs.workspace = workspace;
        inputs.cache = cache_;
        inputs.file = cache_->state(path);
        inputs.projectID = UUID::random();
        inputs.fileState = NerimRemoteOpenFileState::make(path);
        auto viewer = std::make_unique<NerimRemoteTextViewer>(
            NerimRemoteTextViewerContext{loop_->executor(), blockingPool, *localization, *symbols_},
            std::move(inputs));
        auto& shown = *viewer;
        window_->layout()->addWidget(viewer.release()); // owned by the window
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        return shown;
    }

    template <class P>
    static bool waitFor(P done, int milliseconds = 30000) {
        return QTest::qWaitFor(done, milliseconds);
    }

    // Runs the operation on the GUI thread, turning the event loop until it ended.
    template <class F>
    std::string onGui(F operation) {
        auto result = loop_->start(std::move(operation));
        if (!waitFor([&] { return result->has_value(); }, 60000)) {
            return "timed out";
        }
        return **result;
    }

    std::size_t begins() const { return server ? requestsOf(C::kBeginDownload) : 0; }
    std::size_t chunks() const { return server ? requestsOf(C::kReadFileChunk) : 0; }

    std::filesystem::path served_;
    NerimRemoteTextFolders folders_;
    std::shared_ptr<NerimRemoteTextCache> cache_;
    std::unique_ptr<NerimSymbols> symbols_;
    std::unique_ptr<QWidget> window_;

private:
    std::unique_ptr<GuiLoop<QApplication>> loop_;
};

// A document installed while the first load waits for the server: the document with the small
// busy badge, not the full "opening" page; the badge goes when the load ends.
TEST_F(RemoteViewer, DocumentWhileLoadingShowsTheBusyBadge) {
    startHost(NerimHostProtocol::nerim);
    writeFile(served_ / "a.txt", "served\n");
    auto held = RequestGate::hold(*server, C::kBeginDownload);
    auto& viewer = showViewer("/a.txt");
    ASSERT_TRUE(waitFor([&] { return viewer.page() == Page::opening; }));
    ASSERT_TRUE(held->waitEntered());
    test::keepShots(viewer, "opening");
    cache_->install(NerimRemoteTextDocument(std::make_shared<const NerimRemoteTextLines>("held"),
                                            "v0", 4, "UTF-8"),
                    "/a.txt");
    ASSERT_TRUE(waitFor([&] { return viewer.page() == Page::code; }));
    EXPECT_TRUE(viewer.badge().isVisible());
    EXPECT_FALSE(viewer.badge().findChildren<QWidget*>().empty());
    EXPECT_TRUE(viewer.badge().toolTip().isEmpty());
    test::keepShots(viewer, "busy-badge");
    // A document that fits needs no horizontal scrolling, whenever it arrived.
    EXPECT_EQ(viewer.codeView().horizontalScrollBar()->maximum(), 0)
        << viewer.codeView().viewport()->width();
    held->release();
    ASSERT_TRUE(waitFor([&] { return !viewer.badge().isVisible(); }));
    EXPECT_EQ(viewer.codeView().lineCount(), 2u);
}

// A refresh that fails keeps the document and shows the cached badge with the failure as its
// tooltip; without a document the same failure is the unavailable page.
TEST_F(RemoteViewer, FailedRefreshKeepsTheDocumentUnderTheCachedBadge) {
    startHost(NerimHostProtocol::nerim);
    writeFile(served_ / "b.txt", "first\n");
    auto& viewer = showViewer("/b.txt");
    ASSERT_TRUE(waitFor([&] { return viewer.page() == Page::code; }));
    std::filesystem::remove(served_ / "b.txt");
    // The invalidation raises the generation: the shown viewer reloads by itself.
    cache_->invalidatePath("/b.txt");
    ASSERT_TRUE(waitFor([&] { return cache_->state("/b.txt")->errorMessage().has_value(); }));
    ASSERT_TRUE(waitFor([&] { return viewer.badge().isVisible(); }));
    EXPECT_EQ(viewer.page(), Page::code);
    test::keepShots(viewer, "cached-badge");
    EXPECT_EQ(viewer.badge().toolTip().toStdString(), *cache_->state("/b.txt")->errorMessage());
    EXPECT_EQ(viewer.codeView().lineCount(), 2u);
}

TEST_F(RemoteViewer, RetryOfAFailedFirstLoadForcesANewFetch) {
    startHost(NerimHostProtocol::nerim);
    auto& viewer = showViewer("/late.txt");
    ASSERT_TRUE(waitFor([&] { return viewer.page() == Page::unavailable; }));
    EXPECT_EQ(begins(), 1u);
    test::keepShots(viewer, "unavailable");
    writeFile(served_ / "late.txt", "now here\n");
    QPushButton* retry = nullptr;
    for (auto* button : viewer.findChildren<QPushButton*>()) {
        if (button->text() == QString::fromStdString(localization->text("重试"))) {
            retry = button;
        }
    }
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return viewer.page() == Page::code; }));
    EXPECT_EQ(begins(), 2u);
    EXPECT_EQ(viewer.codeView().lineCount(), 2u);
}

struct ProtocolCase {
    const char* name;
    NerimHostProtocol protocol;
};

class RemoteViewerOverEither : public RemoteViewer,
                               public ::testing::WithParamInterface<ProtocolCase> {};

// A 100 MiB file is refused from its size alone: the message at once, no chunk read, and no
// download begun (the cache makes its download folder only when one starts).
TEST_P(RemoteViewerOverEither, HundredMebibyteFileShowsTheSizeMessageAtOnce) {
    startHost(GetParam().protocol);
    {
        const auto file = served_ / "huge.log";
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 100 * 1'048'576), 0); // sparse: nothing written
        ::close(fd);
    }
    QElapsedTimer clock;
    clock.start();
    auto& viewer = showViewer(remotePath("huge.log"));
    ASSERT_TRUE(waitFor([&] { return viewer.page() == Page::unavailable; }));
    // Window and all, about a tenth of a second here; the bound leaves room for a loaded
    // machine, while a download of the file is caught below whatever it took.
    RecordProperty("milliseconds", static_cast<int>(clock.elapsed()));
    EXPECT_LT(clock.elapsed(), 3000);
    const auto message = cache_->state(remotePath("huge.log"))->errorMessage();
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("<104857600>"), std::string::npos) << *message;
    EXPECT_EQ(chunks(), 0u);
    EXPECT_FALSE(std::filesystem::exists(folders_.runtime));
}

// A single 5 MiB line opens and scrolls to its end, each repaint drawing only its slice.
TEST_P(RemoteViewerOverEither, FiveMebibyteSingleLineOpensAndScrolls) {
    startHost(GetParam().protocol);
    std::string line;
    for (std::size_t i = 0; line.size() < 5'242'880; ++i) {
        line += "token" + std::to_string(i) + " ";
    }
    line.resize(5'242'880);
    writeFile(served_ / "one.min.js", line);
    auto& viewer = showViewer(remotePath("one.min.js"));
    ASSERT_TRUE(waitFor([&] { return viewer.page() == Page::code; }));
    auto& code = viewer.codeView();
    ASSERT_TRUE(waitFor([&] { return code.isMeasured(); }));
    auto* bar = code.horizontalScrollBar();
    qint64 slowest = 0;
    for (int step = 0; step <= 20; ++step) {
        bar->setValue(static_cast<int>(static_cast<qint64>(bar->maximum()) * step / 20));
        QElapsedTimer frame;
        frame.start();
        code.viewport()->repaint();
        slowest = std::max(slowest, frame.elapsed());
    }
    // Laying out the whole line would take seconds; a slice takes milliseconds.
    EXPECT_LT(slowest, 1000);
    const auto end = code.positionAt({code.viewport()->width() - 2, code.rowRect(0).center().y()});
    ASSERT_TRUE(end);
    EXPECT_EQ(end->byte, line.size());
}

INSTANTIATE_TEST_SUITE_P(Protocols, RemoteViewerOverEither,
                         ::testing::Values(ProtocolCase{"Nerim", NerimHostProtocol::nerim},
                                           ProtocolCase{"SFTP", NerimHostProtocol::ssh}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LanguageCase {
    const char* name;
    const char* language;
    const char* message;
};

class RemoteViewerInLanguage : public RemoteViewer,
                               public ::testing::WithParamInterface<LanguageCase> {};

// The page that says why a file cannot be shown gives its message whole, in the interface
// language, at each ratio.
TEST_P(RemoteViewerInLanguage, BinaryFileMessageShowsEveryLine) {
    defaults->setValue("nerim.app-language.v1", GetParam().language);
    startHost(NerimHostProtocol::nerim);
    writeFile(served_ / "blob.bin", std::string("a\0b", 3));
    auto& viewer = showViewer("/blob.bin");
    ASSERT_TRUE(waitFor([&] { return viewer.page() == Page::unavailable; }));
    QTest::qWait(30);
    QLabel* message = nullptr;
    for (auto* label : viewer.findChildren<QLabel*>()) {
        if (label->text() == QString::fromUtf8(GetParam().message)) {
            message = label;
        }
    }
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisible());
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    EXPECT_TRUE(viewer.rect().contains(QRect(message->mapTo(&viewer, QPoint()), message->size())));
    test::keepShots(viewer, std::string("binary-file-") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, RemoteViewerInLanguage,
    ::testing::Values(
        LanguageCase{"English", "en",
                     "The file is not in a supported text encoding; it may be a binary file"},
        LanguageCase{"Chinese", "zh-Hans", "文件不是支持的文本编码，可能是二进制文件"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nerim::testing
