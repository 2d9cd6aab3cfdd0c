/*
 * Saves and restores the window title and the icon title on two separate stacks: CSI 22 t pushes,
 * CSI 23 t pops and tells the delegate. The second parameter picks the target: 0 both, 1 the icon
 * title, 2 the window title. Other operations, and sequences with collected bytes, go on to
 * windowOperation.
 */
#include "handlers/handler_support.h"
#include "terminal/terminal_dispatch.h"

namespace brisel {
namespace {

void push(std::vector<std::string>& stack, const std::string& title) {
    // A full stack drops its oldest entry, so the latest titles can still be restored.
    if (stack.size() >= Terminal::maximumTitleStackDepth) {
        stack.erase(stack.begin());
    }
    stack.push_back(title);
}

} // namespace

void TerminalDispatch::dispatchCsiT(const Params& p, ByteSpan collect) {
    if (!collect.empty()) {
        windowOperation(p, collect);
        return;
    }
    const auto d = terminal_.delegate();
    if (d == nullptr) {
        return;
    }
    const int which = param(p, 1);
    if (p[0] == 22) {
        if (which == 0 || which == 2) {
            push(terminal_.terminalTitleStack_, terminal_.terminalTitle_);
        }
        if (which == 0 || which == 1) {
            push(terminal_.terminalIconStack_, terminal_.iconTitle_);
        }
        return;
    }
    if (p[0] == 23) {
        // Popping an empty stack keeps the current title and notifies nobody.
        if ((which == 0 || which == 2) && !terminal_.terminalTitleStack_.empty()) {
            terminal_.terminalTitle_ = std::move(terminal_.terminalTitleStack_.back());
            terminal_.terminalTitleStack_.pop_back();
            d->titleChanged(terminal_, terminal_.terminalTitle_);
        }
        if ((which == 0 || which == 1) && !terminal_.terminalIconStack_.empty()) {
            terminal_.iconTitle_ = std::move(terminal_.terminalIconStack_.back());
            terminal_.terminalIconStack_.pop_back();
            d->iconTitleChanged(terminal_, terminal_.iconTitle_);
        }
        return;
    }
    windowOperation(p, collect);
}

} // namespace brisel
