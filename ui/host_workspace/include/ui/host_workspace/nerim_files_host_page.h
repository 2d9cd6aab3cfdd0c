#pragma once

#include <functional>
#include <memory>

#include <ui/files/text/nerim_remote_text_cache.h>
#include <ui/files/views/nerim_remote_files_view.h>
#include <ui/host_workspace/nerim_host_pages.h>

namespace nerim {

// The remote text cache a host's workspace was made with (the workspace knows it only as its
// text scope).
using NerimRemoteTextCacheOf =
    std::function<std::shared_ptr<NerimRemoteTextCache>(const NerimHostWorkspace& workspace)>;

// Fills the seam's files view with the files pane of ui/files/views.
// Owning thread: the GUI thread.
void nerimAddFilesHostPage(NerimHostPages& pages, NerimRemoteFilesViewContext context,
                           NerimRemoteTextCacheOf cacheOf);

} // namespace nerim
