// The local-process view: the view and its child joined through one link object, since the view
// and the process both hold their delegates weakly.
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QStringDecoder>
#include <QThreadPool>
#include <cmath>

#include <terminal/view/local_process_terminal_view.h>

namespace brisel {

// Both delegates of the view: forwards to the view while it exists.
class LocalProcessTerminalView::Link final : public TerminalViewDelegate,
                                             public LocalProcessDelegate {
public:
    explicit Link(LocalProcessTerminalView* view) : view_(view) {}

    // TerminalViewDelegate
    void sizeChanged(TerminalView&, int cols, int rows) override {
        if (view_) {
            view_->viewSizeChanged(cols, rows);
        }
    }
    void titleChanged(TerminalView&, const std::string& title) override {
        if (view_) {
            view_->setTerminalTitle(title);
        }
    }
    void currentDirectoryChanged(TerminalView&,
                                 const std::optional<std::string>& directory) override {
        if (view_) {
            view_->hostCurrentDirectoryUpdate(directory);
        }
    }
    void send(TerminalView&, ByteSpan bytes) override {
        if (view_) {
            view_->sendToProcess(bytes);
        }
    }
    void openLink(TerminalView&, const std::string& link,
                  const std::map<std::string, std::string>&) override {
        TerminalView::openLink(link);
    }
    void copyToClipboard(TerminalView&, const Bytes& content) override {
        if (view_) {
            view_->clipboardCopy(content);
        }
    }
    // Clipboard reads are never answered: any program in the shell, or on a host reached from
    // it, could otherwise read what the user copied.
    std::optional<Bytes> readClipboard(TerminalView&) override { return std::nullopt; }

    // LocalProcessDelegate
    void processTerminated(LocalProcess&, const ProcessExit& exit) override {
        if (view_) {
            view_->processTerminated(exit);
        }
    }
    void dataReceived(std::span<const std::uint8_t> slice) override {
        if (view_) {
            view_->dataReceived(slice);
        }
        // A command waits for a read: so does the output behind it, in the process's queue.
        if (view_ && view_->emulator().holdsOutput()) {
            view_->process_->pauseDelivery();
        }
    }
    WindowSize getWindowSize() override { return view_ ? view_->getWindowSize() : WindowSize{}; }

private:
    QPointer<LocalProcessTerminalView> view_;
};

namespace {

TerminalViewEnvironment withLocalMedia(TerminalViewEnvironment environment) {
    environment.mediaPolicy = KittyMediaPolicy::local();
    return environment;
}

} // namespace

LocalProcessTerminalView::LocalProcessTerminalView(QWidget* parent, std::optional<QFont> font,
                                                   TerminalOptions options,
                                                   TerminalViewEnvironment environment)
    : TerminalView(parent, std::move(font), std::move(options), withLocalMedia(environment)),
      mediaReadPool_(environment.mediaReadPool != nullptr ? environment.mediaReadPool
                                                          : QThreadPool::globalInstance()),
      link_(std::make_shared<Link>(this)) {
    setTerminalDelegate(link_);
    process_ = std::make_unique<LocalProcess>(link_, std::make_shared<QtEventLoopExecutor>(),
                                              DeliveryMode::batched);
    setKittyMediaReader([view = QPointer<LocalProcessTerminalView>(this)](KittyMediaRead work) {
        if (view) {
            view->readMediaOffThread(std::move(work));
        }
    });
}

// The view stops reporting to the link, then the process goes: it hangs the child up and reaps
// it, and nothing is delivered after. The base view's own teardown then reaches neither.
LocalProcessTerminalView::~LocalProcessTerminalView() {
    setTerminalDelegate({});
    process_.reset();
}

void LocalProcessTerminalView::startProcess(const std::string& executable,
                                            const std::vector<std::string>& args,
                                            const std::optional<std::vector<std::string>>& env,
                                            const std::optional<std::string>& execName,
                                            const std::optional<std::string>& currentDirectory) {
    if (process_->running()) {
        return;
    }
    process_->startProcess(executable, args, env, execName, currentDirectory);
}

void LocalProcessTerminalView::terminate() {
    process_->terminate();
}

void LocalProcessTerminalView::setHostLogging(const std::optional<std::string>& directory) {
    process_->setHostLogging(directory);
}

WindowSize LocalProcessTerminalView::windowSizeFor(std::int64_t rows, std::int64_t cols,
                                                   std::optional<CellSize> cell, double scale) {
    const CellSize size = cell.value_or(CellSize{});
    const auto pixels = [scale](std::int64_t count, double extent) {
        const double value = static_cast<double>(count) * extent * scale;
        return std::isfinite(value) ? static_cast<long long>(std::trunc(value)) : 0LL;
    };
    return WindowSize::clamped(rows, cols, pixels(cols, size.width), pixels(rows, size.height));
}

WindowSize LocalProcessTerminalView::getWindowSize() {
    return windowSizeFor(emulator().rows(), emulator().cols(), cellDimension(), backingScale());
}

void LocalProcessTerminalView::viewSizeChanged(int cols, int rows) {
    if (!process_->running()) {
        return;
    }
    (void)process_->setWindowSize(getWindowSize());
    if (auto owner = processDelegate_.lock()) {
        owner->terminalSizeChanged(*this, cols, rows);
    }
}

void LocalProcessTerminalView::setTerminalTitle(const std::string& title) {
    if (auto owner = processDelegate_.lock()) {
        owner->titleChanged(*this, title);
    }
}

void LocalProcessTerminalView::hostCurrentDirectoryUpdate(
    const std::optional<std::string>& directory) {
    if (auto owner = processDelegate_.lock()) {
        owner->currentDirectoryChanged(*this, directory);
    }
}

void LocalProcessTerminalView::sendToProcess(ByteSpan bytes) {
    process_->send(bytes);
}

void LocalProcessTerminalView::clipboardCopy(const Bytes& content) {
    if (content.size() > maximumClipboardWriteBytes) {
        return;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text =
        decoder.decode(QByteArrayView(content.data(), static_cast<qsizetype>(content.size())));
    if (decoder.hasError()) {
        return;
    }
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void LocalProcessTerminalView::processTerminated(const ProcessExit& exit) {
    if (auto owner = processDelegate_.lock()) {
        owner->processEnded(*this, exit);
    }
}

void LocalProcessTerminalView::dataReceived(std::span<const std::uint8_t> slice) {
    receiveBytes(slice);
}

void LocalProcessTerminalView::readMediaOffThread(KittyMediaRead work) {
    // Made here and only read here: the pool thread merely passes it on.
    auto end = std::make_shared<std::function<void(KittyPayloadLoad)>>(
        [view = QPointer<LocalProcessTerminalView>(this),
         finish = std::move(work.finish)](KittyPayloadLoad loaded) {
            if (view == nullptr) {
                return; // closed meanwhile: the read's result goes with it
            }
            finish(std::move(loaded));
            view->resumeHeldOutput();
        });
    mediaReadPool_->start([read = std::move(work.read), end] {
        auto loaded = std::make_shared<KittyPayloadLoad>(read());
        // The application may be gone when a read ends at exit: nothing is left to tell.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app, [end, loaded] { (*end)(std::move(*loaded)); }, Qt::QueuedConnection);
        }
    });
}

void LocalProcessTerminalView::resumeHeldOutput() {
    const Bytes held = emulator().releaseHeldOutput();
    dataReceived(held);
    if (!emulator().holdsOutput()) {
        process_->resumeDelivery();
    }
}

} // namespace brisel
