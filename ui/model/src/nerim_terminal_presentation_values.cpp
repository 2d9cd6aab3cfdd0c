/*
 * Keeps the last accepted viewport measurement and numbers each change with a generation.
 * Publications carry owner, generation and measurement, and a terminal state's grid is judged
 * against that same measurement.
 */
#include <ui/model/nerim_terminal_presentation_values.h>

namespace nerim {

std::optional<NerimTerminalViewportPublication>
NerimTerminalViewportAuthority::update(std::int64_t rows, std::int64_t columns,
                                       std::int64_t pixelWidth, std::int64_t pixelHeight) {
    // Pixel sizes may be 0, but rows and columns may not. A refused measurement leaves the stored
    // one and its generation as they were.
    if (!isMounted || !isVisible || rows < 1 || columns < 1 || pixelWidth < 0 || pixelHeight < 0) {
        return std::nullopt;
    }
    const NerimTerminalViewportMeasurement next{rows, columns, pixelWidth, pixelHeight};
    // A repeat uses up no generation, but a change in pixel size alone does count as a new
    // measurement.
    if (measurement == next) {
        return std::nullopt;
    }
    ++generation; // unsigned: wraps to 0 after the largest value
    measurement = next;
    return NerimTerminalViewportPublication{owner, generation, next};
}

NerimTerminalStateGeometryDisposition
NerimTerminalViewportAuthority::geometryDisposition(std::uint32_t rows,
                                                    std::uint32_t columns) const {
    if (!measurement) {
        return NerimTerminalStateGeometry::Bootstrap{};
    }
    if (static_cast<std::int64_t>(rows) == measurement->rows &&
        static_cast<std::int64_t>(columns) == measurement->columns) {
        return NerimTerminalStateGeometry::MatchesViewport{};
    }
    // Sends the current generation again, since the measurement itself has not changed.
    return NerimTerminalStateGeometry::RestoreViewport{
        NerimTerminalViewportPublication{owner, generation, *measurement}};
}

std::optional<NerimTerminalViewportPublication>
NerimTerminalViewportAuthority::currentPublication() const {
    if (!measurement) {
        return std::nullopt;
    }
    return NerimTerminalViewportPublication{owner, generation, *measurement};
}

} // namespace nerim
