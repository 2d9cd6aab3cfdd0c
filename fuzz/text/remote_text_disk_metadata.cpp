// Arbitrary metadata files against the disk-copy metadata reader: no crash, and every
// accepted record written and read back equal.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <ui/files/text/nerim_remote_text_disk.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nerim;
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    const auto metadata = decodeRemoteTextDiskMetadata(json);
    if (!metadata) {
        return 0;
    }
    if (decodeRemoteTextDiskMetadata(encodeRemoteTextDiskMetadata(*metadata)) != metadata) {
        std::abort();
    }
    return 0;
}
