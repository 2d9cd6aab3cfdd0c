/*
 * Runs serialLineAttributes over every combination of rate, data bits, parity, stop bits and flow
 * control and checks the termios flags it returns. Each combination starts once from a record of
 * zero bits and once from a record of one bits, so a flag that is merely left alone fails in one
 * of the two. Expected sizes and speeds are found by index, so their arrays must keep the order of
 * the lists in the configuration header.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <core/serial/serial_line_attributes.h>

namespace nerim {
namespace {

termios filledRecord(unsigned char byte) {
    termios record;
    // Fills the whole record, control characters included: with 0xFF both VMIN and VTIME start at
    // 255, with 0 both start at 0.
    std::memset(&record, byte, sizeof record);
    return record;
}

// Names the combination in a failure message, for example "9600 7偶校验2 XON/XOFF" for seven data
// bits, even parity and two stop bits.
std::string describe(const NerimSerialConfiguration& c) {
    return std::to_string(rawValue(c.baudRate)) + " " + std::to_string(rawValue(c.dataBits)) +
           std::string(rawValue(c.parity)) + std::to_string(rawValue(c.stopBits)) + " " +
           std::string(rawValue(c.flowControl));
}

struct Expected {
    tcflag_t size;
    speed_t speed;
};

TEST(SerialLineAttributesTest, EveryCombinationSetsExactlyItsFlags) {
    // Entry i belongs to allSerialDataBits[i]; a new data size needs its constant at the same
    // index.
    const std::array sizes{CS5, CS6, CS7, CS8};
    // Entry i belongs to allSerialBaudRates[i], from 1200 up to 230400.
    const std::array<speed_t, 9> speeds{B1200,  B2400,  B4800,   B9600,  B19200,
                                        B38400, B57600, B115200, B230400};
    int combinations = 0;
    for (std::size_t rate = 0; rate < allSerialBaudRates.size(); ++rate) {
        for (std::size_t bits = 0; bits < allSerialDataBits.size(); ++bits) {
            for (auto parity : allSerialParities) {
                for (auto stop : allSerialStopBits) {
                    for (auto flow : allSerialFlowControls) {
                        NerimSerialConfiguration c{"/dev/ttyS0",
                                                   allSerialBaudRates[rate],
                                                   allSerialDataBits[bits],
                                                   parity,
                                                   stop,
                                                   flow};
                        const Expected expected{static_cast<tcflag_t>(sizes[bits]), speeds[rate]};
                        // From a record with every bit set and from an empty one, so that each
                        // flag is shown both cleared and set.
                        for (unsigned char fill : {0x00, 0xFF}) {
                            SCOPED_TRACE(describe(c) + (fill != 0 ? " from ones" : " from zeros"));
                            termios r = serialLineAttributes(c, filledRecord(fill));
                            // CSIZE is a mask of several bits, so the masked value is compared as
                            // a whole; from ones, the old size bits must be cleared before the new
                            // ones are set.
                            EXPECT_EQ(r.c_cflag & CSIZE, expected.size);
                            EXPECT_EQ((r.c_cflag & PARENB) != 0, parity != NerimSerialParity::none);
                            EXPECT_EQ((r.c_cflag & PARODD) != 0, parity == NerimSerialParity::odd);
                            EXPECT_EQ((r.c_cflag & CSTOPB) != 0, stop == NerimSerialStopBits::two);
                            // Two checks, because CRTSCTS may be more than one bit on some
                            // platforms: a half-set mask would pass the first for the other flow
                            // controls and fail the second.
                            EXPECT_EQ((r.c_cflag & CRTSCTS) == CRTSCTS,
                                      flow == NerimSerialFlowControl::hardware);
                            EXPECT_EQ((r.c_cflag & CRTSCTS) == 0,
                                      flow != NerimSerialFlowControl::hardware);
                            const bool software = flow == NerimSerialFlowControl::software;
                            EXPECT_EQ((r.c_iflag & IXON) != 0, software);
                            EXPECT_EQ((r.c_iflag & IXOFF) != 0, software);
                            // IXANY stays off even with software flow control, so only the XON
                            // character restarts stopped output.
                            EXPECT_EQ(r.c_iflag & IXANY, 0U);
                            // CREAD enables the receiver and CLOCAL ignores the modem control
                            // lines; both are required whatever the configuration.
                            EXPECT_EQ(r.c_cflag & (CLOCAL | CREAD),
                                      static_cast<tcflag_t>(CLOCAL | CREAD));
                            EXPECT_EQ(cfgetispeed(&r), expected.speed);
                            EXPECT_EQ(cfgetospeed(&r), expected.speed);
                            // Raw mode: no echo, no canonical input, no output processing,
                            // reads return as soon as one byte is there.
                            EXPECT_EQ(r.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0U);
                            EXPECT_EQ(r.c_oflag & OPOST, 0U);
                            // Neither fill holds the right pair already: VMIN has to be raised
                            // from 0 or lowered from 255, and VTIME cleared from 255.
                            EXPECT_EQ(r.c_cc[VMIN], 1);
                            EXPECT_EQ(r.c_cc[VTIME], 0);
                        }
                        ++combinations;
                    }
                }
            }
        }
    }
    // That is 648 combinations, counted once for both fills. The product catches a list that has
    // grown or shrunk, which the loops would otherwise follow silently.
    EXPECT_EQ(combinations, 9 * 4 * 3 * 2 * 3);
}

} // namespace
} // namespace nerim
