/*
 * Connects the root view to the local shell and serial features through a set of closures, so that
 * the root view needs neither type. One workspace of each kind is made here and shared by the
 * closures, which are its owners: the state behind a page lasts while they do, however often the
 * page is rebuilt.
 */
#include <ui/local_shell/nerim_local_shell_workspace.h>
#include <ui/local_shell/nerim_local_shell_workspace_view.h>
#include <ui/root/nerim_local_pages.h>
#include <ui/serial/nerim_serial_local_page.h>
#include <ui/serial/nerim_serial_services.h>

namespace nerim {

NerimLocalPages nerimLocalPages(NerimLocalPagesServices services) {
    NerimLocalShellSettings shellSettings;
    shellSettings.preferences = &services.preferences;
    auto shells = std::make_shared<NerimLocalShellWorkspace>(std::move(shellSettings));
    auto serial = std::make_shared<NerimSerialWorkspace>(NerimSerialServices{
        services.gui, services.core, services.widgets.localization, services.preferences});
    const NerimWidgetContext widgets = services.widgets;
    NerimLocalPages pages;
    pages.sessionsEmpty = [shells] { return shells->sessions().empty(); };
    pages.newSession = [shells] { shells->newSession(); };
    pages.scanPorts = [serial] { NerimSerialLocalPage::entryChosen(*serial); };
    pages.makeLocalShellView = [shells, widgets]() -> std::unique_ptr<QWidget> {
        // The view gets a reference and no share in the workspace, so the closures must outlive
        // it.
        return std::make_unique<NerimLocalShellWorkspaceView>(*shells, widgets);
    };
    pages.makeSerialView = [serial, widgets]() -> std::unique_ptr<QWidget> {
        return NerimSerialLocalPage::makeScreen(*serial, widgets);
    };
    return pages;
}

} // namespace nerim
