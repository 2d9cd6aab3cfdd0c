#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>

#include <core/identity/uuid.h>
#include <ui/files/model/nerim_remote_project_state.h>
#include <ui/shared/nerim_widget_context.h>

namespace nerim {

class NerimHostWorkspace;
class NerimPortForwardingModel;

// The pages of other screens that the host workspace view shows: one factory per page, filled
// by the screen that owns the page. A factory left empty gives an empty page (or, for the
// folder picker, no sheet).
// Owning thread: the GUI thread.
struct NerimHostPages {
    // The chosen folder's path (remote bytes) and name.
    using FolderPicked = std::function<void(std::string path, std::string name)>;

    // A files project's tab; a new one per project id.
    std::function<std::unique_ptr<QWidget>(std::shared_ptr<NerimHostWorkspace> workspace,
                                           const NerimRemoteProjectState& project)>
        filesView;
    // The remote folder picker sheet, parented to `parent`; the view opens it window-modal.
    std::function<std::unique_ptr<QDialog>(std::shared_ptr<NerimHostWorkspace> workspace,
                                           FolderPicked confirm, QWidget* parent)>
        directoryPicker;
    // The ports list of the overview. Opening a rule calls `openDetail` with its id, which
    // opens the rule's detail in the model and selects its tab.
    std::function<std::unique_ptr<QWidget>(std::shared_ptr<NerimPortForwardingModel> model,
                                           std::function<void(const UUID&)> openDetail)>
        portsList;
    // A forwarding rule's tab; a new one per rule id.
    std::function<std::unique_ptr<QWidget>(std::shared_ptr<NerimPortForwardingModel> model,
                                           const UUID& ruleID)>
        portDetail;
};

// The forwarding pages of ui/forwarding in the seam; the files pages stay empty.
NerimHostPages nerimForwardingHostPages(NerimWidgetContext context);

// Fills the folder picker of `pages` with the remote folder sheet of ui/files/views, whose
// listings run on `gui`.
void nerimAddDirectoryPickerPage(NerimHostPages& pages, NerimWidgetContext context,
                                 asio::any_io_executor gui);

} // namespace nerim
