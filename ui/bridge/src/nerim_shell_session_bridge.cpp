/*
 * Joins a shell session to the native terminal view that shows it. The session is handed a factory
 * that builds a view in the attachment's grid size and wraps it, the attachment and a set of
 * callbacks into a bridge. Data from the bridge then comes back through those callbacks as calls
 * on the session: status, title, input state, lease and lost connections. The callbacks hold the
 * session weakly, so the bridge does not keep its session alive.
 */
#include <QFontDatabase>

#include <ui/bridge/nerim_shell_session_bridge.h>
#include <ui/model/nerim_terminal_initial_size.h>

namespace nerim {

namespace {

// A report that arrives after the session is gone finds an expired pointer and is dropped.
NerimTerminalBridgeCallbacks sessionCallbacks(const std::shared_ptr<NerimShellSession>& session) {
    const std::weak_ptr<NerimShellSession> weak = session;
    return {
        .statusChanged =
            [weak](std::string status) {
                if (auto s = weak.lock()) {
                    s->applyStatus(std::move(status));
                }
            },
        .titleChanged =
            [weak](std::string title) {
                if (auto s = weak.lock()) {
                    s->applyTitle(title);
                }
            },
        .interactiveChanged =
            [weak](bool interactive) {
                if (auto s = weak.lock()) {
                    s->applyInteractive(interactive);
                }
            },
        .leaseChanged =
            [weak](bool readOnly) {
                if (auto s = weak.lock()) {
                    s->applyLease(readOnly);
                }
            },
        .readOnlyInputAttempted =
            [weak] {
                if (auto s = weak.lock()) {
                    s->reportReadOnlyInput();
                }
            },
        .disconnected =
            [weak](std::exception_ptr error) {
                if (auto s = weak.lock()) {
                    s->requestReconnect(std::move(error));
                }
            },
    };
}

// View and bridge are built from the same attachment, so the initial grid matches the stream the
// bridge then binds to.
std::shared_ptr<NerimShellSessionTerminal>
makeBridge(const std::shared_ptr<NerimShellSession>& session,
           const NerimTerminalBridgeEnvironment& environment) {
    const std::shared_ptr<NerimTerminalAttaching>& attachment = session->attachment();
    return NerimTerminalBridge::make(nerimRemoteTerminalView(*attachment, environment), attachment,
                                     sessionCallbacks(session), environment);
}

} // namespace

std::unique_ptr<NerimNativeTerminalView>
nerimRemoteTerminalView(const NerimTerminalAttaching& attachment,
                        const NerimTerminalBridgeEnvironment& environment) {
    const NerimTerminalGridSize size = nerimInitialTerminalSize(attachment);
    brisel::TerminalOptions options = brisel::TerminalOptions::defaultOptions();
    options.cols = size.columns;
    options.rows = size.rows;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(13);
    font.setWeight(QFont::Normal);
    auto view =
        std::make_unique<NerimNativeTerminalView>(font, options, environment.viewEnvironment);
    // A zero frame: a font change before the first layout must not size the terminal from
    // Qt's default widget size. Until that layout the terminal keeps the attachment's size.
    view->resize(0, 0);
    // Comes after the zero frame, so the attachment's grid is the last size set, whatever the
    // frame change did to the emulator.
    view->emulator().resize(size.columns, size.rows);
    return view;
}

std::shared_ptr<NerimTerminalBridge>
nerimShellSessionBridge(NerimShellSession& session,
                        const NerimTerminalBridgeEnvironment& environment) {
    // The factory refers to the environment by reference, so it has to run before this function
    // returns.
    const auto& bridge =
        session.bridge([&environment](const std::shared_ptr<NerimShellSession>& owner) {
            return makeBridge(owner, environment);
        });
    // Null when the session's terminal is of another type than NerimTerminalBridge; callers have
    // to check.
    return std::dynamic_pointer_cast<NerimTerminalBridge>(bridge);
}

} // namespace nerim
