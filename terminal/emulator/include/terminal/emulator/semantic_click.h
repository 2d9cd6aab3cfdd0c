#pragma once

// What a click inside the current prompt needs: the modifiers held, what the view recorded
// of the press, the terminal's policy, and the layout of the prompt's input cells.

#include <cstdint>
#include <vector>

namespace brisel {

/// A set of modifier keys over a raw byte.
struct SemanticPromptClickModifiers {
    std::uint8_t rawValue = 0;

    static constexpr SemanticPromptClickModifiers shift() { return {1}; }
    static constexpr SemanticPromptClickModifiers control() { return {2}; }
    static constexpr SemanticPromptClickModifiers option() { return {4}; }
    static constexpr SemanticPromptClickModifiers command() { return {8}; }

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr SemanticPromptClickModifiers operator|(SemanticPromptClickModifiers other) const {
        return {static_cast<std::uint8_t>(rawValue | other.rawValue)};
    }
    friend bool operator==(SemanticPromptClickModifiers, SemanticPromptClickModifiers) = default;
};

/// Which clicks may move the shell cursor: those with exactly the given modifiers, none, or
/// those without modifiers.
struct SemanticPromptClickBehavior {
    enum class Case : std::uint8_t { requireModifier, disabled, enabled };

    Case behavior = Case::enabled;
    SemanticPromptClickModifiers modifiers;

    static constexpr SemanticPromptClickBehavior requireModifier(SemanticPromptClickModifiers m) {
        return {Case::requireModifier, m};
    }
    static constexpr SemanticPromptClickBehavior disabled() { return {Case::disabled, {}}; }
    static constexpr SemanticPromptClickBehavior enabled() { return {Case::enabled, {}}; }

    /// Whether a click holding these modifiers qualifies.
    constexpr bool admits(SemanticPromptClickModifiers held) const {
        switch (behavior) {
        case Case::requireModifier:
            return held == modifiers;
        case Case::enabled:
            return held.isEmpty();
        case Case::disabled:
            return false;
        }
        return false;
    }
    friend bool operator==(const SemanticPromptClickBehavior&,
                           const SemanticPromptClickBehavior&) = default;
};

/// What the view recorded about a mouse press.
struct SemanticPromptPointerSnapshot {
    bool selectionWasActive = false;
    bool didDrag = false;
    std::int64_t clickCount = 0;
    bool pressWasSemanticEligible = false;
    friend bool operator==(const SemanticPromptPointerSnapshot&,
                           const SemanticPromptPointerSnapshot&) = default;
};

/// The rows of the current prompt and how its input cells count. Offsets count input cells
/// from the first row of the layout, one more for each break between logical lines.
struct SemanticPromptInputLayout {
    std::vector<std::int64_t> rows;              // absolute rows, top to bottom
    std::vector<std::int64_t> rowStarts;         // input offset of each row's first input cell
    std::vector<std::int64_t> logicalLines;      // logical input line of each row, 0 first
    std::vector<std::int64_t> logicalLineStarts; // input offset where each row's line begins
    std::int64_t total = 0;
    bool hasInput = false;
};

/// Where a position lies in the prompt's input.
struct SemanticInputOffset {
    std::int64_t offset = 0;
    std::int64_t logicalLine = 0;
    std::int64_t offsetInLine = 0;
    friend bool operator==(const SemanticInputOffset&, const SemanticInputOffset&) = default;
};

} // namespace brisel
