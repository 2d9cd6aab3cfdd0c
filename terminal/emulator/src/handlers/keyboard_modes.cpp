// The kitty keyboard protocol's flags of each screen: CSI < u, = u, > u and ? u.
#include "terminal/terminal_dispatch.h"

namespace brisel {

KittyKeyboardState& Terminal::activeKeyboardMode() {
    return isCurrentBufferAlternate() ? keyboardModeAlt_ : keyboardModeNormal_;
}

std::uint32_t Terminal::currentKeyboardFlags() const {
    return (isCurrentBufferAlternate() ? keyboardModeAlt_ : keyboardModeNormal_).flags;
}

void TerminalDispatch::keyboardFlagsControl(const KeyboardFlagsRequest& request) {
    static constexpr std::size_t maximumStackDepth = 16;
    using Kind = KeyboardFlagsRequest::Kind;
    using Change = KeyboardFlagsRequest::Change;
    KittyKeyboardState& state = terminal_.activeKeyboardMode();
    switch (request.kind) {
    case Kind::pop:
        if (state.stack.size() < request.count) {
            state.stack.clear();
            state.flags = 0;
        } else {
            state.flags = state.stack[state.stack.size() - request.count];
            state.stack.resize(state.stack.size() - request.count);
        }
        return;
    case Kind::set:
        switch (request.change) {
        case Change::replace:
            state.flags = request.flags;
            return;
        case Change::add:
            state.flags |= request.flags;
            return;
        case Change::remove:
            state.flags &= ~request.flags;
            return;
        case Change::none:
            return;
        }
        return;
    case Kind::push:
        if (state.stack.size() >= maximumStackDepth) {
            state.stack.erase(state.stack.begin());
        }
        state.stack.push_back(state.flags);
        state.flags = request.flags;
        return;
    case Kind::query:
        terminal_.emitReply({introducerBytes(ControlIntroducer::csi, terminal_.cc_.send8bit),
                             "?" + std::to_string(state.flags) + "u"});
        return;
    }
}

} // namespace brisel
