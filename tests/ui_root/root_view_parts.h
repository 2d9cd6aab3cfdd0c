#pragma once
// The root view's parts, found by their object names as a user's tools would see them (tests
// and benchmarks).
#include <QMessageBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QString>

#include <core/identity/uuid.h>
#include <ui/host_workspace/nerim_host_workspace_view.h>
#include <ui/hosts/nerim_host_editor.h>
#include <ui/root/nerim_host_overview_placeholder.h>
#include <ui/root/nerim_root_view.h>
#include <ui/sidebar/nerim_sidebar_view.h>

namespace nerim::test {

// By name alone: most of these classes have no meta-object of their own, so findChild cannot
// tell them by type.
template <class T>
T* rootPart(const NerimRootView& root, const char* name) {
    return root.findChild<T*>(QString::fromLatin1(name));
}
inline QSplitter& splitter(const NerimRootView& root) {
    return *rootPart<QSplitter>(root, "rootSplitter");
}
inline NerimSidebarView& sidebar(const NerimRootView& root) {
    return *rootPart<NerimSidebarView>(root, "rootSidebar");
}
inline QStackedWidget& detail(const NerimRootView& root) {
    return *rootPart<QStackedWidget>(root, "rootDetail");
}
inline NerimHostOverviewPlaceholder& placeholder(const NerimRootView& root) {
    return *rootPart<NerimHostOverviewPlaceholder>(root, "hostOverview");
}
inline NerimHostEditor* hostEditor(const NerimRootView& root) {
    return rootPart<NerimHostEditor>(root, "hostEditor");
}
inline QMessageBox* errorAlert(const NerimRootView& root) {
    return rootPart<QMessageBox>(root, "errorAlert");
}
inline QMessageBox* deletionDialog(const NerimRootView& root) {
    return rootPart<QMessageBox>(root, "hostDeletion");
}
// The kept view of a host's live workspace, or null.
inline NerimHostWorkspaceView* hostView(const NerimRootView& root, const UUID& hostID) {
    return rootPart<NerimHostWorkspaceView>(root, ("hostView-" + hostID.lowercaseString()).c_str());
}

} // namespace nerim::test
