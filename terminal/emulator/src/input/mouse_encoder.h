#pragma once

// Mouse reports for the program: the button code of a press, release or wheel step, and the
// report's bytes in each of the five encodings. Pure functions; the terminal adds the CSI
// introducer (7-bit or 8-bit) and sends the reply.

#include <terminal/emulator/host_services.h>
#include <terminal/emulator/parser_types.h>
#include <terminal/emulator/terminal_types.h>

namespace brisel::input {

/// The button code: 0 to 2 for the buttons, 64 and 65 for the wheel, 3 for a release, plus the
/// modifier bits (shift 4, meta 8, control 16) in the modes that report them.
int mouseButtonCode(int button, MouseButtonAction action, MouseModifiers modifiers, MouseMode mode);

/// One value of the UTF-8 encoding (mode 1005): 2047 and above cannot be told apart.
Bytes encodeMouseValueUtf8(int value);

/// The report after the CSI introducer. Cells count from 0; the pixel position is used by the
/// SGR-pixel encoding only.
Bytes encodeMouseReport(MouseProtocolEncoding encoding, int buttonFlags, int x, int y, int pixelX,
                        int pixelY);

} // namespace brisel::input
