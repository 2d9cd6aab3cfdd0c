#pragma once

#include <string>
#include <string_view>

#include <nerim/v1/request.pb.h>

namespace nerim {

// Request ids and the envelope checks before a request is sent. Safe on any thread.
namespace NerimRequestEnvelope {

// A fresh random UUID in its 36-character lower-case form.
[[nodiscard]] std::string makeRequestID();

// A request that carries an id and `command`'s case. Throws NerimProtocolError
// unexpectedMessage "request has no command" when the request has none: it must not be sent.
void checkSendable(const v1::Request& request);

} // namespace NerimRequestEnvelope

} // namespace nerim
