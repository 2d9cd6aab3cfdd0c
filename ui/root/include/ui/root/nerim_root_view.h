#pragma once
// The content of the application's window: a split view of the sidebar (local utilities, saved
// hosts) and the detail column that shows what the sidebar selects, and the window-wide sheets
// and dialogs (host editor, key manager, settings, error alert, deletion confirmation).
// It keeps the sidebar's selection in step with the model's selected host, remembers per host
// the tab last shown, runs the host synchronisation loop while shown and rebuilds its content
// in the new language when the language changes, keeping its own state.
// One host workspace view is kept per live workspace, so switching hosts rebuilds nothing.
//
// Thread: the GUI thread. Everything in the context outlives the view; the local pages are
// owned by the view.
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <core/platform/blocking_pool.h>
#include <core/platform/clock.h>
#include <core/platform/task.h>
#include <core/text/nerim_language_preferences.h>
#include <terminal/view/terminal_view.h>
#include <ui/gui_executor.h>
#include <ui/host_workspace/nerim_host_pages.h>
#include <ui/host_workspace/nerim_host_workspace_view.h>
#include <ui/hosts/nerim_host_editor.h>
#include <ui/hosts/nerim_key_manager_view.h>
#include <ui/model/nerim_app_model.h>
#include <ui/nerim_qt_translations.h>
#include <ui/root/nerim_local_pages.h>
#include <ui/settings/nerim_settings_view.h>
#include <ui/shared/nerim_widget_context.h>
#include <ui/sidebar/nerim_sidebar_view.h>

class QAction;
class QSplitter;
class QStackedWidget;

namespace nerim {

class NerimHostOverviewPlaceholder;
class NerimLanguageFollower;
class NerimTerminalParking;
class NerimTerminalPreferences;

struct NerimRootViewContext {
    std::shared_ptr<NerimAppModel> model;
    NerimWidgetContext widgets;
    GuiExecutor gui;
    const ContinuousClock& clock;
    NerimLanguagePreferences& languagePreferences;
    NerimTerminalPreferences& terminalPreferences;
    // Where the key manager reads chosen key files.
    std::shared_ptr<BlockingPool> blockingPool;
    brisel::TerminalViewEnvironment viewEnvironment;
    NerimHostPages hostPages;
    NerimLocalPages localPages;
};

class NerimRootView : public QWidget {
public:
    // Which columns of the split view are shown.
    enum class SplitViewVisibility { all, detailOnly };

    explicit NerimRootView(NerimRootViewContext context, QWidget* parent = nullptr);
    ~NerimRootView() override;
    NerimRootView(const NerimRootView&) = delete;
    NerimRootView& operator=(const NerimRootView&) = delete;

    const std::shared_ptr<NerimAppModel>& model() const { return context_.model; }

    // --- State ---
    const std::optional<NerimSidebarSelection>& sidebarSelection() const {
        return sidebarSelection_;
    }
    std::optional<NerimSidebarSelection> effectiveSelection() const;
    const NerimHostNavigationState& hostNavigationState() const { return navigation_; }
    bool showingHostEditor() const { return hostEditor_ != nullptr; }
    const std::optional<NerimHostProfile>& editingHost() const { return editingHost_; }
    const std::optional<NerimHostProfile>& hostPendingDeletion() const {
        return hostPendingDeletion_;
    }
    bool showingKeyManager() const { return keyManager_ != nullptr; }
    bool showingSettings() const { return settings_ != nullptr; }
    SplitViewVisibility splitViewVisibility() const;
    // The inset the detail's top bar leaves for window buttons: none on Linux, in both states.
    int topBarLeadingInset() const { return 0; }

    // --- Actions ---
    void select(std::optional<NerimSidebarSelection> selection);
    void restoreSelection();
    void syncSelectionWithModel(const std::optional<UUID>& selectedHostID);
    void saveHostFromEditor(NerimHostProfile profile);
    void deletePendingHost();
    void deleteHostRows(const std::set<std::size_t>& offsets);
    NerimHostTabBinding tabSelection(const UUID& hostID);
    void pruneNavigationState(const std::vector<UUID>& hostIDs);
    void runHostConnectionAction(const UUID& hostID, NerimHostConnectionCommand command);
    void addHost();
    void editHost(const UUID& hostID);
    void requestDeletion(const UUID& hostID);
    void showKeyManager();
    void showSettings();
    void toggleSidebar();

    // The parts, by object name (tests find them with findChild): rootSplitter, rootSidebar,
    // rootDetail (the stack), hostOverview (the placeholder), localShellPage, serialPage,
    // hostView-<host id in lower case> for each kept host view, and while open hostEditor,
    // keyManager, settingsSheet, errorAlert, hostDeletion.

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::string text(std::string_view key) const;
    void modelChanged();
    void scheduleRefresh();
    void refresh();
    void refreshSidebar();
    void refreshDetail();
    // The kept view of a host's live workspace, or null.
    NerimHostWorkspaceView* hostView(const UUID& hostID) const;
    NerimHostWorkspaceView& viewFor(const std::shared_ptr<NerimHostWorkspace>& workspace);
    void dropStaleHostViews();
    NerimSidebarActions sidebarActions();
    std::unique_ptr<NerimSidebarView> makeSidebar();
    void connectSidebarToggle();
    void startHostSync();
    // A new language: new sidebar, detail pages and dialog texts; the state stays.
    void rebuildForLanguage();
    void applyLocale();

    // Built by the dialogs' own file.
    void openHostEditor();
    void applyErrorAlert();
    void applyDeletionDialog();
    void retranslateDialogs();

    NerimRootViewContext context_;
    std::unique_ptr<NerimLanguageFollower> follower_;
    NerimQtTranslations qtTranslations_;

    std::optional<NerimHostProfile> editingHost_;
    std::optional<NerimHostProfile> hostPendingDeletion_;
    std::optional<NerimSidebarSelection> sidebarSelection_;
    NerimHostNavigationState navigation_;
    // The sidebar's width while shown, given back when it is shown again.
    int sidebarWidth_ = NerimSidebarView::idealWidth;
    bool sidebarCollapsed_ = false;

    // What the model reactions last saw.
    std::optional<UUID> seenSelectedHostID_;
    std::vector<UUID> seenHostIDs_;
    bool restored_ = false;
    bool refreshQueued_ = false;
    // Alive as long as the view: queued refreshes and tasks check it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Task<void> hostSync_;

    NerimTerminalParking* parking_;             // child
    QSplitter* splitter_;                       // child
    NerimSidebarView* sidebar_ = nullptr;       // in the splitter
    QStackedWidget* detail_;                    // in the splitter
    NerimHostOverviewPlaceholder* placeholder_; // page of the detail
    // Pages of the detail: in the stack, but owned here, so that they go in a chosen order.
    std::map<UUID, std::unique_ptr<NerimHostWorkspaceView>> hostViews_;
    std::unique_ptr<QWidget> localShellView_; // made on first use
    std::unique_ptr<QWidget> serialView_;     // made on first use
    QPointer<QAction> sidebarToggle_;

    QPointer<NerimHostEditor> hostEditor_;
    QPointer<NerimKeyManagerView> keyManager_;
    QPointer<NerimSettingsView> settings_;
    QPointer<QMessageBox> errorAlert_;
    QPointer<QMessageBox> deletion_;

    NerimObservers::Subscription modelSubscription_;
};

} // namespace nerim
