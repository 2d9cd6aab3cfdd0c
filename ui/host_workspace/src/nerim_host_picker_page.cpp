/*
 * Sets the pages' directory picker factory: a call builds a remote directory picker from the
 * captured context and executor, and passes on the workspace, the confirm callback and the parent
 * it is given.
 */
#include <ui/files/views/nerim_remote_directory_picker.h>
#include <ui/host_workspace/nerim_host_pages.h>

namespace nerim {

void nerimAddDirectoryPickerPage(NerimHostPages& pages, NerimWidgetContext context,
                                 asio::any_io_executor gui) {
    pages.directoryPicker = [context, gui](std::shared_ptr<NerimHostWorkspace> workspace,
                                           NerimHostPages::FolderPicked confirm, QWidget* parent) {
        return makeRemoteDirectoryPicker({gui, context.localization, context.symbols},
                                         std::move(workspace), std::move(confirm), parent);
    };
}

} // namespace nerim
