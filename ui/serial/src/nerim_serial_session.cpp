#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>

#include <ui/appearance/nerim_terminal_preferences.h>
#include <ui/serial/nerim_serial_session.h>
#include <ui/serial/nerim_serial_text_snapshot.h>

namespace nerim {

namespace {

brisel::TerminalViewEnvironment withoutLocalMedia(brisel::TerminalViewEnvironment environment) {
    // A device on the line names no file of this machine.
    environment.mediaPolicy.localMedia = brisel::KittyLocalMedia::off;
    return environment;
}

} // namespace

// The session as its view's delegate; the view holds it weakly, the session owns it.
class NerimSerialSession::ViewDelegate final : public brisel::TerminalViewDelegate {
public:
    explicit ViewDelegate(NerimSerialSession& session) : session_(session) {}

    void titleChanged(brisel::TerminalView&, const std::string& title) override {
        session_.setTerminalTitle(title);
    }
    void send(brisel::TerminalView&, brisel::ByteSpan bytes) override { session_.send(bytes); }
    // Only web and mail links open: whatever the device prints is no reason to open a local
    // file or hand a custom scheme to its desktop handler.
    void openLink(brisel::TerminalView&, const std::string& link,
                  const std::map<std::string, std::string>&) override {
        if (auto url = brisel::TerminalView::webOrMailLinkTarget(link)) {
            QDesktopServices::openUrl(*url);
        }
    }
    void copyToClipboard(brisel::TerminalView&, const brisel::Bytes& content) override {
        if (content.size() > brisel::TerminalView::maximumClipboardWriteBytes) {
            return;
        }
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(QString::fromUtf8(reinterpret_cast<const char*>(content.data()),
                                             static_cast<qsizetype>(content.size())));
    }
    // The device never reads the clipboard.
    std::optional<brisel::Bytes> readClipboard(brisel::TerminalView&) override {
        return std::nullopt;
    }

private:
    NerimSerialSession& session_;
};

NerimSerialSession::NerimSerialSession(NerimSerialConfiguration configuration,
                                       const NerimSerialServices& services, QObject* parent)
    : QObject(parent), id_(QUuid::createUuid()), configuration_(std::move(configuration)),
      services_(services),
      ownedView_(std::make_unique<NerimNativeTerminalView>(
          services_.preferences.font(), brisel::TerminalOptions::defaultOptions(),
          withoutLocalMedia(services_.viewEnvironment))),
      view_(ownedView_.get()), viewDelegate_(std::make_shared<ViewDelegate>(*this)),
      title_(QFileInfo(QString::fromStdString(configuration_.devicePath)).fileName()),
      status_(QString::fromUtf8(connecting)),
      delivery_(services_.gui,
                [this](NerimSerialConnectionEvent event) { handle(std::move(event)); }) {
    applyPreferences();
    // Told before each change: the new values are read once the change is done.
    preferencesSubscription_ = services_.preferences.observe([view = QPointer(view_), this] {
        if (view) {
            QMetaObject::invokeMethod(
                view, [this] { applyPreferences(); }, Qt::QueuedConnection);
        }
    });
    view_->setTerminalDelegate(viewDelegate_);
    // The open failure's text is made on the strand: its hint comes in the language shown now.
    connection_ = NerimSerialConnection::make(
        services_.core,
        [sink = delivery_.sink()](NerimSerialConnectionEvent event) {
            sink.append(std::move(event));
        },
        nerimSerialTextSnapshot(services_.localization));
    connection_->open(configuration_);
}

// The connection stops first, so that nothing reaches a view that is going.
NerimSerialSession::~NerimSerialSession() {
    if (connection_) {
        connection_->close();
        connection_.reset();
    }
    preferencesSubscription_ = {};
    host_.reset();
    ownedView_.reset();
}

void NerimSerialSession::applyPreferences() {
    services_.preferences.apply(*view_);
}

NerimTerminalPresentationHost& NerimSerialSession::presentationHost() {
    if (!host_) {
        auto view = std::move(ownedView_);
        host_ = std::make_unique<NerimTerminalPresentationHost>(*view.release(), [](bool, bool) {});
    }
    return *host_;
}

void NerimSerialSession::disconnect() {
    if (connection_) {
        connection_->close();
        connection_.reset();
    }
    setStatus(closed);
}

void NerimSerialSession::send(std::span<const std::uint8_t> bytes) {
    if (connection_) {
        connection_->write({bytes.begin(), bytes.end()});
    }
}

void NerimSerialSession::handle(NerimSerialConnectionEvent event) {
    using Kind = NerimSerialConnectionEvent::Kind;
    switch (event.kind) {
    case Kind::data:
        view_->receiveBytes(event.bytes);
        break;
    case Kind::failed: {
        // Keys are looked up here; a C library text comes back as it is.
        const std::string text = services_.localization.text(event.text);
        errorMessage_ = QString::fromStdString(text);
        signals_.errorMessage.notify();
        setStatus(error);
        writeNotice(text, true);
        break;
    }
    case Kind::opened: {
        setStatus(connected);
        const TextLookup lookup = [this](std::string_view key) {
            return services_.localization.text(key);
        };
        writeNotice(
            services_.localization.format(
                "已连接 %@ · %@", {configuration_.devicePath, configuration_.summary(lookup)}),
            false);
        break;
    }
    case Kind::closed:
        if (status_ == QLatin1String(closed)) {
            break;
        }
        setStatus(closed);
        writeNotice(services_.localization.text("串口已断开"), false);
        break;
    }
}

void NerimSerialSession::writeNotice(const std::string& text, bool isError) {
    std::string line = "\r\n\x1b[";
    line += isError ? "31" : "90";
    line += "m[Nerim: ";
    line += text;
    line += "]\x1b[0m\r\n";
    view_->receiveBytes({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
}

void NerimSerialSession::setStatus(std::string_view status) {
    const QString value = QString::fromUtf8(status.data(), static_cast<qsizetype>(status.size()));
    if (value == status_) {
        return;
    }
    status_ = value;
    signals_.status.notify();
}

void NerimSerialSession::setTerminalTitle(const std::string& title) {
    const QString trimmed = QString::fromStdString(title).trimmed();
    if (trimmed.isEmpty() || trimmed == title_) {
        return;
    }
    title_ = trimmed;
    signals_.title.notify();
}

} // namespace nerim
