#pragma once
// The window's view of one remote host: the host's terminals, files projects and forwarding
// rules as tabs of the shared tab frame with the host overview behind the home button, or the
// connection page while the host is not connected; and every dialog of the host.
// It owns no model. It reads the workspace's published state on every refresh, resolves the
// remembered tab into the one it shows (never writing that fallback back) and turns actions
// into workspace operations and writes of the tab binding. An action that awaits an operation
// runs as its own task on the GUI executor; nothing keeps or cancels it, and after its await it
// reads the workspace again before it writes the tab.
//
// Thread: the GUI thread. The workspace, the parking place and the context outlive the view;
// its tasks hold the workspace and the binding, never the view.
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <core/platform/clock.h>
#include <ui/bridge/nerim_terminal_bridge.h>
#include <ui/files/model/nerim_remote_project_state.h>
#include <ui/gui_executor.h>
#include <ui/host_workspace/nerim_host_pages.h>
#include <ui/host_workspace/nerim_host_workspace_tab_id.h>
#include <ui/model/nerim_host_workspace.h>
#include <ui/shared/elided_label.h>
#include <ui/shared/nerim_terminal_workspace_adapter.h>
#include <ui/shared/nerim_widget_context.h>
#include <ui/workspace/nerim_project_rename_sheet.h>

class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace nerim {

class NerimHostTrustPresenter;
class NerimPortForwardingModel;
class NerimTerminalParking;
class NerimTerminalSurface;

// What the view draws, labels and runs with; everything outlives the view and its tasks.
struct NerimHostWorkspaceViewContext {
    NerimWidgetContext widgets;
    GuiExecutor gui;
    const ContinuousClock& clock;
    // In the view's window: where terminal views wait while no pane shows them.
    NerimTerminalParking& parking;
    // How sessions make their bridges (executor, preferences, view environment).
    NerimTerminalBridgeEnvironment bridge;
    NerimHostPages pages;
};

// The two-way binding of the host's remembered tab, owned by the root view.
struct NerimHostTabBinding {
    std::function<NerimHostWorkspaceTabID()> get;
    std::function<void(NerimHostWorkspaceTabID)> set;
};

class NerimHostWorkspaceView : public QWidget {
public:
    using TabID = NerimHostWorkspaceTabID;
    using TabItem = NerimTerminalTabItem<TabID>;

    // A destructive action waiting for the user's confirmation.
    struct OverviewAction {
        enum class Kind { terminateTerminal, deleteProject };
        Kind kind = Kind::terminateTerminal;
        std::string terminalID; // terminateTerminal
        UUID projectID;         // deleteProject
        std::string name;       // shown in the message
        friend bool operator==(const OverviewAction&, const OverviewAction&) = default;
    };

    static constexpr int cardHeight = 112;
    static constexpr int minimumColumnWidth = 260;
    static constexpr int gridSpacing = 12;

    NerimHostWorkspaceView(std::shared_ptr<NerimHostWorkspace> workspace,
                           NerimHostTabBinding selectedTab, NerimHostWorkspaceViewContext context,
                           QWidget* parent = nullptr);
    ~NerimHostWorkspaceView() override;
    NerimHostWorkspaceView(const NerimHostWorkspaceView&) = delete;
    NerimHostWorkspaceView& operator=(const NerimHostWorkspaceView&) = delete;

    const std::shared_ptr<NerimHostWorkspace>& workspace() const { return workspace_; }

    // The owner changed the remembered tab (or the language): the view reads everything again.
    void refresh();

    // --- Derived on every refresh ---
    std::optional<TabID> resolvedTab() const;
    QList<TabItem> tabItems() const;
    bool showsTabFrame() const;

    // --- Tab frame actions ---
    void selectTab(const TabID& tab);
    void closeTab(const TabID& tab);
    void createShell();
    void claimTabInput(const TabID& tab);
    void openResolvedTerminal();
    // The tab's context menu into `menu`; nothing for home.
    void tabMenu(const TabID& tab, QMenu& menu);

    // --- Overview actions ---
    void openTerminalTab(const NerimTerminalSummary& terminal);
    void beginTerminalRename(const NerimTerminalSummary& terminal);
    void requestTerminalTermination(const NerimTerminalSummary& terminal, std::string title);
    void openProject(const NerimRemoteProjectState& project);
    void beginProjectRename(const NerimRemoteProjectState& project);
    void requestProjectRemoval(const NerimRemoteProjectState& project);
    void openRemoteFolder();
    void openForwardingDetail(const UUID& ruleID);
    void connectHost();
    void cancelConnecting();
    // The confirmation dialog's buttons.
    void confirmTerminalTermination(const std::string& terminalID);
    void confirmProjectRemoval(const UUID& projectID);
    void dismissOverviewAction();
    // The folder picker's confirmation.
    void openPickedFolder(const std::string& path, const std::string& name);

    // --- View state ---
    bool showingDirectoryPicker() const { return showingDirectoryPicker_; }
    const std::optional<NerimTerminalSummary>& renameTarget() const { return renameTarget_; }
    const std::string& renameName() const { return renameName_; }
    const std::optional<NerimRemoteProjectState>& projectRenameTarget() const {
        return projectRenameTarget_;
    }
    const std::optional<OverviewAction>& pendingOverviewAction() const {
        return pendingOverviewAction_;
    }

    // --- Parts, for tests and accessibility ---
    NerimTerminalWorkspaceView& frame() const { return *frame_; }
    QWidget& connectionPage() const { return *connectionPage_; }
    QLabel& connectionTitle() const { return *connectionTitle_; }
    QPushButton& connectionButton() const { return *connectionButton_; }
    // The content page now shown under the tab bar.
    QWidget* currentContent() const;
    QScrollArea& overview() const { return *overviewScroll_; }
    QWidget& terminalPane() const { return *terminalPane_; }
    NerimTerminalSurface& surface() const { return *surface_; }
    QWidget& openingIndicator() const { return *openingPage_; }
    std::optional<NerimTabKey> tabKey(const TabID& tab) const { return adapter_->key(tab); }
    // The card of a terminal or project in the overview, or null.
    QWidget* terminalCard(const std::string& terminalID) const;
    QWidget* projectCard(const UUID& projectID) const;
    QWidget* shellAddCard() const { return shellAddCard_; }
    QWidget* filesAddCard() const { return filesAddCard_; }
    QWidget* portsList() const { return portsList_; }
    QMessageBox* errorAlert() const { return errorAlert_.data(); }
    QDialog* renameDialog() const { return renameDialog_.data(); }
    QLineEdit* renameField() const { return renameField_.data(); }
    QMessageBox* confirmationDialog() const { return confirmation_.data(); }
    NerimProjectRenameSheet* projectRenameSheet() const { return projectRenameSheet_.data(); }
    QDialog* directoryPicker() const { return directoryPicker_.data(); }
    NerimHostTrustPresenter& trustPresenter() const { return *trustPresenter_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool isNerimHost() const;
    std::string text(std::string_view key) const;
    QString qtext(std::string_view key) const;
    // The title a terminal's tab and card show.
    std::string terminalTitle(const NerimTerminalSummary& terminal) const;
    std::optional<NerimTerminalSummary> visibleTerminal(const std::string& id) const;

    void scheduleRefresh();
    void observeSessions();
    void applyFrame();
    void applyContent(const std::optional<TabID>& tab);
    void showTerminalPane(const std::shared_ptr<NerimShellSession>& session);
    void applyConnectionPage();
    void applyDialogs();
    // The tab binding's write as a value tasks can keep: it also refreshes the view while the
    // view is there.
    std::function<void(TabID)> tabWriter();
    void writeTab(const TabID& tab);
    // Runs `operation` as a task on the GUI executor that nothing keeps.
    void spawn(std::function<asio::awaitable<void>()> operation) const;

    // Built by the overview's own file.
    QWidget* makeConnectionPage();
    void applyOverview();
    QWidget* makeTerminalCard(const NerimTerminalSummary& terminal);
    QWidget* makeProjectCard(const NerimRemoteProjectState& project);
    QWidget* makeSection(std::string_view heading, const std::vector<QWidget*>& cards);
    std::string overviewSignature() const;
    void terminalTabMenu(const std::string& terminalID, QMenu& menu);

    void showErrorAlert();
    void showRenameDialog();
    void showConfirmation();
    void showProjectRenameSheet();
    void showDirectoryPicker();

    std::shared_ptr<NerimHostWorkspace> workspace_;
    NerimHostTabBinding selectedTab_;
    NerimHostWorkspaceViewContext context_;
    std::shared_ptr<NerimPortForwardingModel> portForwarding_;

    bool showingDirectoryPicker_ = false;
    std::optional<NerimTerminalSummary> renameTarget_;
    std::string renameName_;
    std::optional<NerimRemoteProjectState> projectRenameTarget_;
    std::optional<OverviewAction> pendingOverviewAction_;

    // What the last refresh saw, to start the terminal sync on changes only.
    std::optional<NerimWorkspaceStatus> seenStatus_;
    std::optional<TabID> seenStoredTab_;
    bool shown_ = false;
    bool refreshQueued_ = false;

    QStackedWidget* body_;                    // child: the frame or the connection page
    NerimTerminalWorkspaceView* frame_;       // page of the body
    QWidget* connectionPage_ = nullptr;       // page of the body
    QLabel* connectionIcon_ = nullptr;        // child of the connection page
    ElidedLabel* connectionTitle_ = nullptr;  // child of the connection page
    QLabel* connectionNote_ = nullptr;        // child of the connection page
    QPushButton* connectionButton_ = nullptr; // child of the connection page
    QStackedWidget* content_;                 // the frame's content
    QWidget* terminalPane_;                   // page of the content
    QStackedWidget* terminalStack_;           // child of the pane: the surface or the indicator
    NerimTerminalSurface* surface_;           // page of the terminal stack
    QWidget* openingPage_;                    // page of the terminal stack
    QLabel* openingLabel_ = nullptr;          // child of the opening page
    QScrollArea* overviewScroll_;             // page of the content
    QWidget* overviewBody_ = nullptr;         // the scroll area's widget
    QVBoxLayout* overviewLayout_ = nullptr;
    QWidget* shellSection_ = nullptr; // rebuilt with its cards
    QWidget* filesSection_ = nullptr; // rebuilt with its cards
    QWidget* shellAddCard_ = nullptr;
    QWidget* filesAddCard_ = nullptr;
    QPointer<QWidget> portsList_; // child of the overview body, made once
    std::string overviewSignature_;
    std::map<std::string, QWidget*> terminalCards_;
    std::map<UUID, QWidget*> projectCards_;
    QWidget* emptyPage_;            // page of the content
    QPointer<QWidget> projectPage_; // page of the content, per project id
    std::optional<UUID> projectPageID_;
    QPointer<QWidget> forwardingPage_; // page of the content, per rule id
    std::optional<UUID> forwardingPageID_;

    std::unique_ptr<NerimTerminalWorkspaceAdapter<TabID>> adapter_;
    std::unique_ptr<NerimHostTrustPresenter> trustPresenter_;
    QPointer<QMessageBox> errorAlert_;
    QPointer<QDialog> renameDialog_;
    QPointer<QLineEdit> renameField_;
    QPointer<QMessageBox> confirmation_;
    std::optional<OverviewAction> shownConfirmation_;
    QPointer<NerimProjectRenameSheet> projectRenameSheet_;
    QPointer<QDialog> directoryPicker_;

    NerimObservers::Subscription workspaceSubscription_;
    NerimObservers::Subscription forwardingSubscription_;
    std::map<std::string, NerimObservers::Subscription> sessionSubscriptions_;
};

} // namespace nerim
