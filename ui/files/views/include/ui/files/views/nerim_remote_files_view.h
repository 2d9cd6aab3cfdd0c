#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include <core/platform/blocking_pool.h>
#include <core/platform/user_defaults.h>
#include <core/text/nerim_localization.h>
#include <ui/files/browser/nerim_remote_file_browser_model.h>
#include <ui/files/model/nerim_remote_project_state.h>
#include <ui/files/text/nerim_remote_text_cache.h>
#include <ui/files/views/nerim_file_watch_key.h>
#include <ui/files/views/nerim_files_pane_layout.h>
#include <ui/files/views/nerim_keyed_task.h>
#include <ui/model/nerim_host_workspace.h>
#include <ui/model/nerim_observers.h>
#include <ui/nerim_language_follower.h>
#include <ui/nerim_symbol.h>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTimer;
class QToolButton;

namespace nerim {

class NerimFileTreeList;
class NerimFilesBanner;
class NerimGitStatusContent;
class NerimElidedLabel;
class NerimFilePreviewDialog;
class NerimRemoteTextViewer;

// What the pane draws and runs with; everything outlives the pane.
struct NerimRemoteFilesViewContext {
    asio::any_io_executor mainExecutor; // the GUI executor
    std::shared_ptr<BlockingPool> blockingPool;
    const NerimLocalization& localization;
    NerimSymbols& symbols;
    UserDefaults& defaults; // the standard defaults: the two layout preferences
    NerimLanguageFollower* languageFollower = nullptr;
};

// The pane of one remote project: the sidebar (toolbar, Git row, tree slot, transfer strip)
// beside the detail column (file-list toggle, open-file tabs, the selected file's viewer),
// the connection and error banners, the file dialogs and the preview. It keys its
// connection-bound work to the workspace's file lifecycle and cancels it when it goes away.
// Owning thread: the GUI thread.
class NerimRemoteFilesView : public QWidget {
public:
    NerimRemoteFilesView(NerimRemoteFilesViewContext context,
                         std::shared_ptr<NerimHostWorkspace> workspace,
                         std::shared_ptr<NerimRemoteTextCache> cache,
                         NerimRemoteProjectState project, QWidget* parent = nullptr);
    ~NerimRemoteFilesView() override;

    // The workspace's record of the project, else the one the pane was made with.
    NerimRemoteProjectState currentProject() const;
    const std::shared_ptr<NerimRemoteFileBrowserModel>& model() const { return model_; }

    // View states of the dialogs.
    const std::string& newFolderName() const { return newFolderName_; }
    const std::optional<NerimRemoteFile>& renameTarget() const { return renameTarget_; }
    const std::string& renameName() const { return renameName_; }
    const std::optional<NerimRemoteFile>& deleteTarget() const { return deleteTarget_; }
    // What the tree's row menu starts (its rows are another view's).
    void beginRename(const NerimRemoteFile& file);
    void beginDelete(const NerimRemoteFile& file);
    void beginNewFolder();
    void showImporter();
    void toggleFileList();
    // Uploads local files into the current folder, as a drop does.
    void dropFiles(const std::vector<std::filesystem::path>& files);
    void scenePhaseChanged(Qt::ApplicationState state);

    // The tab menu of a path, as its context menu shows it (the caller owns it).
    std::unique_ptr<class QMenu> tabMenu(const std::string& path);
    // The pane's connection-bound work, for the tests (its widgets they find by object name).
    const NerimKeyedTask<NerimFileWatchKey>& openFileWatch() const { return watchFiles_; }
    const NerimKeyedTask<NerimHostWorkspace::FileLifecycle>& treeWatch() const {
        return watchTree_;
    }
    const NerimKeyedTask<NerimHostWorkspace::FileLifecycle>& connectReload() const {
        return reloadTask_;
    }
    const NerimKeyedTask<std::string>& currentDirectoryTask() const { return directoryTask_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Lifecycle = NerimHostWorkspace::FileLifecycle;

    // Frame (nerim_remote_files_view.cpp).
    void buildFrame();
    QWidget* buildSidebar();
    QWidget* buildTransferStrip();
    void placeBanners();
    void scheduleUpdate();
    void refreshView();
    void updateBanners();
    void updateSidebarVisibility();
    void updateTransfer();
    void updateGitRow();
    void commitSidebarWidth();
    void stopTasks();
    void updateTasks();
    void retranslate();
    void retranslateToolbar();
    void retranslateDetail();
    void updateToggle();
    // Starts body() (which returns the awaitable) as a main-thread task.
    template <class F>
    Task<void> spawn(F body) const {
        return Task<void>::spawn(context_.mainExecutor, std::move(body));
    }

    // Toolbar (files_view_toolbar.cpp).
    QWidget* buildToolbar();
    void rebuildBreadcrumbs();
    std::vector<QPushButton*> breadcrumbButtons() const;
    void fitBreadcrumbs();
    void scheduleBreadcrumbFit();
    void showUploadLabel(bool shown);
    // How much wider the trail is while the upload button shows no label.
    int compactToolbarGain();
    void updateToolbarStates();
    void refreshAll();

    // Detail area (files_view_detail.cpp).
    QWidget* buildDetail();
    void rebuildTabs();
    // The tab widgets in order, and the tab of a path.
    std::vector<QWidget*> tabs() const;
    QWidget* tabFor(const std::string& path) const;
    void updateContent();
    void centreTab(const std::string& path);
    void keepSelectedTabInView();
    void reloadOpenFile(const std::string& path);
    QWidget* makeTab(const NerimRemoteOpenFileState& file, bool selected);

    // Dialogs, uploads and the preview (files_view_dialogs.cpp).
    void showNewFolderAlert();
    void showRenameAlert();
    void showDeleteConfirmation();
    void updatePreview();
    void upload(std::vector<std::filesystem::path> files);
    void setDialog(QDialog* dialog);

    NerimRemoteFilesViewContext context_;
    std::shared_ptr<NerimHostWorkspace> workspace_;
    std::shared_ptr<NerimRemoteTextCache> cache_;
    NerimRemoteProjectState project_;
    std::shared_ptr<NerimRemoteFileBrowserModel> model_;
    NerimFilesPaneLayout layout_;

    std::string newFolderName_;
    std::optional<NerimRemoteFile> renameTarget_;
    std::string renameName_;
    std::optional<NerimRemoteFile> deleteTarget_;

    NerimKeyedTask<std::string> directoryTask_;
    NerimKeyedTask<Lifecycle> reloadTask_;
    NerimKeyedTask<NerimFileWatchKey> watchFiles_;
    NerimKeyedTask<Lifecycle> watchTree_;
    bool appeared_ = false;
    bool updateQueued_ = false;
    bool breadcrumbFitQueued_ = false;
    bool uploadLabelShown_ = true;
    std::optional<std::string> shownSelection_;
    std::vector<std::string> shownTabs_;
    std::vector<std::string> shownBreadcrumbs_;
    std::optional<std::string> viewerPath_;
    bool tabsShown_ = false;

    QSplitter* splitter_ = nullptr;
    QWidget* sidebar_ = nullptr;
    QWidget* detail_ = nullptr;
    QWidget* gitRow_ = nullptr;
    QWidget* gitDivider_ = nullptr;
    QWidget* treeSlot_ = nullptr;
    NerimFileTreeList* treeList_ = nullptr;
    NerimGitStatusContent* gitContent_ = nullptr;
    QWidget* transferStrip_ = nullptr;
    NerimElidedLabel* transferTitle_ = nullptr;
    QLabel* transferCounts_ = nullptr;
    QProgressBar* transferBar_ = nullptr;
    NerimFilesBanner* connectionBanner_ = nullptr;
    NerimFilesBanner* errorBanner_ = nullptr;
    QToolButton* upButton_ = nullptr;
    QScrollArea* breadcrumbArea_ = nullptr;
    QHBoxLayout* breadcrumbRow_ = nullptr;
    QToolButton* refreshButton_ = nullptr;
    QToolButton* newFolderButton_ = nullptr;
    QPushButton* uploadButton_ = nullptr;
    QToolButton* fileListToggle_ = nullptr;
    QScrollArea* tabArea_ = nullptr;
    QHBoxLayout* tabRow_ = nullptr;
    QWidget* contentSlot_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyText_ = nullptr;
    NerimRemoteTextViewer* viewer_ = nullptr;
    QPointer<QDialog> dialog_; // empty once the dialog is gone
    NerimFilePreviewDialog* preview_ = nullptr;
    QTimer* widthSettle_ = nullptr;
    class QPropertyAnimation* centring_ = nullptr;
    std::optional<int> pendingWidth_;

    std::vector<NerimObservers::Subscription> subscriptions_;
};

// Makes the pane of `project` (the host workspace view's page factory calls it).
std::unique_ptr<NerimRemoteFilesView>
makeRemoteFilesView(NerimRemoteFilesViewContext context,
                    std::shared_ptr<NerimHostWorkspace> workspace,
                    std::shared_ptr<NerimRemoteTextCache> cache, NerimRemoteProjectState project);

} // namespace nerim
