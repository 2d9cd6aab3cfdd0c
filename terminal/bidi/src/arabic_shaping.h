#pragma once

// Arabic letters in their joined forms, over a whole paragraph in logical order (joining goes on
// across wrapped rows), one cell at a time so that every cell keeps its own glyph.

#include <optional>
#include <string>
#include <vector>

#include <terminal/bidi/terminal_bidi.h>

namespace brisel::bidi {

/// One optional display text per cell: a presentation form or lam-alef ligature followed by the
/// cell's marks, a space for the alef a ligature took, none for everything else.
std::vector<std::optional<std::u32string>>
shapeArabic(const std::vector<TerminalBidi::Cell>& cells);

} // namespace brisel::bidi
