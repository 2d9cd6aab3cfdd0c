#pragma once

#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include <core/text/nerim_localization.h>
#include <ui/files/browser/nerim_remote_file_browser_model.h>
#include <ui/model/nerim_host_workspace.h>
#include <ui/model/nerim_observers.h>
#include <ui/nerim_symbol.h>

class QAbstractItemView;
class QLabel;
class QMenu;
class QModelIndex;
class QPushButton;
class QStackedLayout;

namespace nerim {

class NerimEmptyStatePage;
class NerimFileTreeDelegate;
class NerimFileTreeRows;
class NerimRemoteFilesView;
class NerimUniformListView;

// The tree column of a files pane: the reading indicator before the root's first listing,
// the empty-folder state, else the list of the model's flattened rows. Rows follow each
// publication by identity; the row at the top is the model's scroll anchor. A click (or Enter)
// on a folder toggles it, on a text file opens it, on any other entry previews it; the row's
// menu (right click, the Menu key, Shift+F10) offers the same and the pane's rename and delete.
// Owning thread: the GUI thread.
class NerimFileTreeList : public QWidget {
public:
    using TreeItem = NerimRemoteFileBrowserModel::TreeItem;

    NerimFileTreeList(NerimRemoteFilesView& pane, asio::any_io_executor mainExecutor,
                      const NerimLocalization& localization, NerimSymbols& symbols,
                      std::shared_ptr<NerimHostWorkspace> workspace,
                      std::shared_ptr<NerimRemoteFileBrowserModel> model,
                      QWidget* parent = nullptr);
    ~NerimFileTreeList() override;

    // Builds the rows from the model again and shows the state they call for.
    void rebuild();
    void retranslate();

    // A row's action, as a click gives it.
    void activate(int row);
    void activateFile(const NerimRemoteFile& file);
    // The context menu of an entry (the caller owns it).
    std::unique_ptr<QMenu> fileMenu(const NerimRemoteFile& file);

    // Pieces the tests and the benchmark reach.
    QAbstractItemView& list() const;
    const NerimFileTreeRows& rows() const { return *rows_; }
    const NerimFileTreeDelegate& delegate() const { return *delegate_; }
    QWidget& loadingState() const { return *loadingState_; }
    NerimEmptyStatePage& emptyState() const { return *emptyState_; }
    QPushButton& emptyUploadButton() const;
    QWidget* shownState() const;
    // The menu the keyboard or a right click opened, while it is open.
    QMenu* openMenu() const { return menu_.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRebuild();
    void buildStates();
    void publishRows();
    void restoreAnchor();
    void scrolled();
    void popUpMenu(const QModelIndex& index, QPoint globalPosition);
    void updateBusyTurn();
    // Starts body() (which returns the awaitable) as a main-thread task, not kept.
    template <class F>
    void spawn(F body) const;

    NerimRemoteFilesView& pane_;
    asio::any_io_executor mainExecutor_;
    const NerimLocalization& localization_;
    NerimSymbols& symbols_;
    std::shared_ptr<NerimHostWorkspace> workspace_;
    std::shared_ptr<NerimRemoteFileBrowserModel> model_;

    NerimFileTreeRows* rows_ = nullptr;
    std::vector<TreeItem> items_; // reused between publications
    std::optional<TreeItem::ID> pendingAnchor_;
    bool anchorSettled_ = false;
    bool adjusting_ = false; // the list is moved by the rows, not by the user
    bool rebuildQueued_ = false;

    QStackedLayout* states_ = nullptr;
    QWidget* loadingState_ = nullptr;
    QLabel* loadingLabel_ = nullptr;
    NerimEmptyStatePage* emptyState_ = nullptr;
    NerimUniformListView* list_ = nullptr;
    NerimFileTreeDelegate* delegate_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    QTimer busyTurn_;

    std::vector<NerimObservers::Subscription> subscriptions_;
};

} // namespace nerim
