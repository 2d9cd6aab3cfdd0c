// Decodes arbitrary bytes as an envelope; whatever decodes must encode, decode again to an equal
// message with the same hash, and encode to the same bytes the second time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nerim/v1/envelope.pb.h>

#include <protocol/message_codec.h>
#include <protocol/message_equality.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nerim;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto decoded = NerimMessageCodec::decode<v1::WireMessage>(input);
    if (!decoded) {
        return 0;
    }
    const std::string encoded = NerimMessageCodec::encode(*decoded);
    const auto again = NerimMessageCodec::decode<v1::WireMessage>(encoded);
    if (!again) {
        std::abort(); // our own encoding must decode
    }
    if (!messagesEqual(*decoded, *again) || messageHash(*decoded) != messageHash(*again)) {
        std::abort();
    }
    if (NerimMessageCodec::encode(*again) != encoded) {
        std::abort();
    }
    return 0;
}
