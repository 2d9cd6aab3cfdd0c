/*
 * Turns mouse events into report bytes in two steps and keeps no state. mouseButtonCode folds the
 * button, action and modifiers into one number, and encodeMouseReport writes that number and the
 * position in the chosen encoding.
 */
#include "input/mouse_encoder.h"

#include <algorithm>
#include <string>

namespace brisel::input {
namespace {

void append(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

void append(Bytes& out, const Bytes& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

} // namespace

// A release gives 3 whichever button it was. Modifiers are added on top: button 5 with Shift and
// Control gives 65 + 4 + 16 = 85.
int mouseButtonCode(int button, MouseButtonAction action, MouseModifiers modifiers,
                    MouseMode mode) {
    int code = 0;
    if (action == MouseButtonAction::release) {
        code = 3;
    } else {
        switch (button) {
        case 1:
            code = 1;
            break;
        case 2:
            code = 2;
            break;
        case 4:
            code = 64;
            break;
        case 5:
            code = 65;
            break;
        default:
            code = 0;
            break;
        }
    }
    if (reportsReleaseAndModifiers(mode)) {
        code += (modifiers.shift ? 4 : 0) + (modifiers.meta ? 8 : 0) + (modifiers.control ? 16 : 0);
    }
    return code;
}

Bytes encodeMouseValueUtf8(int value) {
    // 127 already takes two bytes here. For 300 the result is C4 AC: 300 >> 6 is 4 and 300 & 63 is
    // 0x2C.
    if (value <= 126) {
        return {static_cast<std::uint8_t>(value)};
    }
    if (value == 2047) {
        return {0};
    }
    if (value > 2047) {
        return {0xDF, 0xBF};
    }
    return {static_cast<std::uint8_t>(0xC0 | (value >> 6)),
            static_cast<std::uint8_t>(0x80 | (value & 63))};
}

Bytes encodeMouseReport(MouseProtocolEncoding encoding, int buttonFlags, int x, int y, int pixelX,
                        int pixelY) {
    // The mask covers the button bits and 32, so 35 does not count as a release although its low
    // bits are 3.
    const bool release = (buttonFlags & 35) == 3;
    // The SGR forms mark a release by a final m, so the 3 is removed and the modifiers stay: 7
    // becomes 4.
    const int b = release ? buttonFlags & ~35 : buttonFlags;
    // One byte ends at 255, so each column from index 222 on is reported as 255.
    auto clampByte = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    Bytes out;
    switch (encoding) {
    case MouseProtocolEncoding::x10:
        out = {std::uint8_t('M'), clampByte(buttonFlags + 32), clampByte(x + 33),
               clampByte(y + 33)};
        break;
    case MouseProtocolEncoding::utf8:
        out = {std::uint8_t('M')};
        append(out, encodeMouseValueUtf8(buttonFlags + 32));
        append(out, encodeMouseValueUtf8(x + 33));
        append(out, encodeMouseValueUtf8(y + 33));
        break;
    case MouseProtocolEncoding::sgr:
        append(out, "<" + std::to_string(b) + ";" + std::to_string(x + 1) + ";" +
                        std::to_string(y + 1) + (release ? "m" : "M"));
        break;
    case MouseProtocolEncoding::urxvt:
        // The final letter is the same for all events, so a release keeps its 3 in the button
        // number.
        append(out, std::to_string(buttonFlags + 32) + ";" + std::to_string(x + 1) + ";" +
                        std::to_string(y + 1) + "M");
        break;
    case MouseProtocolEncoding::sgrPixel:
        append(out, "<" + std::to_string(b) + ";" + std::to_string(pixelX) + ";" +
                        std::to_string(pixelY) + (release ? "m" : "M"));
        break;
    }
    return out;
}

} // namespace brisel::input
