/*
 * Builds the one-line summary of a configuration: the rate, then data bits, parity letter and stop
 * bits run together as in "8N1", then flow control, the one part that goes through the text
 * lookup.
 */
#include <core/serial/nerim_serial_configuration.h>

namespace nerim {
namespace {

constexpr std::string_view separator = " \u00B7 ";

char parityLetter(NerimSerialParity parity) {
    switch (parity) {
    case NerimSerialParity::even:
        return 'E';
    case NerimSerialParity::odd:
        return 'O';
    case NerimSerialParity::none:
        break;
    }
    // A value outside the enumeration ends here as well.
    return 'N';
}

} // namespace

std::string NerimSerialConfiguration::summary(const TextLookup& text) const {
    std::string line = std::to_string(rawValue(baudRate));
    line += separator;
    line += std::to_string(rawValue(dataBits));
    line += parityLetter(parity);
    line += std::to_string(rawValue(stopBits));
    line += separator;
    line += text(rawValue(flowControl));
    return line;
}

} // namespace nerim
