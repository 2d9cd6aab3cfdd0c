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
            push(terminalTitleStack_, terminalTitle_);
        }
        if (which == 0 || which == 1) {
            push(terminalIconStack_, iconTitle_);
        }
        return;
    }
    if (p[0] == 23) {
        if ((which == 0 || which == 2) && !terminalTitleStack_.empty()) {
            terminalTitle_ = std::move(terminalTitleStack_.back());
            terminalTitleStack_.pop_back();
            d->titleChanged(*this, terminalTitle_);
        }
        if ((which == 0 || which == 1) && !terminalIconStack_.empty()) {
            iconTitle_ = std::move(terminalIconStack_.back());
            terminalIconStack_.pop_back();
            d->iconTitleChanged(*this, iconTitle_);
        }
        return;
    }
    windowOperation(p, collect);
}

} // namespace brisel
