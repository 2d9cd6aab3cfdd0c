#pragma once

#include <QMainWindow>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>

#include <app/nerim_app_delegate.h>
#include <app/nerim_app_menus.h>
#include <app/nerim_app_services.h>
#include <app/nerim_relauncher.h>

namespace nerim {

inline constexpr QSize minimumWindowSize{980, 620};
inline constexpr QSize defaultWindowSize{1220, 780};

// The minimum size lowered to what the screen has room for.
QSize minimumWindowSizeFor(const std::optional<QSize>& availableSize);
// The default size lowered to what the screen has room for.
QSize initialWindowSize(const std::optional<QSize>& availableSize);

struct NerimAppOptions {
    NerimRootViewFactory rootView;
    NerimRelaunchTarget relaunch = NerimRelaunchTarget::current();
    // How the application ends (after a successful relaunch and on Quit).
    std::function<void()> quit;
};

// The application object: owns the single main window with its menus, the relaunch flow, the
// chrome, and the services the root view is built with. Destroying it destroys the window (the
// root view cancels its model tasks then) and turns the GUI queue until the tasks on it have
// ended (for at most a few seconds), before the contexts it was given go.
// Owning thread: the GUI thread.
class NerimApp {
public:
    NerimApp(NerimAppContexts contexts, NerimAppOptions options);
    ~NerimApp();
    NerimApp(const NerimApp&) = delete;
    NerimApp& operator=(const NerimApp&) = delete;

    QMainWindow& window() { return *window_; }
    NerimAppMenus& menus() { return *menus_; }
    NerimRelauncher& relauncher() { return *relauncher_; }
    const NerimAppServices& services() const { return services_; }

    // Shows, raises and activates the window (also when another start asks for it); nothing once
    // the window has gone at exit.
    void activate();

private:
    NerimLocalization localization_;
    NerimLanguagePreferences languagePreferences_;
    NerimSymbols symbols_;
    NerimAppServices services_;
    std::unique_ptr<QMainWindow> window_;
    std::unique_ptr<NerimAppMenus> menus_;
    std::unique_ptr<NerimRelauncher> relauncher_;
    NerimAppDelegate* delegate_; // a child of the window; null once it has gone
};

} // namespace nerim
