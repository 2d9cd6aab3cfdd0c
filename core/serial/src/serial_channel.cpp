#include "serial_channel.h"

#include <termios.h>

namespace nerim {

SerialChannel::SerialChannel(const asio::strand<asio::any_io_executor>& strand, UniqueFd fd)
    : descriptor_(strand, fd.get()) {
    fd.release();
}

void SerialChannel::stop() {
    if (!descriptor_.is_open()) {
        return;
    }
    asio::error_code ignored;
    descriptor_.cancel(ignored);
    // A tty's close waits up to its closing_wait (30 s by default) for output that flow control
    // holds back; discarding that output first keeps the close from holding the strand.
    ::tcflush(descriptor_.native_handle(), TCOFLUSH);
    descriptor_.close(ignored);
}

} // namespace nerim
