#pragma once
// One remote terminal in one native terminal view. The bridge binds the session's terminal
// attachment, consumes its events on one GUI-thread task per attachment (a byte stream is fed to
// the emulator; a semantic state goes through the replica and the state renderer into it),
// reports status, title, interactivity, lease changes, read-only input and one disconnect per
// attachment to its session, sends the view's input in order and publishes the viewport size
// while the lease is writable.
//
// Thread: the GUI thread; its tasks run on the GUI executor and re-read the bridge (held
// weakly) and the attachment generation after every wait.
#include <QUrl>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <core/platform/task.h>
#include <core/streaming/terminal_attaching.h>
#include <core/streaming/terminal_replica.h>
#include <terminal/view/terminal_view.h>
#include <terminal/view/terminal_view_delegate.h>
#include <ui/model/nerim_shell_session.h>
#include <ui/model/nerim_terminal_presentation_values.h>
#include <ui/model/terminal/nerim_terminal_color_theme.h>
#include <ui/model/terminal/nerim_terminal_state_renderer.h>
#include <ui/presentation/nerim_native_terminal_view.h>
#include <ui/presentation/nerim_terminal_presentation_host.h>

namespace nerim {

class NerimTerminalPreferences;

// The six reports to the session, in this order.
struct NerimTerminalBridgeCallbacks {
    std::function<void(std::string status)> statusChanged;
    std::function<void(std::string title)> titleChanged;
    std::function<void(bool interactive)> interactiveChanged;
    std::function<void(bool readOnly)> leaseChanged;
    std::function<void()> readOnlyInputAttempted;
    std::function<void(std::exception_ptr error)> disconnected;
};

struct NerimTerminalBridgeEnvironment {
    // The GUI executor: every task of the bridge runs there.
    asio::any_io_executor executor;
    // None: NerimTerminalPreferences::shared().
    NerimTerminalPreferences* preferences = nullptr;
    brisel::TerminalViewEnvironment viewEnvironment;
};

class NerimTerminalBridge final : public NerimShellSessionTerminal,
                                  public brisel::TerminalViewDelegate,
                                  public std::enable_shared_from_this<NerimTerminalBridge> {
    struct Passkey {};

public:
    // Applies the preferences to the view, gates its input by the attachment's lease, becomes
    // its delegate and binds the attachment (not as a re-attach).
    static std::shared_ptr<NerimTerminalBridge>
    make(std::unique_ptr<NerimNativeTerminalView> view,
         std::shared_ptr<NerimTerminalAttaching> attachment, NerimTerminalBridgeCallbacks callbacks,
         NerimTerminalBridgeEnvironment environment);
    NerimTerminalBridge(Passkey, std::unique_ptr<NerimNativeTerminalView> view,
                        std::shared_ptr<NerimTerminalAttaching> attachment,
                        NerimTerminalBridgeCallbacks callbacks,
                        NerimTerminalBridgeEnvironment environment);
    // Cancels the event loop and the input sends; the host goes with the bridge.
    ~NerimTerminalBridge() override;
    NerimTerminalBridge(const NerimTerminalBridge&) = delete;
    NerimTerminalBridge& operator=(const NerimTerminalBridge&) = delete;

    NerimNativeTerminalView& terminalView() const { return *view_; }
    const std::shared_ptr<NerimTerminalAttaching>& attachment() const { return attachment_; }
    std::int64_t attachmentGeneration() const { return attachmentGeneration_; }
    bool disconnectReported() const { return disconnectReported_; }
    const NerimTerminalReplica& replica() const { return replica_; }
    const NerimTerminalViewportAuthority& viewportAuthority() const { return viewportAuthority_; }
    const std::optional<NerimTerminalColorTheme>& renderedColorTheme() const {
        return renderedColorTheme_;
    }
    const std::optional<std::string>& appliedAppearance() const { return appliedAppearance_; }
    // How often the preferences were put on the view (they cost a font change when they differ).
    std::uint64_t preferencesApplied() const { return preferencesApplied_; }
    // States put on the screen so far.
    std::uint64_t renderCount() const { return renderCount_; }
    std::int64_t pendingInputSends() const { return pendingInputSends_; }
    // The running tasks, for owners that must see them end before the GUI executor does.
    const Task<void>& eventTask() const { return eventTask_; }
    const Task<void>& inputSendTail() const { return inputSendTail_; }
    const Task<void>& lastPublication() const { return lastPublication_; }
    const Task<void>& lastHistoryRequest() const { return lastHistoryRequest_; }

    // NerimShellSessionTerminal
    void attach(std::shared_ptr<NerimTerminalAttaching> attachment, bool reattaching) override;
    // A notice line, written only while the screen comes from parsed output.
    void writeStatusLine(const std::string& text, bool error) override;
    // Stops the event loop, hides the caret of a byte-stream screen and takes no more input,
    // without the read-only warning (there is no input to take over).
    void endSession() override;
    bool sessionEnded() const { return sessionEnded_; }

    // Bytes for the emulator: parsed and displayed while the view is on screen, else parsed
    // without any display work.
    void writeOutput(std::string_view bytes);
    // The host of the view, made on first use; the same object for every surface.
    NerimTerminalPresentationHost& presentationHost();
    NerimTerminalPresentationHost* storedPresentationHost() const { return host_.get(); }
    // On every preferences change and when a surface shows the bridge: the preferences, and a
    // semantic terminal rendered again under a new theme.
    void refreshPresentation();
    // Shows the replica's current state; throws the replica's or the emulator's error.
    void render();
    // The rule of every clipboard write: the clipboard only (never PRIMARY), at most 262,144
    // bytes of valid UTF-8; no contents clear it.
    static void writeClipboard(NerimClipboardSelection selection,
                               const std::optional<std::string>& contents);
    static constexpr std::size_t maximumClipboardBytes =
        brisel::TerminalView::maximumClipboardWriteBytes;

    // The host's report; measures the viewport once mounted and visible.
    void handleLifecycleChange(bool mounted, bool visible);
    // Sends a current publication as a resize on a task of its own.
    void publishViewport(const NerimTerminalViewportPublication& publication);

    // A link a terminal may open: 1 to 8,192 bytes of UTF-8 without control or format
    // characters, a strictly parsed URL of the schemes "http" and "https" (with a host) or
    // "mailto"; none for anything else.
    static std::optional<QUrl> linkURL(std::string_view text);
    static constexpr std::size_t maximumLinkBytes = 8'192;
    // Scrolling this close to the oldest loaded row asks for older history.
    static constexpr std::int64_t historyRequestRows = 64;

    // brisel::TerminalViewDelegate (the bell keeps the view's default, the system beep)
    void scrollWheelPhase(brisel::TerminalView& source, int phase, int momentumPhase) override;
    void scrollWheelDelta(brisel::TerminalView& source, bool precise, int lines,
                          double rawDelta) override;
    void drawPass(brisel::TerminalView& source, bool completed) override;
    void sizeChanged(brisel::TerminalView& source, int cols, int rows) override;
    void titleChanged(brisel::TerminalView& source, const std::string& title) override;
    void currentDirectoryChanged(brisel::TerminalView&,
                                 const std::optional<std::string>&) override {}
    void send(brisel::TerminalView& source, brisel::ByteSpan bytes) override;
    void scrolled(brisel::TerminalView& source, double position) override;
    void openLink(brisel::TerminalView& source, const std::string& link,
                  const std::map<std::string, std::string>& parameters) override;
    void copyToClipboard(brisel::TerminalView& source, const brisel::Bytes& content) override;
    // A program's clipboard query gets no contents.
    std::optional<brisel::Bytes> readClipboard(brisel::TerminalView&) override {
        return std::nullopt;
    }
    void osc1337Content(brisel::TerminalView&, brisel::ByteSpan) override {}
    void rangeChanged(brisel::TerminalView&, std::int64_t, std::int64_t) override {}

private:
    // What the event loop still awaits after an event was handled.
    struct EventOutcome {
        bool exited = false;
        bool stateSteps = false;  // acknowledgement, then the history step
        bool historyStep = false; // the history step alone
    };
    enum class FailureKind { transport, data };

    bool isSemantic() const;
    NerimTerminalPreferences& preferences() const;
    void applyPreferences();
    void applyPreferencesIfNeeded();
    void replayLegacySnapshot(const NerimTerminalSnapshot& snapshot);
    void applyLease(bool readOnly);
    // Handles one event without waiting; throws what ends the loop as a data error.
    EventOutcome handleEvent(const NerimTerminalAttaching& attachment,
                             const NerimTerminalEvent& event);
    EventOutcome stateApplied(NerimTerminalReplicaApplyResult result, const std::string& title);
    void reportDisconnect(std::exception_ptr error);
    // A failure of the current attachment's loop: a disconnect report, except for a data error
    // right after the re-bind that followed a data error, which ends in the status "error".
    void reportFailure(std::exception_ptr error, FailureKind kind);
    void dataEventHandled() { repairPending_ = false; }

    static asio::awaitable<void> runEventLoop(std::weak_ptr<NerimTerminalBridge> weak,
                                              std::shared_ptr<NerimTerminalAttaching> attachment,
                                              std::int64_t generation);
    static asio::awaitable<void> sendInOrder(std::weak_ptr<NerimTerminalBridge> weak,
                                             Task<void> previous, std::int64_t generation,
                                             std::shared_ptr<NerimTerminalAttaching> attachment,
                                             std::string bytes);
    static asio::awaitable<void> sendResize(std::weak_ptr<NerimTerminalBridge> weak,
                                            std::shared_ptr<NerimTerminalAttaching> attachment,
                                            std::int64_t generation, NerimTerminalSize size,
                                            NerimTerminalViewportPublication publication);
    static asio::awaitable<void>
    sendHistoryRequest(std::weak_ptr<NerimTerminalBridge> weak,
                       std::shared_ptr<NerimTerminalAttaching> attachment, std::int64_t generation,
                       terminal::v2::HistoryPageRequest request);

    const asio::any_io_executor executor_;
    NerimTerminalPreferences* const preferences_;
    // The view until the host takes it; view_ stays valid for the bridge's life.
    std::unique_ptr<NerimNativeTerminalView> ownedView_;
    NerimNativeTerminalView* const view_;
    std::unique_ptr<NerimTerminalPresentationHost> host_;
    std::shared_ptr<NerimTerminalAttaching> attachment_;
    const NerimTerminalBridgeCallbacks callbacks_;
    Task<void> eventTask_;
    Task<void> inputSendTail_;
    Task<void> lastPublication_;
    Task<void> lastHistoryRequest_;
    std::int64_t pendingInputSends_ = 0;
    std::int64_t attachmentGeneration_ = 0;
    bool disconnectReported_ = false;
    bool sessionEnded_ = false;
    // The lease as last granted or revoked; the attachment's readOnly is only its start.
    bool leaseReadOnly_ = false;
    // The last report was of a data error; the re-bind after it then waits for the repair.
    bool lastReportWasDataError_ = false;
    bool repairPending_ = false;
    NerimTerminalReplica replica_;
    NerimTerminalStateRenderer::Cache stateRenderer_;
    std::optional<NerimTerminalColorTheme> renderedColorTheme_;
    std::optional<std::string> appliedAppearance_;
    std::uint64_t preferencesApplied_ = 0;
    std::uint64_t renderCount_ = 0;
    NerimTerminalViewportAuthority viewportAuthority_;
};

// The appearance a semantic terminal was last given: family, "|", the size with at least one
// decimal ("13.0"), "|", the theme's raw value.
std::string nerimTerminalAppearanceKey(const NerimTerminalPreferences& preferences);

} // namespace nerim
