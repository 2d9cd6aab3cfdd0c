// Host profiles come back from the user defaults and the keyring's sync items: any bytes there
// must either decode into a profile that survives a round trip or fail with the decoding error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include <core/hosts/nerim_host_profile.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto json = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) {
        return 0;
    }
    nerim::NerimHostProfile profile;
    try {
        nerim::from_json(json, profile);
    } catch (const nerim::NerimHostProfileDecodingError&) {
        return 0;
    }
    nlohmann::json written = profile;
    auto again = written.get<nerim::NerimHostProfile>();
    if (!(again == profile)) {
        std::abort();
    }
    (void)std::hash<nerim::NerimHostProfile>()(profile);
    return 0;
}
