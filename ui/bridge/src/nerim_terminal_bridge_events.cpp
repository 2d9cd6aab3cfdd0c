// The event loop of one attachment, the handling of each event, and the render of the replica.
#include <QString>
#include <variant>

#include <core/platform/cancellation.h>
#include <core/streaming/terminal_latency_trace.h>
#include <ui/appearance/nerim_terminal_preferences.h>
#include <ui/bridge/nerim_terminal_bridge.h>
#include <ui/bridge/nerim_terminal_bridge_error.h>
#include <ui/model/nerim_status_line.h>

namespace nerim {

namespace {

namespace Events = NerimTerminalEvents;
namespace Trace = NerimTerminalLatencyTrace;

// Trims through QString, so whitespace is judged by Unicode character rather than by byte: "  vim
// \n" becomes "vim", and a title of spaces alone becomes empty, which stateApplied does not pass
// on.
std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

[[noreturn]] void fail(NerimTerminalBridgeErrorKind kind) {
    throw NerimTerminalBridgeError(kind);
}

} // namespace

// Takes one event at a time: handleEvent applies it, then an acknowledgement and a history request
// go out if due, and only then is the next event awaited. The generation names the bind this loop
// serves. After a wait the bridge is locked again and its generation compared before it is
// touched, so a loop left over from an earlier bind ends without reporting anything.
asio::awaitable<void>
NerimTerminalBridge::runEventLoop(std::weak_ptr<NerimTerminalBridge> weak,
                                  std::shared_ptr<NerimTerminalAttaching> attachment,
                                  std::int64_t generation) {
    // Held weakly across each wait, so that the session letting its bridge go ends the loop
    // (the bridge's end cancels it) instead of the loop keeping the view alive.
    if (weak.expired()) {
        co_return;
    }
    const NerimTerminalEventStream events = attachment->events();
    // Remembers an Exited event across iterations: a stream that ends after one is a normal end,
    // while a stream that ends without one is reported as attachmentEnded.
    bool exited = false;
    for (;;) {
        std::optional<NerimTerminalEvent> event;
        std::exception_ptr streamFailure;
        try {
            event = co_await events.next();
        } catch (const CancellationError&) {
            co_return;
        } catch (...) {
            // Kept instead of reported here, because the bridge must first be locked and its
            // generation compared; the failure of a replaced attachment is dropped.
            streamFailure = std::current_exception();
        }
        auto bridge = weak.lock();
        if (!bridge || bridge->attachmentGeneration_ != generation) {
            co_return; // a later bind owns the bridge now
        }
        if (streamFailure) {
            bridge->reportFailure(streamFailure, FailureKind::transport);
            co_return;
        }
        if (!event) {
            if (!exited) {
                bridge->reportFailure(std::make_exception_ptr(NerimTerminalBridgeError(
                                          NerimTerminalBridgeErrorKind::attachmentEnded)),
                                      FailureKind::transport);
            }
            co_return;
        }
        EventOutcome outcome;
        std::exception_ptr dataFailure;
        // Whatever handling throws, including the mismatches raised by fail, is reported as a data
        // failure and ends the loop; failures of the stream and of calls to the attachment count
        // as transport.
        try {
            outcome = bridge->handleEvent(*attachment, *event);
        } catch (...) {
            dataFailure = std::current_exception();
        }
        if (dataFailure) {
            bridge->reportFailure(dataFailure, FailureKind::data);
            co_return;
        }
        exited = exited || outcome.exited;
        // Only state and history events can call for a message back; the others go straight to the
        // next wait.
        if (!outcome.stateSteps && !outcome.historyStep) {
            continue;
        }
        std::optional<std::pair<std::string, std::uint64_t>> acknowledgement;
        // An acknowledgement is due only when the attachment supports them and has no datagram
        // state version. It names what the replica holds after the event, not what the event
        // carried, so a state that was not applied leads to the held one being acknowledged. The
        // epoch is copied into the pair because the bridge is released before the send.
        if (outcome.stateSteps && attachment->datagramStateVersion() == 0 &&
            attachment->stateAckVersion() != 0) {
            if (const auto& held = bridge->replica_.heldState()) {
                acknowledgement.emplace(held->epoch(), held->generation());
            }
        }
        bridge.reset(); // not held across the wait
        std::exception_ptr callFailure;
        try {
            if (acknowledgement) {
                co_await attachment->acknowledgeState(acknowledgement->first,
                                                      acknowledgement->second);
            }
        } catch (const CancellationError&) {
            co_return;
        } catch (...) {
            callFailure = std::current_exception();
        }
        auto current = weak.lock();
        if (!current || current->attachmentGeneration_ != generation) {
            co_return;
        }
        if (callFailure) {
            current->reportFailure(callFailure, FailureKind::transport);
            co_return;
        }
        std::optional<terminal::v2::HistoryPageRequest> request;
        // Reached after history pages as well as states, so pages are pulled one after another:
        // each page handled may lead to the next request, until no retired rows remain or the
        // replica has nothing to ask for.
        if (attachment->historyPagingVersion() != 0 && current->replica_.hasRetiredRows()) {
            request = current->replica_.nextHistoryRequest();
        }
        if (!request) {
            continue;
        }
        // Released for this wait too; the request was built beforehand, so sending it does not
        // need the bridge.
        current.reset();
        try {
            co_await attachment->requestHistoryPage(std::move(*request));
        } catch (const CancellationError&) {
            co_return;
        } catch (...) {
            callFailure = std::current_exception();
        }
        // Can only be the failure of the history request, since a failed acknowledgement has
        // already returned above.
        if (callFailure) {
            if (auto after = weak.lock(); after && after->attachmentGeneration_ == generation) {
                after->reportFailure(callFailure, FailureKind::transport);
            }
            co_return;
        }
    }
}

// Dispatches on the event's type and tells the loop, through the outcome, what must follow. An
// event that does not fit the attachment's negotiated versions throws before it changes the view
// or the replica.
NerimTerminalBridge::EventOutcome
NerimTerminalBridge::handleEvent(const NerimTerminalAttaching& attachment,
                                 const NerimTerminalEvent& event) {
    // Version 2 is the lowest that counts as semantic; an attachment reporting 0 or 1 takes the
    // legacy path, where output bytes go straight to the view.
    const bool semantic = attachment.semanticStateVersion() >= 2;
    if (const auto* output = std::get_if<Events::Output>(&event)) {
        if (semantic) {
            fail(NerimTerminalBridgeErrorKind::legacyDataOnSemanticAttachment);
        }
        writeOutput(output->data);
        dataEventHandled();
        return {};
    }
    if (const auto* exit = std::get_if<Events::Exited>(&event)) {
        // The status line is written as terminal output only on a legacy attachment; on a semantic
        // one the view shows the replica's state, so the exit is told through the callback alone.
        if (!semantic) {
            writeOutput(
                NerimStatusLine::bytes("process exited " + std::to_string(exit->code), false));
        }
        if (callbacks_.statusChanged) {
            callbacks_.statusChanged("exited");
        }
        // Does not stop the loop; events that still follow are handled until the stream ends.
        return {.exited = true};
    }
    if (const auto* error = std::get_if<Events::Error>(&event)) {
        if (!semantic) {
            writeOutput(NerimStatusLine::bytes(error->text, true));
        } else if (callbacks_.statusChanged) {
            callbacks_.statusChanged("error");
        }
        return {};
    }
    if (const auto* interactive = std::get_if<Events::Interactive>(&event)) {
        if (callbacks_.interactiveChanged) {
            callbacks_.interactiveChanged(interactive->interactive);
        }
        return {};
    }
    if (const auto* snapshot = std::get_if<Events::Snapshot>(&event)) {
        if (semantic) {
            fail(NerimTerminalBridgeErrorKind::legacyDataOnSemanticAttachment);
        }
        replayLegacySnapshot(snapshot->snapshot);
        dataEventHandled();
        return {};
    }
    if (const auto* state = std::get_if<Events::SemanticState>(&event)) {
        if (!semantic) {
            fail(NerimTerminalBridgeErrorKind::semanticDataOnLegacyAttachment);
        }
        return stateApplied(replica_.applyState(state->state), state->state->title());
    }
    if (const auto* validated = std::get_if<Events::ValidatedSemanticState>(&event)) {
        if (!semantic) {
            fail(NerimTerminalBridgeErrorKind::semanticDataOnLegacyAttachment);
        }
        return stateApplied(replica_.applyValidatedState(validated->state),
                            validated->state.state()->title());
    }
    if (const auto* diff = std::get_if<Events::SemanticStateDiff>(&event)) {
        // A diff needs more than a full state does: the attachment must also support
        // acknowledgements and diffs, otherwise it is refused like semantic data on a legacy
        // attachment.
        if (!semantic || attachment.stateAckVersion() == 0 ||
            attachment.semanticDiffVersion() == 0) {
            fail(NerimTerminalBridgeErrorKind::semanticDataOnLegacyAttachment);
        }
        return stateApplied(replica_.applyDiff(*diff->diff), diff->diff->target_metadata().title());
    }
    if (const auto* page = std::get_if<Events::HistoryPage>(&event)) {
        if (attachment.historyPagingVersion() == 0) {
            fail(NerimTerminalBridgeErrorKind::semanticDataOnLegacyAttachment);
        }
        // A reset page renders like an applied one.
        if (replica_.applyHistoryPage(*page->page, *page->request) !=
            NerimTerminalHistoryPageApplyResult::stale) {
            render();
            dataEventHandled();
        }
        // Set for a stale page too, which renders nothing, so that the loop can still ask for the
        // next page.
        return {.historyStep = true};
    }
    if (const auto* lease = std::get_if<Events::LeaseChanged>(&event)) {
        applyLease(lease->readOnly);
        return {};
    }
    if (const auto* write = std::get_if<Events::ClipboardWrite>(&event)) {
        writeClipboard(write->selection, write->contents);
        return {};
    }
    return {};
}

// Common end of full states, validated states and diffs. Only an applied result renders and may
// change the title; a blank title leaves the one last reported in place.
NerimTerminalBridge::EventOutcome
NerimTerminalBridge::stateApplied(NerimTerminalReplicaApplyResult result,
                                  const std::string& title) {
    if (result == NerimTerminalReplicaApplyResult::applied) {
        render();
        dataEventHandled();
        if (std::string shown = trimmed(title); !shown.empty() && callbacks_.titleChanged) {
            callbacks_.titleChanged(std::move(shown));
        }
    }
    // True whatever the result, so that the loop still considers an acknowledgement and a history
    // request.
    return {.stateSteps = true};
}

void NerimTerminalBridge::applyLease(bool readOnly) {
    view_->setAcceptsUserInput(!readOnly);
    NerimTerminalPresentationHost& host = presentationHost();
    host.setInputLease(readOnly ? NerimTerminalInputLease::readOnly
                                : NerimTerminalInputLease::writable);
    host.refreshLifecycle();
    if (!readOnly) {
        // A writable lease sends the authority's current publication at once instead of waiting
        // for the next size change; without one, nothing is sent.
        if (auto publication = viewportAuthority_.currentPublication()) {
            publishViewport(*publication);
        }
    }
    if (callbacks_.leaseChanged) {
        callbacks_.leaseChanged(readOnly);
    }
}

// Draws the replica's state into the view, then settles whose size counts. Does nothing while the
// replica has no state to render.
void NerimTerminalBridge::render() {
    const std::optional<NerimTerminalReplicaRenderState> state = replica_.renderState();
    if (!state) {
        return;
    }
    const terminal::v2::State& metadata = *state->metadata;
    const Trace::Fields trace{
        .id = attachment_->latencyTraceID(),
        .generation = metadata.generation(),
        .count = static_cast<std::int64_t>(state->primaryRows.size()),
    };
    Trace::record(Trace::Point::displayStarted, trace);
    applyPreferencesIfNeeded();
    // Decided before the view takes the state. Since the publication it may carry can be overtaken
    // while the view updates, it is checked again with isCurrent before it is restored.
    const NerimTerminalStateGeometryDisposition disposition =
        viewportAuthority_.geometryDisposition(metadata.rows(), metadata.cols());
    const NerimTerminalColorTheme theme = preferences().colorTheme();
    const NerimTerminalStateRenderer::Import import = stateRenderer_.render(*state, palette(theme));
    view_->applyImportedStateKeepingSelection(import);
    view_->refreshScroller();
    view_->updateCaretView();
    // Comes after the view has been given the new import, not between the import and its use.
    stateRenderer_.releaseDroppedRows();
    Trace::record(Trace::Point::displayCompleted, trace);
    // The same theme value that chose the palette above, so this records the colours actually
    // drawn.
    renderedColorTheme_ = theme;
    ++renderCount_;
    const auto* restore = std::get_if<NerimTerminalStateGeometry::RestoreViewport>(&disposition);
    if (restore != nullptr && viewportAuthority_.isCurrent(restore->publication)) {
        // The local size wins over the size of the state.
        const NerimTerminalViewportMeasurement& size = restore->publication.measurement;
        view_->resizeTerminal(static_cast<int>(size.columns), static_cast<int>(size.rows));
        publishViewport(restore->publication);
    }
}

} // namespace nerim
