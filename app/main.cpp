#include <QApplication>
#include <chrono>
#include <optional>

#include <app/nerim_app.h>
#include <app/nerim_root_view_factory.h>
#include <app/nerim_single_instance.h>
#include <core/platform/blocking_pool.h>
#include <core/platform/core_context.h>
#include <core/platform/user_defaults.h>
#include <ui/gui_executor.h>
#include <ui/nerim_palette.h>

int main(int argc, char** argv) {
    using namespace nerim;
    QApplication::setApplicationName(QStringLiteral("nerim-shell"));
    QApplication::setApplicationDisplayName(QStringLiteral("Nerim Shell"));
    // Wayland's app id and the icon come from the desktop file's name.
    QGuiApplication::setDesktopFileName(QStringLiteral("nerim-shell"));
    QApplication application(argc, argv);

    // A relaunched process waits for the one that started it to exit.
    std::optional<NerimSingleInstance> instance;
    if (auto folder = privateRuntimeFolder()) {
        bool relaunched = QApplication::arguments().contains(QString::fromLatin1(relaunchArgument));
        instance.emplace(*folder, relaunched ? std::chrono::milliseconds(10000)
                                             : std::chrono::milliseconds(0));
        if (instance->role() == NerimSingleInstance::Role::secondary) {
            instance->askRunningToRaise();
            return 0;
        }
    }

    applyNerimLook();
    // Destroyed in reverse: the window first, then the blocking pool (keyring writes finish),
    // then the core context.
    GuiContext gui;
    CoreContext core;
    BlockingPool blocking;
    UserDefaults defaults(UserDefaults::standardPath());
    NerimAppOptions options;
    options.rootView = nerimRootViewFactory();
    NerimApp app(NerimAppContexts{gui, core, blocking, defaults}, std::move(options));
    if (instance) {
        instance->onRaiseRequested([&app] { app.activate(); });
    }
    app.activate();
    return QApplication::exec();
}
