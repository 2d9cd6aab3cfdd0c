#pragma once

#include <filesystem>

#include <asio/any_io_executor.hpp>

#include <core/identity/nerim_known_hosts.h>

namespace nerim {

// $XDG_DATA_HOME/nerim-shell/known_hosts; computing it creates nothing.
std::filesystem::path knownHostsFileURL();

// The one known-hosts store of the process on knownHostsFileURL(), made on the first call (on
// the executor of that call; later executors are ignored) and kept for the life of the process,
// so that no two stores rewrite the file from their own memory. Making it touches no file.
// Thread safety: any thread may call it.
NerimKnownHosts& sharedKnownHosts(const asio::any_io_executor& coreExecutor);

} // namespace nerim
