#pragma once

#include <string_view>

#include <nerim/v1/envelope.pb.h>
#include <nerim/v1/request.pb.h>
#include <nerim/v1/response.pb.h>

namespace nerim {

// Which result answers which command, and the client's checks of one reply (the id, the error
// result, the expected member and the further conditions on its payload). Each failure throws
// NerimProtocolError. Pure functions: safe on any thread.
namespace NerimResponseAcceptance {

struct Expectation {
    v1::Response::ResultCase result = v1::Response::RESULT_NOT_SET;
    // The unexpected-message sentence for any other result, or none.
    std::string_view wrongResultText;
};

// The result that answers `command`; the command must be set.
[[nodiscard]] Expectation expectationFor(v1::Request::CommandCase command);

// The response of a reply envelope to `request`: "expected Response" when the body is not a
// response, a request-ID mismatch when the ids differ as text, the server error for an `error`
// result, the command's own text for any other member, for no result and for a payload that
// lacks what its command needs (spawn terminal, workspace, stat and download metadata).
[[nodiscard]] const v1::Response& accept(const v1::Request& request, const v1::WireMessage& reply);

} // namespace NerimResponseAcceptance

} // namespace nerim
