/*
 * Pins down the values and texts of a serial configuration: the order of the enumeration lists,
 * the way back from a raw value to a case, the one-line summary, and equality. The raw values
 * matter beyond this code's own types, since the parity and flow control ones are Chinese texts
 * that the summary passes through a text function.
 */
#include <gtest/gtest.h>

#include <core/serial/nerim_serial_configuration.h>

#include "serial_test_support.h"

namespace nerim {
namespace {

TEST(SerialConfigurationTest, EnumerationsListTheirRawValuesInFormOrder) {
    std::vector<std::int32_t> rates;
    rates.reserve(allSerialBaudRates.size());
    for (auto rate : allSerialBaudRates) {
        rates.push_back(rawValue(rate));
    }
    // Vectors are compared, so a rate that is missing, doubled or out of place fails the test as
    // well as a wrong number.
    EXPECT_EQ(rates, (std::vector<std::int32_t>{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200,
                                                230400}));
    std::vector<std::string_view> parities;
    parities.reserve(allSerialParities.size());
    for (auto parity : allSerialParities) {
        parities.push_back(rawValue(parity));
    }
    EXPECT_EQ(parities, (std::vector<std::string_view>{"无", "偶校验", "奇校验"}));
    std::vector<std::string_view> flows;
    flows.reserve(allSerialFlowControls.size());
    for (auto flow : allSerialFlowControls) {
        flows.push_back(rawValue(flow));
    }
    EXPECT_EQ(flows, (std::vector<std::string_view>{"无", "RTS/CTS", "XON/XOFF"}));
}

TEST(SerialConfigurationTest, RawValuesMakeACaseOnlyByExactMatch) {
    EXPECT_EQ(serialBaudRate(230400), NerimSerialBaudRate::b230400);
    EXPECT_EQ(serialBaudRate(1200), NerimSerialBaudRate::b1200);
    EXPECT_EQ(serialDataBits(5), NerimSerialDataBits::five);
    EXPECT_EQ(serialStopBits(2), NerimSerialStopBits::two);
    EXPECT_EQ(serialParity("奇校验"), NerimSerialParity::odd);
    EXPECT_EQ(serialFlowControl("RTS/CTS"), NerimSerialFlowControl::hardware);

    // 300 and 460800 lie just outside the list's ends, 1200 and 230400, and 115201 is one off a
    // listed rate, so rounding to the nearest rate would show.
    for (std::int64_t raw : {0, 300, 460800, 115201, -9600}) {
        EXPECT_FALSE(serialBaudRate(raw)) << raw;
    }
    for (std::int64_t raw : {4, 9, 0}) {
        EXPECT_FALSE(serialDataBits(raw)) << raw;
    }
    for (std::int64_t raw : {0, 3}) {
        EXPECT_FALSE(serialStopBits(raw)) << raw;
    }
    // "None" is the English display text and not a raw value; the last entry has a trailing space,
    // so trimming the input would fail here.
    for (std::string_view raw : {"none", "None", "", "无 "}) {
        EXPECT_FALSE(serialParity(raw)) << raw;
        EXPECT_FALSE(serialFlowControl(raw)) << raw;
    }
    EXPECT_FALSE(serialFlowControl("rts/cts"));
    EXPECT_FALSE(serialFlowControl("xon/xoff"));
}

TEST(SerialConfigurationTest, SummaryIsRateFramingAndTheFlowControlText) {
    NerimSerialConfiguration configuration{
        "/dev/ttyUSB0",          NerimSerialBaudRate::b9600, NerimSerialDataBits::seven,
        NerimSerialParity::even, NerimSerialStopBits::two,   NerimSerialFlowControl::software};
    EXPECT_EQ(configuration.summary(testing::englishText), "9600 \u00B7 7E2 \u00B7 XON/XOFF");
    EXPECT_EQ(NerimSerialConfiguration{}.summary(testing::englishText),
              "115200 \u00B7 8N1 \u00B7 None");
    // Flow control is the part that changes with the text function: the same defaults end in None
    // above and in the raw value here.
    EXPECT_EQ(NerimSerialConfiguration{}.summary(serialTextKeyAsText),
              "115200 \u00B7 8N1 \u00B7 无");
    configuration.parity = NerimSerialParity::odd;
    configuration.flowControl = NerimSerialFlowControl::hardware;
    // Rate, data bits and stop bits still come from the first configuration, so only E turns into
    // O and the last part changes.
    EXPECT_EQ(configuration.summary(serialTextKeyAsText), "9600 \u00B7 7O2 \u00B7 RTS/CTS");
}

TEST(SerialConfigurationTest, EqualityIncludesTheDevicePath) {
    // The members left out take their defaults, so a and b differ in the path alone.
    NerimSerialConfiguration a{"/dev/ttyUSB0"};
    NerimSerialConfiguration b{"/dev/ttyUSB1"};
    EXPECT_NE(a, b);
    b.devicePath = a.devicePath;
    EXPECT_EQ(a, b);
    b.stopBits = NerimSerialStopBits::two;
    EXPECT_NE(a, b);
}

} // namespace
} // namespace nerim
