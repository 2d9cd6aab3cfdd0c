#pragma once

// The options of one OSC 133 sequence.

#include <optional>

#include <terminal/model/semantic.h>

namespace brisel {

struct SemanticPromptOptions {
    SemanticPromptKind kind = SemanticPromptKind::initial;
    /// clickEventsAbsolute or clickEventsRelative; none when not asked for.
    SemanticPromptClickMode clickEvents = SemanticPromptClickMode::none();
    std::optional<SemanticPromptCursorClickMode> cursorClickMode;
    bool specialKeys = false;
};

} // namespace brisel
