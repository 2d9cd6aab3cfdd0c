/*
 * Turns the raw parameter lists of control sequences into small typed values before a handler sees
 * them. Most readers are plain functions that pick parameters by position, supply defaults and
 * report an unrecognised form as unknown or as an empty optional; they hold no state and do not
 * touch the terminal. SGR is the exception: its list is walked lazily, and each step decides how
 * many of the following parameters belong to the current attribute. Several readers use the first
 * parameter without a size check, so their callers must pass a list that is not empty.
 */
#include "terminal/control_arguments.h"

#include <algorithm>

#include "handlers/handler_support.h"

namespace brisel {
namespace {

// A 0 that was sent is kept as 0; only an index past the end counts as absent.
std::optional<std::int64_t> given(const Params& p, std::size_t index) {
    return index < p.size() ? std::optional(p[index]) : std::nullopt;
}

/// A parameter whose 0 means the same as absent.
std::optional<std::int64_t> nonZero(const Params& p, std::size_t index) {
    return index < p.size() && p[index] != 0 ? std::optional(p[index]) : std::nullopt;
}

// Position and repetition make no difference, so a sequence may list its modes in any order.
bool names(const Params& p, std::int64_t value) {
    return std::find(p.begin(), p.end(), value) != p.end();
}

} // namespace

RectangleArea RectangleArea::at(const Params& p, std::size_t first) {
    return {given(p, first), given(p, first + 1), given(p, first + 2), given(p, first + 3)};
}

RectangleCopy RectangleCopy::from(const Params& p) {
    return {{nonZero(p, 0), nonZero(p, 1), nonZero(p, 2), nonZero(p, 3)},
            nonZero(p, 4).value_or(1),
            nonZero(p, 5).value_or(1),
            nonZero(p, 6).value_or(1),
            nonZero(p, 7).value_or(1)};
}

ChecksumRequest ChecksumRequest::from(const Params& p) {
    // Index 1 is passed over. The area exists from the third parameter on, possibly with absent
    // corners: 7;1;2 gives id 7 and an area with just its top set to 2.
    return {p[0], p.size() >= 3 ? std::optional(RectangleArea::at(p, 2)) : std::nullopt};
}

// Keeps a reference to the parameters and a view of the separators, so both must outlive this
// object and its iterators. The colon count stops one short of the parameters, so a separator
// after the last one joins nothing.
SgrAttributes::SgrAttributes(const Params& p, ByteSpan separators)
    : params_(p), separators_(separators),
      colonCount_(p.empty() ? 0 : std::min(separators.size(), p.size() - 1)) {}

SgrAttributes::Iterator::Iterator(const SgrAttributes& list, std::size_t at)
    : list_(&list), at_(at) {
    // Reads ahead so that dereferencing just returns the stored attribute; at the end position
    // nothing is read.
    read();
}

SgrAttributes::Iterator& SgrAttributes::Iterator::operator++() {
    at_ = next_;
    read();
    return *this;
}

void SgrAttributes::Iterator::read() {
    const Params& p = list_->params_;
    if (at_ >= p.size()) {
        return;
    }
    const std::int64_t code = p[at_];
    std::size_t count = 0;
    if (code == 4) {
        // 4:n names the underline's style; 4;n is two attributes.
        count = list_->colonAfter(at_) && at_ + 1 < p.size() ? 1 : 0;
    } else if (code == 38 || code == 48 || code == 58) {
        const std::size_t s = at_ + 1;
        if (s >= p.size()) {
            count = 0;
        } else if (!list_->colonAfter(at_)) {
            // The semicolon form takes as many values as its selector needs: 38;5;196;1 gives 38
            // two arguments and leaves 1 as the next attribute, and 38;2;r;g;b takes four.
            if (p[s] == 5 && s + 1 < p.size()) {
                count = 2;
            } else if (p[s] == 2 && s + 3 < p.size()) {
                count = 4;
            } else if (p[s] == 2 || p[s] == 5) {
                // Cut short: what there is belongs to the colour, none of it is an attribute.
                count = p.size() - s;
            } else {
                // An unknown selector is consumed alone, and what follows it is read as attributes
                // again.
                count = 1;
            }
        } else {
            count = 1;
            // The colon form takes everything joined to it, however long: 38:2:0:10:20:30;1 gives
            // five arguments, and the walk resumes at the 1.
            while (list_->colonAfter(s + count - 1) && s + count < p.size()) {
                ++count;
            }
        }
    }
    current_ = {code, std::span(p.begin() + at_ + 1, count)};
    // At least one past the current position, so the walk advances even when an attribute has no
    // arguments.
    next_ = at_ + 1 + count;
}

TitleModes TitleModes::from(const Params& p) {
    return {names(p, 0), names(p, 1), names(p, 2), names(p, 3)};
}

TitleTargets TitleTargets::from(std::int64_t which) {
    return {which == 0 || which == 2, which == 0 || which == 1};
}

WindowOperation WindowOperation::from(const Params& p) {
    using Kind = WindowOperation::Kind;
    using C = WindowManipulationCommand::Case;
    const auto command = [](C kind, std::int64_t first = 0, std::int64_t second = 0) {
        return WindowOperation{Kind::command, {kind, first, second}};
    };
    const auto report = [](C kind) { return WindowOperation{Kind::sizeReport, {kind}}; };
    const auto withTwo = [&p](std::int64_t code) { return p.size() == 3 && p[0] == code; };
    // Tested ahead of the forms that check the length, because the title stack operations accept
    // further parameters.
    if (p[0] == 22 || p[0] == 23) {
        return {
            p[0] == 22 ? Kind::pushTitles : Kind::popTitles, {}, TitleTargets::from(param(p, 1))};
    }
    // Sizes come as height;width, the command takes width first.
    if (withTwo(3)) {
        return command(C::moveWindowTo, p[1], p[2]);
    }
    if (withTwo(4)) {
        return command(C::resizeWindowTo, p[2], p[1]);
    }
    if (withTwo(8)) {
        // 8;24;80 asks for 24 rows and 80 columns and becomes resizeTerminal with 80, 24.
        return command(C::resizeTerminal, p[2], p[1]);
    }
    // The upper bound keeps the index inside the table of four; 9;4 falls through and ends as
    // unknown.
    if (p.size() == 2 && p[0] == 9 && p[1] <= 3) {
        static constexpr C maximize[] = {C::restoreMaximizedWindow, C::maximizeWindow,
                                         C::maximizeWindowVertically,
                                         C::maximizeWindowHorizontally};
        return command(maximize[p[1]]);
    }
    if (p.size() == 2 && p[0] == 10 && p[1] <= 2) {
        static constexpr C fullScreen[] = {C::undoFullScreen, C::switchToFullScreen,
                                           C::toggleFullScreen};
        return command(fullScreen[p[1]]);
    }
    if (p.size() == 2 && p[0] == 14 && p[1] == 2) {
        return report(C::reportTerminalWindowPixelDimension);
    }
    // The forms left take exactly one parameter, so a known code with extra ones is unknown rather
    // than half obeyed.
    if (p.size() != 1) {
        return {};
    }
    switch (p[0]) {
    case 1:
        return command(C::deiconifyWindow);
    case 2:
        return command(C::iconifyWindow);
    case 5:
        return command(C::bringToFront);
    case 6:
        return command(C::sendToBack);
    case 7:
        return command(C::refreshWindow);
    case 14:
        return report(C::reportTextAreaPixelDimension);
    case 15:
        return report(C::reportSizeOfScreenInPixels);
    case 16:
        return report(C::reportCellSizeInPixels);
    case 18:
        return report(C::reportTextAreaCharacters);
    case 19:
        return report(C::reportScreenSizeCharacters);
    case 20:
        return {Kind::iconLabelReport};
    case 21:
        return {Kind::titleReport};
    default:
        return {};
    }
}

BidiPrivateModes BidiPrivateModes::from(const Params& p) {
    return {names(p, 1243), names(p, 2500), names(p, 2501)};
}

std::optional<KeyboardFlagsRequest> KeyboardFlagsRequest::from(const Params& p, ByteSpan collect) {
    if (collect.size() != 1) {
        return std::nullopt;
    }
    const std::int64_t first = p.empty() ? 0 : p[0];
    // Keeps the low five bits: 33 becomes 1.
    const auto flags = static_cast<std::uint32_t>(first & 31);
    switch (collect[0]) {
    case '<':
        // Absent, 0 and 1 all pop one entry.
        return KeyboardFlagsRequest{Kind::pop, 0, Change::none,
                                    first >= 2 ? static_cast<std::size_t>(first) : 1};
    case '=': {
        const std::int64_t how = p.size() >= 2 ? p[1] : 1;
        // A missing second parameter means replace; a value outside 1 to 3 yields a request that
        // changes nothing.
        const Change change = how == 1   ? Change::replace
                              : how == 2 ? Change::add
                              : how == 3 ? Change::remove
                                         : Change::none;
        return KeyboardFlagsRequest{Kind::set, flags, change};
    }
    case '>':
        return KeyboardFlagsRequest{Kind::push, flags};
    case '?':
        return KeyboardFlagsRequest{Kind::query};
    default:
        return std::nullopt;
    }
}

} // namespace brisel
