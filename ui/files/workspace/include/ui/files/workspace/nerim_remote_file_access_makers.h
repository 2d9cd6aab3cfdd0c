#pragma once

#include <ui/model/nerim_host_workspace_services.h>

namespace nerim {

// The makers of the host workspace's file operations, one per kind of connection: the Nerim
// protocol's file requests and SFTP. Every workspace whose file operations are called is given
// them in NerimHostWorkspaceServices::fileAccess.
NerimRemoteFileAccessMakers nerimRemoteFileAccessMakers();

} // namespace nerim
