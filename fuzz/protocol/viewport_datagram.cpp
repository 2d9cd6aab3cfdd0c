// Decodes arbitrary bytes as a bare viewport datagram into its copy-on-write handle, as the
// datagram flow does; whatever decodes must survive encoding and decoding again unchanged, and a
// copy must stay equal to its source after the source is changed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <protocol/shared_messages.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nerim;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto decoded = SharedViewportDatagram::decode(input);
    if (!decoded) {
        return 0;
    }
    const std::string encoded = decoded->encode();
    const auto again = SharedViewportDatagram::decode(encoded);
    if (!again || !(*again == *decoded) || again->hash() != decoded->hash() ||
        again->encode() != encoded) {
        std::abort();
    }
    const SharedViewportDatagram copy = *decoded;
    decoded->mutableFields().set_sparse_rows(!(*decoded)->sparse_rows());
    if (!(copy == *again) || copy == *decoded) {
        std::abort();
    }
    return 0;
}
