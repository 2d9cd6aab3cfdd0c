#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include <core/text/nerim_localization.h>
#include <ui/files/browser/nerim_remote_directory_picker_model.h>
#include <ui/files/views/nerim_keyed_task.h>
#include <ui/model/nerim_host_workspace.h>
#include <ui/model/nerim_observers.h>
#include <ui/nerim_symbol.h>

class QHBoxLayout;
class QLabel;
class QListWidget;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace nerim {

// What the picker draws and runs with; everything outlives the sheet.
struct NerimRemoteDirectoryPickerContext {
    asio::any_io_executor mainExecutor; // the GUI executor
    const NerimLocalization& localization;
    NerimSymbols& symbols;
};

// The sheet in which the user walks the folders of a connected host, from the starting folder
// "~" down one folder per click, and chooses one to open as a project. It holds its own model,
// so every sheet starts at "~"; the listing of the shown folder is a task keyed by its path.
// Confirming calls `confirm` and leaves closing to the presenter; cancelling rejects.
// Owning thread: the GUI thread.
class NerimRemoteDirectoryPicker : public QDialog {
public:
    using Confirm = std::function<void(std::string path, std::string name)>;

    NerimRemoteDirectoryPicker(NerimRemoteDirectoryPickerContext context,
                               std::shared_ptr<NerimHostWorkspace> workspace, Confirm confirm,
                               QWidget* parent = nullptr);
    ~NerimRemoteDirectoryPicker() override;

    const std::shared_ptr<NerimRemoteDirectoryPickerModel>& model() const { return model_; }

    // The parts a user meets.
    QToolButton* upButton() const { return upButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* confirmButton() const { return confirmButton_; }
    QListWidget* folderList() const { return folderList_; }
    // The folder area's page in view: the reading indicator, the list or the empty state.
    QWidget* shownFolderArea() const;
    QWidget* readingIndicator() const { return reading_; }
    QWidget* emptyState() const { return empty_; }
    QMessageBox* errorAlert() const { return alert_; }
    // The breadcrumb buttons in order, and the trail as shown ("›" for each chevron).
    std::vector<QPushButton*> breadcrumbButtons() const;
    QString breadcrumbTrail() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildBreadcrumbBar();
    QWidget* buildFolderArea();
    QWidget* buildButtonBar();
    void applyLook();
    void rebuildBreadcrumbs();
    void rebuildFolders();
    void updateFolderArea();
    void updateAlert();
    void updateTask();
    void openRow(int row);
    void confirmShown();

    NerimRemoteDirectoryPickerContext context_;
    std::shared_ptr<NerimHostWorkspace> workspace_;
    Confirm confirm_;
    std::shared_ptr<NerimRemoteDirectoryPickerModel> model_;
    NerimKeyedTask<std::string> load_;
    bool shown_ = false;
    bool listFocused_ = false;

    QToolButton* upButton_ = nullptr;
    QHBoxLayout* trailRow_ = nullptr;
    QStackedWidget* folderArea_ = nullptr;
    QWidget* reading_ = nullptr;
    QListWidget* folderList_ = nullptr;
    QWidget* empty_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
    QMessageBox* alert_ = nullptr;

    std::vector<NerimObservers::Subscription> subscriptions_;
};

// Makes the folder picker for the host workspace view, which opens it window-modal.
std::unique_ptr<QDialog> makeRemoteDirectoryPicker(NerimRemoteDirectoryPickerContext context,
                                                   std::shared_ptr<NerimHostWorkspace> workspace,
                                                   NerimRemoteDirectoryPicker::Confirm confirm,
                                                   QWidget* parent);

} // namespace nerim
