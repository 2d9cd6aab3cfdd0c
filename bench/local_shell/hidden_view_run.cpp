#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <ui/local_shell/nerim_local_process_terminal_view.h>

#include "cat_runs.h"

namespace nerim::bench {

namespace {

class EndWatch final : public brisel::LocalProcessTerminalViewDelegate {
public:
    bool ended = false;
    void processEnded(brisel::LocalProcessTerminalView&, const brisel::ProcessExit&) override {
        ended = true;
    }
};

} // namespace

double hiddenViewCatSeconds(const std::string& path) {
    // A shown window whose current page is not the terminal, as a tab in the background.
    QWidget window;
    // NOLINTBEGIN(cppcoreguidelines-owning-memory): the window owns its parts
    auto* layout = new QVBoxLayout(&window); // owned by the window
    auto* stack = new QStackedWidget();      // owned by the window
    layout->addWidget(stack);
    stack->addWidget(new QLabel(QStringLiteral("front"))); // owned by the stack
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(13);
    brisel::TerminalOptions options = brisel::TerminalOptions::defaultOptions();
    options.cols = 80;
    options.rows = 25;
    auto* view = new NerimLocalProcessTerminalView(font, options); // owned by the stack
    stack->addWidget(view);
    // NOLINTEND(cppcoreguidelines-owning-memory)
    window.resize(800, 500);
    window.show();
    QApplication::processEvents();
    auto watch = std::make_shared<EndWatch>();
    view->setProcessDelegate(watch);
    QElapsedTimer clock;
    clock.start();
    view->startProcess("/bin/cat", {path});
    while (!watch->ended && clock.elapsed() < 600'000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

} // namespace nerim::bench
