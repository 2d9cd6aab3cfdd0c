#include "terminal/terminal_dispatch.h"

namespace brisel {
namespace {

void push(std::vector<std::string>& stack, const std::string& title) {
    if (stack.size() >= Terminal::maximumTitleStackDepth) {
        stack.erase(stack.begin());
    }
    stack.push_back(title);
}

} // namespace

void TerminalDispatch::pushTitles(TitleTargets targets) {
    if (targets.windowTitle) {
        push(terminal_.terminalTitleStack_, terminal_.terminalTitle_);
    }
    if (targets.iconTitle) {
        push(terminal_.terminalIconStack_, terminal_.iconTitle_);
    }
}

void TerminalDispatch::popTitles(TitleTargets targets) {
    const auto d = terminal_.delegate();
    if (d == nullptr) {
        return;
    }
    if (targets.windowTitle && !terminal_.terminalTitleStack_.empty()) {
        terminal_.terminalTitle_ = std::move(terminal_.terminalTitleStack_.back());
        terminal_.terminalTitleStack_.pop_back();
        d->titleChanged(terminal_, terminal_.terminalTitle_);
    }
    if (targets.iconTitle && !terminal_.terminalIconStack_.empty()) {
        terminal_.iconTitle_ = std::move(terminal_.terminalIconStack_.back());
        terminal_.terminalIconStack_.pop_back();
        d->iconTitleChanged(terminal_, terminal_.iconTitle_);
    }
}

} // namespace brisel
