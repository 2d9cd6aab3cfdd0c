#pragma once

#include <memory>

#include <core/client/nerim_transport.h>

namespace nerim::client_detail {

// Closes the stream on the way out unless it was handed on (the pointer moved away).
struct StreamCloser {
    std::shared_ptr<NerimFramedStream> stream;
    ~StreamCloser() {
        if (stream) {
            stream->close();
        }
    }
};

} // namespace nerim::client_detail
