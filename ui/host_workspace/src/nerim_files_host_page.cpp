/*
 * Installs the page factory that turns a remote project into a Files view.
 */
#include <ui/host_workspace/nerim_files_host_page.h>

namespace nerim {

void nerimAddFilesHostPage(NerimHostPages& pages, NerimRemoteFilesViewContext context,
                           NerimRemoteTextCacheOf cacheOf) {
    pages.filesView = [context,
                       cacheOf = std::move(cacheOf)](std::shared_ptr<NerimHostWorkspace> workspace,
                                                     const NerimRemoteProjectState& project) {
        // Looked up in its own statement because the next one moves `workspace` away, and a
        // moved-from shared_ptr is null.
        auto cache = cacheOf(*workspace);
        return std::unique_ptr<QWidget>(
            makeRemoteFilesView(context, std::move(workspace), std::move(cache), project));
    };
}

} // namespace nerim
