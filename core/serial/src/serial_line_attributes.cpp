/*
 * Computes a termios record from a configuration without touching a device. The record is made raw
 * first, then each group of flags is cleared before the wanted ones are set, so the line's former
 * settings cannot leak into size, parity, stop bits or flow control.
 */
#include <core/serial/serial_line_attributes.h>

namespace nerim {
namespace {

tcflag_t characterSize(NerimSerialDataBits bits) {
    switch (bits) {
    case NerimSerialDataBits::five:
        return CS5;
    case NerimSerialDataBits::six:
        return CS6;
    case NerimSerialDataBits::seven:
        return CS7;
    case NerimSerialDataBits::eight:
        break;
    }
    // Eight bits, and the fallback for a value outside the enumeration.
    return CS8;
}

} // namespace

speed_t serialSpeed(NerimSerialBaudRate rate) {
    switch (rate) {
    case NerimSerialBaudRate::b1200:
        return B1200;
    case NerimSerialBaudRate::b2400:
        return B2400;
    case NerimSerialBaudRate::b4800:
        return B4800;
    case NerimSerialBaudRate::b9600:
        return B9600;
    case NerimSerialBaudRate::b19200:
        return B19200;
    case NerimSerialBaudRate::b38400:
        return B38400;
    case NerimSerialBaudRate::b57600:
        return B57600;
    case NerimSerialBaudRate::b115200:
        return B115200;
    case NerimSerialBaudRate::b230400:
        break;
    }
    return B230400;
}

termios serialLineAttributes(const NerimSerialConfiguration& configuration, termios current) {
    // Raw mode has to come first: cfmakeraw() itself sets eight data bits and clears parity and
    // IXON, and would undo the choices below.
    termios record = current;
    ::cfmakeraw(&record);

    record.c_cflag &= ~static_cast<tcflag_t>(CLOCAL | CREAD | CSIZE);
    // CLOCAL ignores the modem control lines, so a missing carrier does not matter; without CREAD
    // nothing would be received.
    record.c_cflag |= CLOCAL | CREAD | characterSize(configuration.dataBits);

    record.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
    if (configuration.parity == NerimSerialParity::even) {
        record.c_cflag |= PARENB;
    } else if (configuration.parity == NerimSerialParity::odd) {
        // PARODD only selects the kind of parity; PARENB is what turns it on.
        record.c_cflag |= PARENB | PARODD;
    }

    // Cleared bits already mean one stop bit and no hardware flow control.
    record.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS);
    if (configuration.stopBits == NerimSerialStopBits::two) {
        record.c_cflag |= CSTOPB;
    }

    // cfmakeraw() clears only IXON of these three. Seven bits, even parity, one stop bit and
    // software flow control end up as CS7, PARENB and IXON | IXOFF.
    record.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (configuration.flowControl == NerimSerialFlowControl::hardware) {
        record.c_cflag |= CRTSCTS;
    } else if (configuration.flowControl == NerimSerialFlowControl::software) {
        record.c_iflag |= IXON | IXOFF;
    }

    // Both calls only store a valid constant in the record; they cannot fail here.
    ::cfsetispeed(&record, serialSpeed(configuration.baudRate));
    ::cfsetospeed(&record, serialSpeed(configuration.baudRate));
    return record;
}

} // namespace nerim
