#include <terminal/emulator/terminal.h>

#include "handlers/handler_support.h"

namespace brisel {
namespace {

void push(std::vector<std::string>& stack, const std::string& title) {
    if (stack.size() >= Terminal::maximumTitleStackDepth) {
        stack.erase(stack.begin());
    }
    stack.push_back(title);
}

} // namespace

void Terminal::dispatchCsiT(const Params& p, ByteSpan collect) {
    if (!collect.empty()) {
        windowOperation(p, collect);
        return;
    }
    const auto d = delegate();
    if (d == nullptr) {
        return;
    }
    const int which = param(p, 1);
    if (p[0] == 22) {
        if (which == 0 || which == 2) {
            push(terminalTitleStack, terminalTitle);
        }
        if (which == 0 || which == 1) {
            push(terminalIconStack, iconTitle);
        }
        return;
    }
    if (p[0] == 23) {
        if ((which == 0 || which == 2) && !terminalTitleStack.empty()) {
            terminalTitle = std::move(terminalTitleStack.back());
            terminalTitleStack.pop_back();
            d->titleChanged(*this, terminalTitle);
        }
        if ((which == 0 || which == 1) && !terminalIconStack.empty()) {
            iconTitle = std::move(terminalIconStack.back());
            terminalIconStack.pop_back();
            d->iconTitleChanged(*this, iconTitle);
        }
        return;
    }
    windowOperation(p, collect);
}

} // namespace brisel
