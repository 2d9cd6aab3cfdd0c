#pragma once
// The serial half of the root view's local pages: the screen it shows while the sidebar's
// serial entry is selected, over the window's one workspace, and what choosing that entry does.
//
// Thread: the GUI thread.
#include <memory>

#include <ui/serial/nerim_serial_workspace.h>
#include <ui/serial/nerim_serial_workspace_view.h>

namespace nerim {

struct NerimSerialLocalPage {
    // The screen; the workspace outlives it.
    static std::unique_ptr<NerimSerialWorkspaceView> makeScreen(NerimSerialWorkspace& workspace,
                                                                NerimWidgetContext context);
    // Each time the selection becomes the serial entry: fresh ports.
    static void entryChosen(NerimSerialWorkspace& workspace) { workspace.rescanPorts(); }
};

} // namespace nerim
