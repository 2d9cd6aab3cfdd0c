#pragma once

// Small value types of the terminal that its delegate and its view read.

#include <cstdint>
#include <optional>

namespace brisel {

enum class MouseMode : std::uint8_t { off, x10, vt200, buttonEventTracking, anyEvent };

constexpr bool reportsButtons(MouseMode m) {
    return m != MouseMode::off;
}
constexpr bool reportsReleaseAndModifiers(MouseMode m) {
    return m == MouseMode::vt200 || m == MouseMode::buttonEventTracking || m == MouseMode::anyEvent;
}
constexpr bool reportsDragMotion(MouseMode m) {
    return m == MouseMode::buttonEventTracking || m == MouseMode::anyEvent;
}
constexpr bool reportsAnyMotion(MouseMode m) {
    return m == MouseMode::anyEvent;
}

enum class MouseProtocolEncoding : std::uint8_t { x10, utf8, sgr, urxvt, sgrPixel };

enum class TerminalConformance : std::uint8_t { vt100, vt200, vt300, vt400, vt500 };

enum class BufferKind : std::uint8_t { active, normal, alt };

enum class ProgressReportState : std::uint8_t { remove, set, error, indeterminate, pause };

struct ProgressReport {
    ProgressReportState state = ProgressReportState::remove;
    std::optional<std::uint8_t> progress;
    friend bool operator==(const ProgressReport&, const ProgressReport&) = default;
};

/// A size asked for an image: cells, pixels, percent with a count, or automatic.
struct ImageSizeRequest {
    enum class Unit : std::uint8_t { cells, pixels, percent, automatic };
    Unit unit = Unit::automatic;
    std::int64_t count = 0;
    friend bool operator==(const ImageSizeRequest&, const ImageSizeRequest&) = default;
};

/// A window operation of CSI t offered to the delegate; `first` and `second` carry the payload
/// of the cases that have one (x and y, width and height, cols and rows, or lines).
struct WindowManipulationCommand {
    enum class Case : std::uint8_t {
        deiconifyWindow,
        iconifyWindow,
        moveWindowTo,
        resizeWindowTo,
        bringToFront,
        sendToBack,
        refreshWindow,
        resizeTo,
        restoreMaximizedWindow,
        maximizeWindow,
        maximizeWindowVertically,
        maximizeWindowHorizontally,
        undoFullScreen,
        switchToFullScreen,
        toggleFullScreen,
        reportTerminalState,
        reportTerminalPosition,
        reportTextAreaPosition,
        reportTextAreaPixelDimension,
        reportTerminalWindowPixelDimension,
        reportSizeOfScreenInPixels,
        reportCellSizeInPixels,
        reportTextAreaCharacters,
        reportScreenSizeCharacters,
        reportIconLabel,
        reportWindowTitle,
        resizeTerminal,
        resizeToLines,
    };
    Case kind = Case::refreshWindow;
    std::int64_t first = 0;
    std::int64_t second = 0;
    friend bool operator==(const WindowManipulationCommand&,
                           const WindowManipulationCommand&) = default;
};

/// Reply selection of C1 introducers: 8-bit when send8bit, else the 7-bit ESC forms.
struct CC {
    bool send8bit = false;
};

} // namespace brisel
