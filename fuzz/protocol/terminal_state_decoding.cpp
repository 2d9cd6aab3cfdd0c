// Arbitrary bytes decoded as a semantic state by the codec, plainly and into a shared handle's
// arena, against protobuf's own parse of the same bytes: the outcome and every field, unknown
// fields included, must be the same. A difference aborts the run.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <google/protobuf/io/coded_stream.h>
#include <nerim/terminal/v2/state.pb.h>

#include <protocol/message_codec.h>
#include <protocol/shared_messages.h>
#include <protocol/terminal_state_v2_limits.h>

namespace {

namespace v2 = nerim::terminal::v2;

void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > nerim::NerimTerminalStateV2Limits::maximumEncodedStateBytes) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    v2::State expected;
    google::protobuf::io::CodedInputStream input(data, static_cast<int>(size));
    input.SetRecursionLimit(nerim::NerimMessageCodec::maximumNesting);
    const bool parsed =
        expected.MergePartialFromCodedStream(&input) && input.ConsumedEntireMessage();

    const auto decoded = nerim::NerimMessageCodec::decode<v2::State>(bytes);
    const auto shared = nerim::SharedTerminalState::decode(bytes);
    if (decoded.has_value() != parsed || shared.has_value() != parsed) {
        fail(parsed ? "refused what protobuf accepts" : "accepted what protobuf refuses");
    }
    if (!parsed) {
        return 0;
    }
    const std::string want = expected.SerializeAsString();
    if (decoded->SerializeAsString() != want) {
        fail("decoded other fields than protobuf");
    }
    if (shared->toMessage().SerializeAsString() != want) {
        fail("the shared handle holds other fields than protobuf");
    }
    return 0;
}
