/*
 * Settles which process serves this user, then applies the look, builds the runtime and enters the
 * event loop. A secondary process asks the running one to raise its window and returns 0 before
 * any of that. A later start's request ends in app.activate().
 */
#include <QApplication>
#include <chrono>
#include <optional>

#include <app/nerim_app_runtime.h>
#include <app/nerim_root_view_factory.h>
#include <app/nerim_single_instance.h>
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
    // Without a runtime folder, instance stays empty and the program runs without the
    // single-instance lock.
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
    NerimAppOptions options;
    options.rootView = nerimRootViewFactory();
    // Declared after instance, so on return the runtime is destroyed first.
    NerimAppRuntime runtime(UserDefaults::standardPath(), std::move(options));
    NerimApp& app = runtime.app();
    if (instance) {
        instance->onRaiseRequested([&app] { app.activate(); });
    }
    app.activate();
    return QApplication::exec();
}
