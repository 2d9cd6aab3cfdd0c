#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <chrono>

#include <app/nerim_app.h>
#include <core/platform/log.h>

#include "nerim_window_surface.h"

namespace nerim {
namespace {

// How long the exit lets the window's tasks end. They end in milliseconds once cancelled; the
// limit only keeps one that never ends from holding the exit.
constexpr std::chrono::seconds tasksEndLimit{3};

} // namespace

// A window larger than the screen puts its controls out of reach (a small or scaled screen):
// the screen bounds the minimum too.
QSize minimumWindowSizeFor(const std::optional<QSize>& availableSize) {
    return availableSize ? minimumWindowSize.boundedTo(*availableSize) : minimumWindowSize;
}

QSize initialWindowSize(const std::optional<QSize>& availableSize) {
    return availableSize ? defaultWindowSize.boundedTo(*availableSize) : defaultWindowSize;
}

NerimApp::NerimApp(NerimAppContexts contexts, NerimAppOptions options)
    : localization_(contexts.defaults),
      languagePreferences_(contexts.defaults, localization_), services_{contexts, localization_,
                                                                        languagePreferences_,
                                                                        symbols_},
      window_(std::make_unique<QMainWindow>()) {
    auto quit = options.quit ? options.quit : [] { QCoreApplication::quit(); };
    window_->setWindowTitle(QStringLiteral("Nerim Shell"));
    std::optional<QSize> available;
    if (auto* screen = QGuiApplication::primaryScreen()) {
        available = screen->availableGeometry().size();
    }
    window_->setMinimumSize(minimumWindowSizeFor(available));
    window_->resize(initialWindowSize(available));

    std::unique_ptr<QWidget> root;
    if (options.rootView) {
        root = options.rootView(services_);
    }
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the window
    window_->setCentralWidget(new NerimWindowSurface(std::move(root)));

    relauncher_ = std::make_unique<NerimRelauncher>(*window_, localization_,
                                                    std::move(options.relaunch), quit);
    menus_ = std::make_unique<NerimAppMenus>(
        *window_, localization_,
        NerimMenuActions{[this] { relauncher_->reloadApplication(); }, quit});
    languagePreferences_.observe([this](NerimAppLanguage) {
        // The preference is stored after the observers ran: look the titles up afterwards.
        QMetaObject::invokeMethod(
            window_.get(), [this] { menus_->retranslate(); }, Qt::QueuedConnection);
    });
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): a child of the window
    delegate_ = new NerimAppDelegate(*window_);
}

NerimApp::~NerimApp() {
    // The window first, while the menus its focus changes still call into are alive; the root
    // view goes with it and cancels its model tasks.
    window_.reset();
    delegate_ = nullptr;
    // Cancelled tasks end on the GUI queue, which the program no longer turns once its loop has
    // returned; writes queued meanwhile run there too. Until they have ended, their frames hold
    // core strands and timers and what this object lends them, so the queue is turned here,
    // while all of that still lives.
    if (!services_.contexts.gui.runUntilIdle(tasksEndLimit)) {
        Logger("app").log(LogLevel::error, "tasks still running at exit");
    }
}

void NerimApp::activate() {
    // A second start may ask for the window while the exit turns the queue, after it has gone.
    if (delegate_ != nullptr) {
        delegate_->activate();
    }
}

} // namespace nerim
