/*
 * Creates the serial workspace's screen without naming a parent and hands its ownership to the
 * caller.
 */
#include <ui/serial/nerim_serial_local_page.h>

namespace nerim {

std::unique_ptr<NerimSerialWorkspaceView>
NerimSerialLocalPage::makeScreen(NerimSerialWorkspace& workspace, NerimWidgetContext context) {
    return std::make_unique<NerimSerialWorkspaceView>(workspace, context);
}

} // namespace nerim
