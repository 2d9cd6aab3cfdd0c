/*
 * Chooses what to draw for Arabic cells, given a paragraph's cells in logical order. shapeArabic
 * looks at a cell's first scalar, asks joinsPrevious and nextJoiningType whether the neighbours
 * connect to it, and picks the isolated, initial, medial or final form from the tables. Both
 * searches skip transparent cells and stop at a zero-width non-joiner. An unset entry in the
 * result means that no replacement was chosen for that cell.
 */
#include "arabic_shaping.h"

#include <terminal/bidi/shaping_tables.h>

#include "joining_tables.h"

namespace brisel::bidi {
namespace {

constexpr std::uint32_t zeroWidthNonJoiner = 0x200C;
constexpr std::uint32_t lam = 0x0644;

std::uint32_t leadScalar(const TerminalBidi::Cell& cell) {
    return cell.text.empty() ? U' ' : static_cast<std::uint32_t>(cell.text.front());
}

// The emulator keeps a non-joiner in the cluster of the letter before it, so a cell whose
// text carries one after its first scalar ends joining at its trailing edge.
bool endsJoining(const TerminalBidi::Cell& cell) {
    return cell.text.size() > 1 &&
           cell.text.find(static_cast<char32_t>(zeroWidthNonJoiner), 1) != std::u32string::npos;
}

bool isTransparent(std::uint32_t c) {
    if (const auto type = tableJoiningType(c)) {
        return *type == JoiningType::transparent;
    }
    return isTransparentCategory(c);
}

// Arabic runs right to left, so the left side faces the following letter and the right side the
// preceding one.
bool joinsToTheLeft(JoiningType t) {
    return t == JoiningType::joinCausing || t == JoiningType::leftJoining ||
           t == JoiningType::dualJoining;
}

bool joinsToTheRight(JoiningType t) {
    return t == JoiningType::joinCausing || t == JoiningType::rightJoining ||
           t == JoiningType::dualJoining;
}

// Walks back to the nearest cell that is not transparent; both letters must join on the sides that
// face each other. The non-joiner is tested before transparency because a transparent cell may
// carry one as well.
bool joinsPrevious(const std::vector<TerminalBidi::Cell>& cells, std::size_t i,
                   JoiningType current) {
    for (std::size_t k = i; k-- > 0;) {
        const std::uint32_t c = leadScalar(cells[k]);
        if (c == zeroWidthNonJoiner || endsJoining(cells[k])) {
            return false;
        }
        if (isTransparent(c)) {
            continue;
        }
        const auto type = tableJoiningType(c);
        return type && joinsToTheLeft(*type) && joinsToTheRight(current);
    }
    return false;
}

// Answers nonJoining for each case that breaks the connection, so the caller needs no separate
// test: a non-joiner in this cell or on the way, a neighbour without a table entry, or the end of
// the cells.
JoiningType nextJoiningType(const std::vector<TerminalBidi::Cell>& cells, std::size_t i) {
    if (endsJoining(cells[i])) {
        return JoiningType::nonJoining;
    }
    for (std::size_t k = i + 1; k < cells.size(); ++k) {
        const std::uint32_t c = leadScalar(cells[k]);
        if (c == zeroWidthNonJoiner) {
            return JoiningType::nonJoining;
        }
        if (isTransparent(c)) {
            if (endsJoining(cells[k])) {
                return JoiningType::nonJoining;
            }
            continue;
        }
        return tableJoiningType(c).value_or(JoiningType::nonJoining);
    }
    return JoiningType::nonJoining;
}

// The scalars of a cell after its first: the marks that follow a shaped letter.
void appendMarks(std::u32string& display, const TerminalBidi::Cell& cell) {
    if (cell.text.size() > 1) {
        display.insert(display.end(), cell.text.begin() + 1, cell.text.end());
    }
}

std::u32string composeDisplay(std::uint32_t form, const TerminalBidi::Cell& cell) {
    std::u32string display(1, static_cast<char32_t>(form));
    appendMarks(display, cell);
    return display;
}

std::optional<std::u32string> isolatedDisplay(std::uint32_t c, const TerminalBidi::Cell& cell) {
    if (const auto forms = arabicPresentationForms(c)) {
        return composeDisplay(forms->isolated, cell);
    }
    return std::nullopt;
}

} // namespace

std::vector<std::optional<std::u32string>>
shapeArabic(const std::vector<TerminalBidi::Cell>& cells) {
    std::vector<std::optional<std::u32string>> display(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const std::uint32_t c = leadScalar(cells[i]);
        if (c == zeroWidthNonJoiner) {
            continue;
        }
        const auto type = tableJoiningType(c);
        if (!type) {
            if (!isTransparentCategory(c)) {
                display[i] = isolatedDisplay(c, cells[i]);
            }
            continue;
        }
        if (*type != JoiningType::rightJoining && *type != JoiningType::dualJoining) {
            continue;
        }
        const bool previous = joinsPrevious(cells, i, *type);
        // Lam and an alef in the very next cell share one glyph: `second` when the lam joins the
        // letter before it, `first` otherwise. Marks of both cells follow the ligature. With lam
        // at 3 and alef at 4, entry 4 becomes a space so that the cell stays in place, and the
        // loop goes on at 5.
        if (c == lam && i + 1 < cells.size() && !endsJoining(cells[i])) {
            if (const auto ligature = lamAlefLigature(leadScalar(cells[i + 1]))) {
                std::u32string text =
                    composeDisplay(previous ? ligature->second : ligature->first, cells[i]);
                appendMarks(text, cells[i + 1]);
                display[i] = std::move(text);
                display[i + 1] = U" ";
                ++i;
                continue;
            }
        }
        const auto forms = arabicPresentationForms(c);
        if (!forms) {
            continue;
        }
        const bool next =
            *type == JoiningType::dualJoining && joinsToTheRight(nextJoiningType(cells, i));
        std::uint32_t form = forms->isolated;
        if (previous && next) {
            // Without a medial form the letter can still connect backwards, so it falls back to
            // the final one.
            form = forms->medial.value_or(forms->final);
        } else if (previous) {
            form = forms->final;
        } else if (next) {
            form = forms->initial.value_or(forms->isolated);
        }
        display[i] = composeDisplay(form, cells[i]);
    }
    return display;
}

} // namespace brisel::bidi
