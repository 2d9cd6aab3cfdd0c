// The kitty keyboard protocol's flags of each screen: CSI < u, = u, > u and ? u.
#include "terminal/terminal_dispatch.h"

namespace brisel {

KittyKeyboardState& Terminal::activeKeyboardMode() {
    return isCurrentBufferAlternate() ? keyboardModeAlt_ : keyboardModeNormal_;
}

std::uint32_t Terminal::currentKeyboardFlags() const {
    return (isCurrentBufferAlternate() ? keyboardModeAlt_ : keyboardModeNormal_).flags;
}

// Returns false, with nothing changed, unless there is exactly one intermediate byte and it is one
// of the four handled here.
bool TerminalDispatch::kittyKeyboardControl(const Params& p, ByteSpan collect) {
    static constexpr std::size_t maximumStackDepth = 16;
    if (collect.size() != 1) {
        return false;
    }
    KittyKeyboardState& state = terminal_.activeKeyboardMode();
    const std::int64_t p1 = p.empty() ? 0 : p[0];
    switch (collect[0]) {
    case '<': {
        const std::size_t n = p1 >= 2 ? static_cast<std::size_t>(p1) : 1;
        // Popping more than the stack holds empties it and turns the flags off.
        if (state.stack.size() < n) {
            state.stack.clear();
            state.flags = 0;
        } else {
            // With the stack 1, 5, 7 and n 2, the flags become 5 and the stack keeps only 1.
            state.flags = state.stack[state.stack.size() - n];
            state.stack.resize(state.stack.size() - n);
        }
        return true;
    }
    case '=': {
        const auto v = static_cast<std::uint32_t>(p1 & 31);
        // A missing mode counts as 1, which replaces the flags; 2 adds the given bits and 3
        // removes them. Other modes change nothing but still count as handled.
        const std::int64_t mode = p.size() >= 2 ? p[1] : 1;
        if (mode == 1) {
            state.flags = v;
        } else if (mode == 2) {
            state.flags |= v;
        } else if (mode == 3) {
            state.flags &= ~v;
        }
        return true;
    }
    case '>':
        // A full stack loses its oldest entry, so the newest states are kept and the depth stays
        // at 16.
        if (state.stack.size() >= maximumStackDepth) {
            state.stack.erase(state.stack.begin());
        }
        state.stack.push_back(state.flags);
        state.flags = static_cast<std::uint32_t>(p1 & 31);
        return true;
    case '?':
        terminal_.emitReply({introducerBytes(ControlIntroducer::csi, terminal_.cc_.send8bit),
                             "?" + std::to_string(state.flags) + "u"});
        return true;
    default:
        return false;
    }
}

} // namespace brisel
