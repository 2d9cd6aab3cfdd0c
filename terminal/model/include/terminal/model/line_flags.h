#pragma once

// Small enumerations that stand in for Bool parameters of the line and buffer operations.

#include <cstdint>

namespace brisel {

// Whether a row continues on the next one because text wrapped (a soft break).
enum class IsWrapped : bool { no = false, yes = true };

enum class TrimRight : bool { no = false, yes = true };

// Whether the text of a wide character's continuation cell is left out.
enum class SkipWideFiller : bool { no = false, yes = true };

// Whether the tab-stop search stops at the right margin.
enum class UseMargin : bool { no = false, yes = true };

} // namespace brisel
