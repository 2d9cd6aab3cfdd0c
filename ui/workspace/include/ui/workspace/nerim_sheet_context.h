#pragma once

#include <functional>

#include <asio/awaitable.hpp>

#include <core/platform/clock.h>
#include <core/text/nerim_localization.h>
#include <ui/gui_executor.h>
#include <ui/nerim_symbol.h>

namespace nerim {

// What the workspace sheets label, draw and time with. Everything outlives the sheets and the
// tasks they start (the copy timers run on after a sheet has closed).
struct NerimSheetContext {
    const NerimLocalization& localization;
    NerimSymbols& symbols;
    GuiExecutor gui;
    const ContinuousClock& clock;
};

// An asynchronous action of a sheet, run as its own task on the GUI executor.
using NerimSheetAction = std::function<asio::awaitable<void>()>;

} // namespace nerim
