#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <core/serial/serial_texts.h>

namespace nerim {

// The line settings of a serial console. Each enumeration is identified, compared and hashed by
// its raw value; its cases are listed in the order the connection form offers them.
enum class NerimSerialBaudRate : std::int32_t {
    b1200 = 1200,
    b2400 = 2400,
    b4800 = 4800,
    b9600 = 9600,
    b19200 = 19200,
    b38400 = 38400,
    b57600 = 57600,
    b115200 = 115200,
    b230400 = 230400,
};
enum class NerimSerialDataBits : std::int32_t { five = 5, six = 6, seven = 7, eight = 8 };
enum class NerimSerialParity { none, even, odd };
enum class NerimSerialStopBits : std::int32_t { one = 1, two = 2 };
enum class NerimSerialFlowControl { none, hardware, software };

inline constexpr std::array allSerialBaudRates{
    NerimSerialBaudRate::b1200,  NerimSerialBaudRate::b2400,   NerimSerialBaudRate::b4800,
    NerimSerialBaudRate::b9600,  NerimSerialBaudRate::b19200,  NerimSerialBaudRate::b38400,
    NerimSerialBaudRate::b57600, NerimSerialBaudRate::b115200, NerimSerialBaudRate::b230400};
inline constexpr std::array allSerialDataBits{NerimSerialDataBits::five, NerimSerialDataBits::six,
                                              NerimSerialDataBits::seven,
                                              NerimSerialDataBits::eight};
inline constexpr std::array allSerialParities{NerimSerialParity::none, NerimSerialParity::even,
                                              NerimSerialParity::odd};
inline constexpr std::array allSerialStopBits{NerimSerialStopBits::one, NerimSerialStopBits::two};
inline constexpr std::array allSerialFlowControls{NerimSerialFlowControl::none,
                                                  NerimSerialFlowControl::hardware,
                                                  NerimSerialFlowControl::software};

constexpr std::int32_t rawValue(NerimSerialBaudRate value) {
    return static_cast<std::int32_t>(value);
}
constexpr std::int32_t rawValue(NerimSerialDataBits value) {
    return static_cast<std::int32_t>(value);
}
constexpr std::int32_t rawValue(NerimSerialStopBits value) {
    return static_cast<std::int32_t>(value);
}
constexpr std::string_view rawValue(NerimSerialParity value) {
    switch (value) {
    case NerimSerialParity::even:
        return serial_texts::even.key;
    case NerimSerialParity::odd:
        return serial_texts::odd.key;
    case NerimSerialParity::none:
        break;
    }
    return serial_texts::none.key;
}
constexpr std::string_view rawValue(NerimSerialFlowControl value) {
    switch (value) {
    case NerimSerialFlowControl::hardware:
        return serial_texts::hardware.key;
    case NerimSerialFlowControl::software:
        return serial_texts::software.key;
    case NerimSerialFlowControl::none:
        break;
    }
    return serial_texts::none.key;
}

namespace serial_detail {
template <class E, std::size_t N, class Raw>
constexpr std::optional<E> matchRawValue(const std::array<E, N>& cases, const Raw& raw) {
    for (E value : cases) {
        if (rawValue(value) == raw) {
            return value;
        }
    }
    return std::nullopt;
}
} // namespace serial_detail

// Construction from a raw value: an exact match of one case's raw value, else nothing.
constexpr std::optional<NerimSerialBaudRate> serialBaudRate(std::int64_t raw) {
    return serial_detail::matchRawValue(allSerialBaudRates, raw);
}
constexpr std::optional<NerimSerialDataBits> serialDataBits(std::int64_t raw) {
    return serial_detail::matchRawValue(allSerialDataBits, raw);
}
constexpr std::optional<NerimSerialStopBits> serialStopBits(std::int64_t raw) {
    return serial_detail::matchRawValue(allSerialStopBits, raw);
}
constexpr std::optional<NerimSerialParity> serialParity(std::string_view raw) {
    return serial_detail::matchRawValue(allSerialParities, raw);
}
constexpr std::optional<NerimSerialFlowControl> serialFlowControl(std::string_view raw) {
    return serial_detail::matchRawValue(allSerialFlowControls, raw);
}

// Which device to open and how to set up its line; 8N1 at 115200 without flow control by
// default. The device path is checked only when a connection opens it.
struct NerimSerialConfiguration {
    std::string devicePath;
    NerimSerialBaudRate baudRate = NerimSerialBaudRate::b115200;
    NerimSerialDataBits dataBits = NerimSerialDataBits::eight;
    NerimSerialParity parity = NerimSerialParity::none;
    NerimSerialStopBits stopBits = NerimSerialStopBits::one;
    NerimSerialFlowControl flowControl = NerimSerialFlowControl::none;

    bool operator==(const NerimSerialConfiguration&) const = default;

    // "115200 · 8N1 · " followed by the flow control's text, for the notice on opening.
    std::string summary(const TextLookup& text) const;
};

} // namespace nerim
