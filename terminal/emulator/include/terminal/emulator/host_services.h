#pragma once

// Argument types of the small services a terminal offers its host: mouse button codes, wheel
// routing and the child environment.

#include <cstdint>

namespace brisel {

enum class TrueColor : bool { off = false, on = true };

/// Whether the view lets mouse events reach the program.
enum class MouseReporting : bool { disallowed = false, allowed = true };

enum class MouseButtonAction : bool { press = false, release = true };

/// The modifier keys held during a mouse event.
struct MouseModifiers {
    bool shift = false;
    bool meta = false;
    bool control = false;
};

} // namespace brisel
