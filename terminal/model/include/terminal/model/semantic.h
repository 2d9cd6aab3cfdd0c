#pragma once

// Shell-integration (OSC 133) value types shared by the screen model and the emulator.

#include <cstdint>
#include <optional>

#include <terminal/model/position.h>

namespace brisel {

// The kind of a prompt mark; stored in one byte.
enum class SemanticPromptKind : std::uint8_t { initial, right, continuation, secondary };

// The shell-integration content of a cell. `kind` is meaningful only for `Case::prompt`.
struct SemanticContent {
    enum class Case : std::uint8_t { prompt, none, input, output };

    Case content = Case::none;
    SemanticPromptKind kind = SemanticPromptKind::initial;

    static constexpr SemanticContent none() { return {Case::none, SemanticPromptKind::initial}; }
    static constexpr SemanticContent input() { return {Case::input, SemanticPromptKind::initial}; }
    static constexpr SemanticContent output() {
        return {Case::output, SemanticPromptKind::initial};
    }
    static constexpr SemanticContent prompt(SemanticPromptKind kind) {
        return {Case::prompt, kind};
    }

    // The one-byte cell code: none 0, prompt initial 1 ... secondary 4, input 5, output 6.
    // Without a switch: every print run asks.
    constexpr std::uint8_t cellCode() const {
        constexpr std::uint8_t codes[] = {0, 0, 5, 6}; // by case; prompts add their kind
        const auto c = static_cast<std::uint8_t>(content);
        if (c > 3) {
            return 0;
        }
        const std::uint8_t promptKind =
            content == Case::prompt ? static_cast<std::uint8_t>(1 + static_cast<std::uint8_t>(kind))
                                    : 0;
        return static_cast<std::uint8_t>(codes[c] + promptKind);
    }

    // Codes of 7 or more read as none.
    static constexpr SemanticContent fromCellCode(std::uint8_t code) {
        if (code >= 1 && code <= 4) {
            return prompt(static_cast<SemanticPromptKind>(code - 1));
        }
        if (code == 5) {
            return input();
        }
        if (code == 6) {
            return output();
        }
        return none();
    }

    // Payload-aware equality: the kind only counts for prompts.
    friend constexpr bool operator==(const SemanticContent& a, const SemanticContent& b) {
        return a.content == b.content && (a.content != Case::prompt || a.kind == b.kind);
    }
};

// A prompt mark kept on a line. Compared and sorted by `column` only inside the model.
struct SemanticMark {
    SemanticPromptKind kind = SemanticPromptKind::initial;
    std::int64_t column = 0;
    std::uint64_t group = 0;

    friend bool operator==(const SemanticMark&, const SemanticMark&) = default;
};

struct SemanticPromptAnchor {
    Position position;
    SemanticPromptKind kind = SemanticPromptKind::initial;

    friend bool operator==(const SemanticPromptAnchor&, const SemanticPromptAnchor&) = default;
};

enum class SemanticInputState : std::uint8_t { idle, prompt, armed, submitted };

enum class SemanticPromptCursorClickMode : std::uint8_t {
    line,
    multiple,
    conservativeVertical,
    smartVertical
};

// How the shell wants clicks inside its prompt handled; the buffer only stores it.
// `cursorMode` is meaningful only for `Case::cursorKeys`.
struct SemanticPromptClickMode {
    enum class Case : std::uint8_t { cursorKeys, none, clickEventsAbsolute, clickEventsRelative };

    Case mode = Case::none;
    SemanticPromptCursorClickMode cursorMode = SemanticPromptCursorClickMode::line;

    static constexpr SemanticPromptClickMode none() { return {}; }
    static constexpr SemanticPromptClickMode cursorKeys(SemanticPromptCursorClickMode m) {
        return {Case::cursorKeys, m};
    }
    static constexpr SemanticPromptClickMode clickEventsAbsolute() {
        return {Case::clickEventsAbsolute, SemanticPromptCursorClickMode::line};
    }
    static constexpr SemanticPromptClickMode clickEventsRelative() {
        return {Case::clickEventsRelative, SemanticPromptCursorClickMode::line};
    }

    friend constexpr bool operator==(const SemanticPromptClickMode& a,
                                     const SemanticPromptClickMode& b) {
        return a.mode == b.mode && (a.mode != Case::cursorKeys || a.cursorMode == b.cursorMode);
    }
};

} // namespace brisel
