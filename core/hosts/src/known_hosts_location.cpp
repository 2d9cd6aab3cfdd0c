#include <memory>
#include <mutex>

#include <core/hosts/known_hosts_location.h>

namespace nerim {

std::filesystem::path knownHostsFileURL() {
    return NerimKnownHosts::defaultFilePath();
}

NerimKnownHosts& sharedKnownHosts(const asio::any_io_executor& coreExecutor) {
    static std::once_flag once;
    // Never destroyed: the store lives as long as the process, whatever order statics go in.
    static NerimKnownHosts* store = nullptr;
    std::call_once(once, [&] {
        store = std::make_unique<NerimKnownHosts>(coreExecutor, knownHostsFileURL()).release();
    });
    return *store;
}

} // namespace nerim
