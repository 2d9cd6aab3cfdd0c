#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>

#include <core/identity/uuid.h>
#include <core/platform/blocking_pool.h>
#include <core/platform/task.h>
#include <core/text/nerim_localization.h>
#include <ui/files/model/nerim_remote_project_state.h>
#include <ui/files/text/nerim_remote_text_cache.h>
#include <ui/model/nerim_observers.h>
#include <ui/nerim_language_follower.h>
#include <ui/nerim_symbol.h>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace nerim {

class NerimRemoteCodeView;
class NerimTopLineReports;
class NerimCodeBadge;

// What the viewer draws and runs with; everything outlives the viewer.
struct NerimRemoteTextViewerContext {
    asio::any_io_executor mainExecutor; // the GUI executor
    std::shared_ptr<BlockingPool> blockingPool;
    const NerimLocalization& localization;
    NerimSymbols& symbols;
    // Re-reads the fixed texts when the language changes; none keeps them as made.
    NerimLanguageFollower* languageFollower = nullptr;
};

// The file a viewer shows and what it reports to.
struct NerimRemoteTextViewerInputs {
    std::shared_ptr<NerimHostWorkspace> workspace;
    std::shared_ptr<NerimRemoteTextCache> cache;
    std::shared_ptr<NerimRemoteTextState> file; // the cache's state of fileState.path
    UUID projectID;
    NerimRemoteOpenFileState fileState;
    // Opens the file in the system preview.
    std::function<void()> preview;
    // Stores the top visible line with the open file (the host workspace's
    // updateOpenFileState with the project id and the file's path).
    std::function<void(const UUID& projectID, const std::string& path, std::int64_t line)>
        storeTopLine;
};

// One open remote text file, read-only, as its text state holds it: the code view with a busy
// or cached-content badge, "opening", "unavailable" with retry and preview, or "preparing".
// While shown it pins the path in the cache and keeps a load running for the state's
// generation. It restores the open file's top line and stores its changes, coalesced.
// Owning thread: the GUI thread. Made per file: another file gets a new viewer.
class NerimRemoteTextViewer : public QWidget {
public:
    enum class Page { code, opening, unavailable, preparing };

    NerimRemoteTextViewer(NerimRemoteTextViewerContext context, NerimRemoteTextViewerInputs inputs,
                          QWidget* parent = nullptr);
    ~NerimRemoteTextViewer() override;

    Page page() const;
    NerimRemoteCodeView& codeView() const { return *code_; }
    // The badge over the code view: hidden, busy, or the cached-content label.
    QWidget& badge() const;
    std::optional<std::int64_t> topVisibleLine() const { return topVisibleLine_; }
    // Starts what "重试" starts: invalidate, then a forced load.
    void retry();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makeCenteredBusy(QLabel*& label);
    QWidget* makeUnavailable();
    void retranslate();
    void scheduleRefresh();
    void refresh();
    void startLoad();
    void stopLoad();
    void release();

    NerimRemoteTextViewerContext context_;
    NerimRemoteTextViewerInputs inputs_;
    NerimSyntaxLanguage language_;
    std::optional<std::int64_t> topVisibleLine_;
    bool restored_ = false;
    bool pinned_ = false;
    bool refreshQueued_ = false;

    QStackedWidget* pages_ = nullptr;
    NerimRemoteCodeView* code_ = nullptr;
    NerimCodeBadge* badge_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QLabel* openingLabel_ = nullptr;
    QLabel* preparingLabel_ = nullptr;
    QLabel* unavailableTitle_ = nullptr;
    QPushButton* retryButton_ = nullptr;
    QPushButton* previewButton_ = nullptr;
    NerimTopLineReports* reports_ = nullptr;

    std::optional<std::uint64_t> loadedGeneration_;
    Task<void> load_;
    std::vector<NerimObservers::Subscription> subscriptions_;
};

} // namespace nerim
