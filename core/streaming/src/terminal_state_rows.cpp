/*
 * Splits a terminal state into metadata without rows and two lists of separately held rows, and
 * joins them again. One `of` overload copies each row out of a plain message; the other gets its
 * row handles from the shared state. toSharedState and toState start from the metadata and append
 * copies of the primary and alternate rows in list order, so the metadata must hold no included
 * rows of its own, or those would come out ahead of the listed ones.
 */
#include <core/streaming/terminal_state_rows.h>

#include "state_without_rows.h"

namespace nerim {

namespace v2 = terminal::v2;

namespace {

std::vector<NerimSharedRow> sharedCopies(const google::protobuf::RepeatedPtrField<v2::Row>& rows) {
    std::vector<NerimSharedRow> out;
    out.reserve(static_cast<std::size_t>(rows.size()));
    for (const auto& row : rows) {
        out.push_back(std::make_shared<const v2::Row>(row));
    }
    return out;
}

void appendCopies(const std::vector<NerimSharedRow>& rows,
                  google::protobuf::RepeatedPtrField<v2::Row>& out) {
    out.Reserve(static_cast<int>(rows.size()));
    for (const auto& row : rows) {
        *out.Add() = *row;
    }
}

} // namespace

NerimTerminalStateRows NerimTerminalStateRows::of(const v2::State& state) {
    return {SharedTerminalState(streaming_detail::stateWithoutRows(state)),
            sharedCopies(state.primary().included_rows()),
            sharedCopies(state.alternate().included_rows())};
}

NerimTerminalStateRows NerimTerminalStateRows::of(const SharedTerminalState& state) {
    const auto shared = [&](const google::protobuf::RepeatedPtrField<v2::Row>& rows) {
        std::vector<NerimSharedRow> out;
        out.reserve(static_cast<std::size_t>(rows.size()));
        for (const auto& row : rows) {
            // Asks the state for the handle to its own row instead of making a new message, as
            // sharedCopies does.
            out.push_back(state.sharePart(row));
        }
        return out;
    };
    NerimTerminalStateRows rows{SharedTerminalState(streaming_detail::stateWithoutRows(*state)),
                                shared(state->primary().included_rows()),
                                shared(state->alternate().included_rows())};
    // Unknown fields are reached through the wrapper, so they are handed over in a step of their
    // own; toSharedState does the same on the way back.
    rows.metadata.mutableUnknownFields() = state.unknownFields();
    return rows;
}

SharedTerminalState NerimTerminalStateRows::toSharedState() const {
    auto shared = SharedTerminalState::buildOnArena([&](v2::State& state) {
        // Must come before the rows: assigning a message replaces its whole content, including
        // rows already appended.
        state = *metadata;
        appendCopies(primaryRows, *state.mutable_primary()->mutable_included_rows());
        appendCopies(alternateRows, *state.mutable_alternate()->mutable_included_rows());
    });
    shared.mutableUnknownFields() = metadata.unknownFields();
    return shared;
}

v2::State NerimTerminalStateRows::toState() const {
    v2::State state = metadata.toMessage();
    appendCopies(primaryRows, *state.mutable_primary()->mutable_included_rows());
    appendCopies(alternateRows, *state.mutable_alternate()->mutable_included_rows());
    return state;
}

} // namespace nerim
