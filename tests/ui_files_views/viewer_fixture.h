#pragma once
// The remote text viewer in a real window under the test display, over a real remote text
// cache on the GUI executor: the dark look, pinned fonts, symbols from their bundled drawings,
// private defaults with Chinese texts and private cache folders. Documents are installed into
// the cache's states directly; no workspace is connected.
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <core/platform/blocking_pool.h>
#include <core/platform/user_defaults.h>
#include <core/text/nerim_language_preferences.h>
#include <core/text/nerim_localization.h>
#include <support/gui_golden.h>
#include <support/temporary_folder.h>
#include <support/test_application.h>
#include <support/test_window.h>
#include <ui/files/views/nerim_remote_code_view.h>
#include <ui/files/views/nerim_remote_text_viewer.h>
#include <ui/gui_executor.h>
#include <ui/nerim_language_follower.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_symbol.h>

namespace nerim::test {

// A document of the given lines, as the cache's decoder would make it.
inline NerimRemoteTextDocument documentOf(std::string text) {
    const auto size = static_cast<std::int64_t>(text.size());
    return NerimRemoteTextDocument(std::make_shared<const NerimRemoteTextLines>(std::move(text)),
                                   "v1", size, "UTF-8");
}

// "line 1" to "line N", one per line.
inline std::string numberedLines(std::size_t count) {
    std::string text;
    for (std::size_t i = 1; i <= count; ++i) {
        text += "line " + std::to_string(i);
        if (i != count) {
            text += '\n';
        }
    }
    return text;
}

struct StoredTopLine {
    UUID project;
    std::string path;
    std::int64_t line = 0;
};

class ViewerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        application_ = std::make_unique<TestApplication>("ui_files_views_tests");
        applyNerimLook();
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(13);
        QApplication::setFont(font);
        gui_ = std::make_unique<GuiContext>();
        pool_ = std::make_shared<BlockingPool>(ThreadCount{2});
        defaults_ = std::make_unique<UserDefaults>(folder_.path() / "defaults.json");
        defaults_->setValue("nerim.app-language.v1", "zh-Hans");
        localization_ = std::make_shared<NerimLocalization>(*defaults_);
        symbols_ = std::make_unique<NerimSymbols>(NerimSymbolSource::bundledOnly);
        languages_ = std::make_unique<NerimLanguagePreferences>(*defaults_, *localization_);
        follower_ = std::make_unique<NerimLanguageFollower>(*languages_);
        NerimRemoteTextFolders folders;
        folders.caches = folder_.path() / "cache";
        folders.runtime = folder_.path() / "run";
        cache_ = NerimRemoteTextCache::make(
            UUID::random(),
            {gui_->executor(), pool_, localization_,
             [](std::uint64_t bytes) { return "<" + std::to_string(bytes) + ">"; }, folders});
        window_ = makeTestWindow();
        window_->resize(640, 420);
    }

    void TearDown() override {
        window_.reset();
        // Queued work of the viewer and the cache runs out before their executor goes.
        QTest::qWait(10);
        cache_.reset();
        pool_.reset();
        follower_.reset();
        languages_.reset();
        symbols_.reset();
        localization_.reset();
        defaults_.reset();
        gui_.reset();
        application_.reset();
    }

    std::shared_ptr<NerimRemoteTextState> state(const std::string& path = path_) {
        return cache_->state(path);
    }
    void install(std::string text, const std::string& path = path_) {
        cache_->install(documentOf(std::move(text)), path);
    }

    NerimRemoteTextViewerContext context() {
        return {gui_->executor(), pool_, *localization_, *symbols_, follower_.get()};
    }

    // A viewer of `path` in the shown window, its saved top line `topLine`.
    NerimRemoteTextViewer& showViewer(std::int64_t topLine = 0, const std::string& path = path_) {
        NerimRemoteTextViewerInputs inputs;
        inputs.cache = cache_;
        inputs.file = cache_->state(path);
        inputs.projectID = project_;
        inputs.fileState = NerimRemoteOpenFileState::make(path, 0, 0, topLine);
        inputs.preview = [this] { ++previews_; };
        inputs.storeTopLine = [this](const UUID& project, const std::string& file,
                                     std::int64_t line) {
            stored_.push_back({project, file, line});
        };
        auto& shown = placeInWindow(
            *window_, std::make_unique<NerimRemoteTextViewer>(context(), std::move(inputs)),
            window_->size());
        window_->layout()->activate();
        return shown;
    }

    template <class F>
    static bool waitFor(F done, int milliseconds = 15000) {
        return QTest::qWaitFor(done, milliseconds);
    }

    // Lets queued refreshes run.
    static void settle() {
        QTest::qWait(0);
        QCoreApplication::processEvents();
    }

    static std::string clipboardText(QClipboard::Mode mode = QClipboard::Clipboard) {
        return QGuiApplication::clipboard()->text(mode).toStdString();
    }

    // The viewport point at the middle of a column of a line in view.
    static QPoint pointAt(const NerimRemoteCodeView& view, std::size_t line, std::uint64_t column) {
        const auto row = view.rowRect(line);
        return {static_cast<int>(view.columnX(column) + view.advance() / 2), row.center().y()};
    }

    test::TemporaryFolder folder_;
    std::unique_ptr<TestApplication> application_;
    std::unique_ptr<GuiContext> gui_;
    std::shared_ptr<BlockingPool> pool_;
    std::unique_ptr<UserDefaults> defaults_;
    std::shared_ptr<NerimLocalization> localization_;
    std::unique_ptr<NerimSymbols> symbols_;
    std::unique_ptr<NerimLanguagePreferences> languages_;
    std::unique_ptr<NerimLanguageFollower> follower_;
    std::shared_ptr<NerimRemoteTextCache> cache_;
    std::unique_ptr<QWidget> window_;
    UUID project_ = UUID::random();
    static inline const std::string path_ = "/srv/app/main.swift";
    int previews_ = 0;
    std::vector<StoredTopLine> stored_;
};

} // namespace nerim::test
