// The data of a host sync item comes from the keyring, where anything may have written it: any
// bytes must either decode into an entry whose written form reads back as the same entry, or
// fail with one of the decoding errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include <core/hosts/nerim_host_sync_entry.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto json = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) {
        return 0;
    }
    nerim::NerimHostSyncEntry entry;
    try {
        nerim::from_json(json, entry);
    } catch (const nlohmann::json::exception&) {
        return 0;
    } catch (const nerim::NerimHostProfileDecodingError&) {
        return 0;
    }
    std::string written;
    try {
        written = nerim::encodeHostSyncEntry(entry);
    } catch (const nlohmann::json::exception&) {
        // Text that is not UTF-8 cannot be written; the writer says so.
        return 0;
    }
    const auto again = nlohmann::json::parse(written).get<nerim::NerimHostSyncEntry>();
    if (!(again == entry)) {
        std::abort();
    }
    return 0;
}
