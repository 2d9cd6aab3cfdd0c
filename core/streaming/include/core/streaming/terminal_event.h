/*
 * Defines the one value type that carries everything an attachment reports, from raw output to
 * full states, diffs and history pages. A producer pushes a NerimTerminalEvent into
 * NerimTerminalEventMailbox, and the consumer pulls it with next() and picks the case by the
 * variant's active alternative. A default-constructed event is an empty Output, because that
 * alternative comes first.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nerim/terminal/v2/history.pb.h>
#include <nerim/v1/terminal_viewport.pb.h>

#include <core/client/nerim_terminal_attachment_parameters.h>
#include <core/streaming/validated_terminal_state.h>
#include <protocol/shared_messages.h>

namespace nerim {

// Equality covers the pixel fields too, so two sizes of 24 by 80 cells with different pixel widths
// are unequal.
struct NerimTerminalSize {
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    std::uint32_t pixelWidth = 0;
    std::uint32_t pixelHeight = 0;

    friend bool operator==(const NerimTerminalSize&, const NerimTerminalSize&) = default;
};

enum class NerimClipboardSelection { clipboard, primary };

// What every attachment delivers to its consumer; one payload per case.
namespace NerimTerminalEvents {

// Boundaries between outputs carry no meaning: a mailbox that coalesces outputs may append "b" to
// a queued "a" and deliver one "ab".
struct Output {
    std::string data;
    friend bool operator==(const Output&, const Output&) = default;
};
struct Exited {
    std::int32_t code = 0;
    friend bool operator==(const Exited&, const Exited&) = default;
};
// Travels in the queue like other events, unlike a mailbox failure, which next() throws. The
// enclosing namespace keeps this name apart from the Error template the mailbox derives its
// failure from.
struct Error {
    std::string text;
    friend bool operator==(const Error&, const Error&) = default;
};
struct Interactive {
    bool interactive = false;
    friend bool operator==(const Interactive&, const Interactive&) = default;
};
struct Snapshot {
    NerimTerminalSnapshot snapshot;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
// The consumer validates this state again before installing it.
struct SemanticState {
    SharedTerminalState state;
    friend bool operator==(const SemanticState&, const SemanticState&) = default;
};
// Matches the input of NerimTerminalReplica::applyValidatedState, whereas a plain SemanticState
// has to go through applyState, which validates first.
struct ValidatedSemanticState {
    NerimValidatedTerminalState state;
    friend bool operator==(const ValidatedSemanticState&, const ValidatedSemanticState&) = default;
};
struct SemanticStateDiff {
    CowMessage<v1::TerminalStateDiff> diff;
    friend bool operator==(const SemanticStateDiff&, const SemanticStateDiff&) = default;
};
struct HistoryPage {
    SharedHistoryPage page;
    // Kept beside the page because applyHistoryPage takes both the page and the request it
    // answers.
    CowMessage<terminal::v2::HistoryPageRequest> request;
    friend bool operator==(const HistoryPage&, const HistoryPage&) = default;
};
// readOnly true: the attachment lost the writable input lease; false: it gained it.
struct LeaseChanged {
    bool readOnly = false;
    friend bool operator==(const LeaseChanged&, const LeaseChanged&) = default;
};
// Absent contents clear the selection; empty contents are not the same.
struct ClipboardWrite {
    NerimClipboardSelection selection = NerimClipboardSelection::clipboard;
    // A default-constructed write therefore clears the standard clipboard, and it compares unequal
    // to one holding "".
    std::optional<std::string> contents;
    friend bool operator==(const ClipboardWrite&, const ClipboardWrite&) = default;
};

} // namespace NerimTerminalEvents

using NerimTerminalEvent =
    std::variant<NerimTerminalEvents::Output, NerimTerminalEvents::Exited,
                 NerimTerminalEvents::Error, NerimTerminalEvents::Interactive,
                 NerimTerminalEvents::Snapshot, NerimTerminalEvents::SemanticState,
                 NerimTerminalEvents::ValidatedSemanticState,
                 NerimTerminalEvents::SemanticStateDiff, NerimTerminalEvents::HistoryPage,
                 NerimTerminalEvents::LeaseChanged, NerimTerminalEvents::ClipboardWrite>;

// The full state an event carries, when it carries one.
[[nodiscard]] const SharedTerminalState* stateOf(const NerimTerminalEvent& event) noexcept;

} // namespace nerim
