#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include <core/platform/blocking_pool.h>
#include <core/platform/core_context.h>
#include <core/platform/user_defaults.h>
#include <core/text/nerim_language_preferences.h>
#include <core/text/nerim_localization.h>
#include <ui/gui_executor.h>
#include <ui/nerim_symbol.h>

namespace nerim {

// What the entry makes before the window: the executors, the blocking pool and the one
// process-wide user-defaults store. They outlive the application object.
struct NerimAppContexts {
    GuiContext& gui;
    CoreContext& core;
    BlockingPool& blocking;
    UserDefaults& defaults;
};

// What the window's content is built with.
struct NerimAppServices {
    NerimAppContexts contexts;
    const NerimLocalization& localization;
    NerimLanguagePreferences& languagePreferences;
    NerimSymbols& symbols;
};

// Makes the root view that fills the window. Without one the window shows its empty surface.
using NerimRootViewFactory = std::function<std::unique_ptr<QWidget>(const NerimAppServices&)>;

} // namespace nerim
