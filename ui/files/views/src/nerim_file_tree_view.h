#pragma once

#include <memory>

#include "nerim_file_tree_rows.h"
#include "nerim_uniform_list_view.h"

namespace nerim {

// The tree's list over `rows` as the files pane shows it: 22-pixel rows on the sidebar's own
// surface, one current row, a menu the caller opens. The caller sets the delegate.
// Owning thread: the GUI thread.
std::unique_ptr<NerimUniformListView> makeFileTreeView(NerimFileTreeRows& rows);

} // namespace nerim
