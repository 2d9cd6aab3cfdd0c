#pragma once

// What decides what a terminal bridge may do with its view: whether the view is on screen and
// may take input, and whether the size it measured may be sent. Plain values compared member by
// member; they refer to no view or attachment.
//
// Thread: owned by whoever stores them (the bridge, the presentation host) on the main thread.

#include <cstdint>
#include <optional>
#include <variant>

#include <core/identity/uuid.h>

namespace nerim {

// Whose behalf viewport sizes are published on; one per bridge.
struct NerimTerminalViewportOwner {
    UUID id = UUID::random();
    friend bool operator==(const NerimTerminalViewportOwner&,
                           const NerimTerminalViewportOwner&) = default;
};

struct NerimTerminalViewportMeasurement {
    std::int64_t rows = 0;
    std::int64_t columns = 0;
    // Device pixels of the text area; 0 when the view gives no usable cell size.
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    friend bool operator==(const NerimTerminalViewportMeasurement&,
                           const NerimTerminalViewportMeasurement&) = default;
};

// A measurement to send, stamped with the authority's owner and generation when it was made;
// current while the authority still has both.
struct NerimTerminalViewportPublication {
    NerimTerminalViewportOwner owner;
    std::uint64_t generation = 0;
    NerimTerminalViewportMeasurement measurement;
    friend bool operator==(const NerimTerminalViewportPublication&,
                           const NerimTerminalViewportPublication&) = default;
};

// How a received state's size relates to the local viewport.
namespace NerimTerminalStateGeometry {
// The state differs: after showing it, restore the local size and publish it again.
struct RestoreViewport {
    NerimTerminalViewportPublication publication;
    friend bool operator==(const RestoreViewport&, const RestoreViewport&) = default;
};
// No local measurement yet: the state keeps its own size.
struct Bootstrap {
    friend bool operator==(const Bootstrap&, const Bootstrap&) = default;
};
struct MatchesViewport {
    friend bool operator==(const MatchesViewport&, const MatchesViewport&) = default;
};
} // namespace NerimTerminalStateGeometry

using NerimTerminalStateGeometryDisposition =
    std::variant<NerimTerminalStateGeometry::RestoreViewport, NerimTerminalStateGeometry::Bootstrap,
                 NerimTerminalStateGeometry::MatchesViewport>;

// The bridge's record of the viewport it measured. isVisible is never true while isMounted is
// false: the bridge writes them together.
struct NerimTerminalViewportAuthority {
    NerimTerminalViewportOwner owner;
    std::uint64_t generation = 0;
    std::optional<NerimTerminalViewportMeasurement> measurement;
    bool isMounted = false;
    bool isVisible = false;

    // A new measurement of a mounted, visible view with at least one row and column and no
    // negative pixel size advances the generation (wrapping) and becomes a publication; the
    // same measurement again, or any other, changes nothing.
    std::optional<NerimTerminalViewportPublication> update(std::int64_t rows, std::int64_t columns,
                                                           std::int64_t pixelWidth,
                                                           std::int64_t pixelHeight);
    // Pixel sizes are not compared; a restore carries the current generation, not advanced.
    NerimTerminalStateGeometryDisposition geometryDisposition(std::uint32_t rows,
                                                              std::uint32_t columns) const;
    // The stored measurement, stamped now; none without one.
    std::optional<NerimTerminalViewportPublication> currentPublication() const;
    bool isCurrent(const NerimTerminalViewportPublication& publication) const {
        return publication.owner == owner && publication.generation == generation;
    }

    friend bool operator==(const NerimTerminalViewportAuthority&,
                           const NerimTerminalViewportAuthority&) = default;
};

// writable: input is sent and the viewport size published; readOnly: typed text is dropped and
// the size is not published.
enum class NerimTerminalInputLease { writable, readOnly };

// What the presentation host last observed; the lease is set by its owner.
struct NerimTerminalPresentationLifecycle {
    bool isMounted = false;
    bool isVisible = false;
    bool windowIsActive = false;
    NerimTerminalInputLease inputLease = NerimTerminalInputLease::writable;
    friend bool operator==(const NerimTerminalPresentationLifecycle&,
                           const NerimTerminalPresentationLifecycle&) = default;
};

} // namespace nerim
