// Binding, output, the presentation host, preferences and clipboard writes.
#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>
#include <charconv>

#include <base/utf8.h>

#include <protocol/terminal_state_v2_limits.h>
#include <ui/appearance/nerim_terminal_preferences.h>
#include <ui/bridge/nerim_terminal_bridge.h>
#include <ui/model/nerim_status_line.h>

namespace nerim {

namespace {

brisel::ByteSpan bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Steps from sequence to sequence; a length of 0 marks a malformed one and has to end the loop,
// because the position would no longer advance. Empty text counts as well formed.
bool isWellFormedUTF8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8SequenceLength(text, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

} // namespace

// The key is family, size and theme joined by bars, and changes when one of them does. Whole sizes
// get a fraction: 13 is printed as "13" and becomes "13.0", while 12.5 contains a point and stays
// as it is.
std::string nerimTerminalAppearanceKey(const NerimTerminalPreferences& preferences) {
    std::array<char, 64> digits{};
    const auto [end, error] =
        std::to_chars(digits.data(), digits.data() + digits.size(), preferences.fontSize());
    std::string size(digits.data(), error == std::errc() ? end : digits.data());
    if (size.find_first_not_of("-0123456789") == std::string::npos) {
        size += ".0";
    }
    return preferences.fontFamily() + "|" + size + "|" +
           std::string(rawValue(preferences.colorTheme()));
}

// Construction has two stages because the weak pointers taken here and in attach() need a bridge
// that a shared_ptr already owns. The constructor gets a copy of the attachment, since it is still
// read below and then moved into attach().
std::shared_ptr<NerimTerminalBridge>
NerimTerminalBridge::make(std::unique_ptr<NerimNativeTerminalView> view,
                          std::shared_ptr<NerimTerminalAttaching> attachment,
                          NerimTerminalBridgeCallbacks callbacks,
                          NerimTerminalBridgeEnvironment environment) {
    auto bridge = std::make_shared<NerimTerminalBridge>(
        Passkey{}, std::move(view), attachment, std::move(callbacks), std::move(environment));
    bridge->applyPreferences();
    bridge->view_->setAcceptsUserInput(!attachment->readOnly());
    // The view keeps this handler, so it holds the bridge weakly. After endSession() attempts at
    // input are no longer reported.
    bridge->view_->setReadOnlyInputAttempted([weak = std::weak_ptr(bridge)] {
        if (auto self = weak.lock();
            self && !self->sessionEnded_ && self->callbacks_.readOnlyInputAttempted) {
            self->callbacks_.readOnlyInputAttempted();
        }
    });
    bridge->view_->setTerminalDelegate(bridge);
    bridge->attach(std::move(attachment), false);
    return bridge;
}

NerimTerminalBridge::NerimTerminalBridge(Passkey, std::unique_ptr<NerimNativeTerminalView> view,
                                         std::shared_ptr<NerimTerminalAttaching> attachment,
                                         NerimTerminalBridgeCallbacks callbacks,
                                         NerimTerminalBridgeEnvironment environment)
    : executor_(std::move(environment.executor)), preferences_(environment.preferences),
      ownedView_(std::move(view)), view_(ownedView_.get()), attachment_(std::move(attachment)),
      callbacks_(std::move(callbacks)) {}

// Tasks are cancelled before the view goes. Once presentationHost() has released the view,
// ownedView_ is null and the last reset does nothing; without a host it destroys the view.
NerimTerminalBridge::~NerimTerminalBridge() {
    eventTask_.cancel();
    inputSendTail_.cancel();
    host_.reset();
    ownedView_.reset();
}

NerimTerminalPreferences& NerimTerminalBridge::preferences() const {
    return preferences_ != nullptr ? *preferences_ : NerimTerminalPreferences::shared();
}

// Asks the current attachment each time, so the answer can change with attach().
bool NerimTerminalBridge::isSemantic() const {
    return attachment_->semanticStateVersion() >= 2;
}

// Binds the bridge to an attachment, for the first time or after a reconnect. The old event loop
// is cancelled first, then lease and flags are reset, the screen is prepared for the kind of
// attachment, and the new loop starts last, when all of that is in place.
void NerimTerminalBridge::attach(std::shared_ptr<NerimTerminalAttaching> attachment,
                                 bool reattaching) {
    eventTask_.cancel();
    attachment_ = std::move(attachment);
    const bool readOnly = attachment_->readOnly();
    leaseReadOnly_ = readOnly;
    view_->setAcceptsUserInput(!readOnly);
    if (host_) {
        host_->setInputLease(readOnly ? NerimTerminalInputLease::readOnly
                                      : NerimTerminalInputLease::writable);
        host_->refreshLifecycle();
    }
    // Tasks carry the number they were started with. One that finishes after a later attach sees a
    // different number and can drop its result.
    ++attachmentGeneration_;
    disconnectReported_ = false;
    sessionEnded_ = false;
    // A fresh attach repairs a passing mismatch; a second data error right after it would only
    // start the same reconnect again.
    repairPending_ = reattaching && lastReportWasDataError_;
    // Cleared once the line above has used it, so a data error marks just the next reattach. Data
    // error, reattach, data error ends the session; data error, reattach, transport failure,
    // reattach starts again with no repair pending.
    lastReportWasDataError_ = false;
    if (!readOnly) {
        // A read-only attachment gets no viewport from here. Without an earlier publication there
        // is nothing to send.
        if (auto publication = viewportAuthority_.currentPublication()) {
            publishViewport(*publication);
        }
    }
    if (isSemantic()) {
        // State of the former attachment must not mix with the new one. Clearing the appearance
        // and theme marks as well makes the next refreshPresentation() apply the preferences and
        // render, since both comparisons fail.
        replica_ = NerimTerminalReplica();
        stateRenderer_ = NerimTerminalStateRenderer::Cache();
        appliedAppearance_.reset();
        renderedColorTheme_.reset();
    } else if (const auto& snapshot = attachment_->snapshot()) {
        replayLegacySnapshot(*snapshot);
    } else {
        // On a reattach the view still shows the earlier output, and the history would be appended
        // to it; ESC c resets the terminal first. A first attach starts with an unused view.
        if (reattaching) {
            writeOutput("\x1b"
                        "c");
        }
        writeOutput(attachment_->history());
    }
    // The loop gets a weak bridge, so it does not keep it alive, and its own copies of attachment
    // and generation, which stay the same when the members change.
    const std::weak_ptr<NerimTerminalBridge> weak = weak_from_this();
    eventTask_ = Task<void>::spawn(
        executor_, [weak, attachment = attachment_, generation = attachmentGeneration_] {
            return runEventLoop(weak, attachment, generation);
        });
}

// Reset, then size, then contents: text written before the resize would be laid out for the wrong
// width.
void NerimTerminalBridge::replayLegacySnapshot(const NerimTerminalSnapshot& snapshot) {
    // The literal is split because c is a hexadecimal digit and would otherwise be read as part of
    // the \x1b escape.
    writeOutput("\x1b"
                "c");
    // Kept within the screen bounds like every other size from the server.
    view_->emulator().resize(
        std::clamp<std::uint32_t>(snapshot.columns, 1, NerimTerminalStateV2Limits::maximumColumns),
        std::clamp<std::uint32_t>(snapshot.rows, 1, NerimTerminalStateV2Limits::maximumRows));
    // The normal screen is filled while it is still active; ESC[?1049h then switches to the
    // alternate one, which takes the contents below. Leaving it later brings the normal contents
    // back.
    if (snapshot.alternateScreen) {
        writeOutput(snapshot.normalContents);
        writeOutput("\x1b[?1049h");
    }
    writeOutput(snapshot.contents);
}

void NerimTerminalBridge::writeOutput(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    // A hidden view is fed too, by the path without display, so output that arrives meanwhile is
    // not lost.
    if (view_->isVisible()) {
        view_->receiveBytes(bytesOf(bytes));
    } else {
        view_->feedWithoutDisplay(bytesOf(bytes));
    }
}

void NerimTerminalBridge::writeStatusLine(const std::string& text, bool error) {
    if (isSemantic()) {
        return; // the screen belongs to the server
    }
    writeOutput(NerimStatusLine::bytes(text, error));
}

// Setting disconnectReported_ as well makes later calls of reportDisconnect() return at once. Both
// flags hold until the next attach() clears them.
void NerimTerminalBridge::endSession() {
    sessionEnded_ = true;
    disconnectReported_ = true;
    eventTask_.cancel();
    view_->setAcceptsUserInput(false);
    if (!isSemantic()) {
        writeOutput("\x1b[?25l");
    }
}

// Built on first use. The view passes from ownedView_ to the host, while view_ keeps pointing to
// the same object, so the other methods work the same before and after.
NerimTerminalPresentationHost& NerimTerminalBridge::presentationHost() {
    if (!host_) {
        host_ = std::make_unique<NerimTerminalPresentationHost>(
            *ownedView_.release(), [weak = weak_from_this()](bool mounted, bool visible) {
                if (auto self = weak.lock()) {
                    self->handleLifecycleChange(mounted, visible);
                }
            });
        // attach() skips the lease while there is no host, so a new one has to fetch it from the
        // attachment here.
        host_->setInputLease(attachment_->readOnly() ? NerimTerminalInputLease::readOnly
                                                     : NerimTerminalInputLease::writable);
        host_->refreshLifecycle();
    }
    return *host_;
}

void NerimTerminalBridge::applyPreferences() {
    preferences().apply(*view_);
    ++preferencesApplied_;
}

// The key is stored after the preferences were applied; if applying throws, the old key stays and
// the next call tries again.
void NerimTerminalBridge::applyPreferencesIfNeeded() {
    std::string key = nerimTerminalAppearanceKey(preferences());
    if (appliedAppearance_ == key) {
        return;
    }
    applyPreferences();
    appliedAppearance_ = std::move(key);
}

// A legacy attachment gets the preferences on each call. A semantic one compares first: going from
// size 13 to 14 changes the key and applies the preferences, but renders nothing as long as the
// theme is the one last rendered.
void NerimTerminalBridge::refreshPresentation() {
    if (!isSemantic()) {
        applyPreferences();
        return;
    }
    applyPreferencesIfNeeded();
    if (renderedColorTheme_ == preferences().colorTheme()) {
        return;
    }
    // A failed render becomes a disconnect report instead of an exception in the caller, which may
    // be a plain GUI event.
    try {
        render();
    } catch (...) {
        if (!disconnectReported_) {
            reportDisconnect(std::current_exception());
        }
    }
}

// No contents clears the clipboard, whereas an empty string is set as text. Contents that are
// refused leave the clipboard as it was.
void NerimTerminalBridge::writeClipboard(NerimClipboardSelection selection,
                                         const std::optional<std::string>& contents) {
    if (selection != NerimClipboardSelection::clipboard) {
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!contents) {
        clipboard->clear(QClipboard::Clipboard);
        return;
    }
    // The size is tested first, which bounds the scan. Malformed text is refused here because
    // QString::fromStdString would replace the bad bytes without an error.
    if (contents->size() > maximumClipboardBytes || !isWellFormedUTF8(*contents)) {
        return;
    }
    clipboard->setText(QString::fromStdString(*contents), QClipboard::Clipboard);
}

void NerimTerminalBridge::copyToClipboard(brisel::TerminalView&, const brisel::Bytes& content) {
    writeClipboard(NerimClipboardSelection::clipboard, std::string(content.begin(), content.end()));
}

void NerimTerminalBridge::titleChanged(brisel::TerminalView&, const std::string& title) {
    // A title of nothing but white space is not reported, so it cannot blank the one reported
    // before.
    const std::string trimmed = QString::fromStdString(title).trimmed().toStdString();
    if (!trimmed.empty() && callbacks_.titleChanged) {
        callbacks_.titleChanged(trimmed);
    }
}

// Reports at most once per attach. The flag is set before the callbacks, so a report made from
// inside them ends at the check above, and an attach() made there can clear the flag without it
// being set again afterwards.
void NerimTerminalBridge::reportDisconnect(std::exception_ptr error) {
    if (disconnectReported_) {
        return;
    }
    disconnectReported_ = true;
    if (callbacks_.statusChanged) {
        callbacks_.statusChanged("reconnecting");
    }
    if (callbacks_.disconnected) {
        callbacks_.disconnected(std::move(error));
    }
}

// A first data error is passed on as a disconnect, to be repaired by a reattach. A second one
// while that repair is pending ends the session with a visible reason. Transport failures take the
// reconnect path.
void NerimTerminalBridge::reportFailure(std::exception_ptr error, FailureKind kind) {
    if (kind == FailureKind::data && repairPending_) {
        // The fresh attach brought the same fault: stop here instead of reconnecting the whole
        // host connection again and again.
        repairPending_ = false;
        disconnectReported_ = true;
        if (callbacks_.statusChanged) {
            callbacks_.statusChanged("error");
        }
        // The tab ends here, so the line is written whatever kind the attachment is: the
        // server no longer owns a screen that shows nothing else.
        std::string reason = "error";
        // Rethrowing is the way to reach the text inside an exception_ptr; an exception not
        // derived from std::exception keeps the plain "error".
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            reason = failure.what();
        } catch (...) {
        }
        writeOutput(NerimStatusLine::bytes(reason, true));
        endSession();
        return;
    }
    if (disconnectReported_) {
        return;
    }
    // Has to be noted before the report, because the disconnected callback may lead to attach(),
    // which reads it.
    lastReportWasDataError_ = kind == FailureKind::data;
    reportDisconnect(std::move(error));
}

} // namespace nerim
