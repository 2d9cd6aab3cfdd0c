#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nerim/terminal/v2/history.pb.h>
#include <nerim/terminal/v2/state.pb.h>
#include <nerim/v1/terminal_viewport.pb.h>

#include <core/streaming/interned_definitions.h>
#include <core/streaming/terminal_state_rows.h>
#include <core/streaming/validated_terminal_state.h>
#include <protocol/message_equality.h>
#include <protocol/shared_messages.h>

namespace nerim {

// A row anchor as a key: ordered by (logical line, cell offset) unsigned; equal only when the
// unknown fields match too. An absent anchor is (0, 0).
struct NerimRowAnchor {
    std::uint64_t logicalLineID = 0;
    std::uint32_t cellOffset = 0;
    std::string unknownFields;

    static NerimRowAnchor of(const terminal::v2::Anchor& anchor);
    static NerimRowAnchor startOf(const terminal::v2::Row& row);
    terminal::v2::Anchor toAnchor() const;

    // Position only, as the row order uses it.
    bool isBelow(const NerimRowAnchor& other) const noexcept {
        return logicalLineID < other.logicalLineID ||
               (logicalLineID == other.logicalLineID && cellOffset < other.cellOffset);
    }
    friend bool operator==(const NerimRowAnchor&, const NerimRowAnchor&) = default;
    friend auto operator<=>(const NerimRowAnchor&, const NerimRowAnchor&) = default;
};

enum class NerimTerminalReplicaApplyResult { applied, stale };
enum class NerimTerminalHistoryPageApplyResult { applied, stale, reset };
enum class NerimDisplayFollows { output, anchor };

// What the presentation draws: the current state with every loaded row as its primary screen
// and the replica's own style and hyperlink tables. Rows are shared, not copied.
struct NerimTerminalReplicaRenderState {
    // The state's fields with both screens' included rows left empty.
    SharedTerminalState metadata;
    std::vector<NerimSharedRow> primaryRows;
    std::vector<NerimSharedRow> alternateRows;
    std::uint32_t primaryViewportStart = 0;
    std::int64_t displayViewportStart = 0;

    // The whole state as one message (copies every row).
    [[nodiscard]] terminal::v2::State toState() const;
};

// The client's copy of one remote terminal: the last state as received plus a window of up to
// 8192 primary rows (history included), rewritten to local style and hyperlink ids. Changed only
// by the apply operations, each of which throws before it changes anything; a copy is fully
// independent and costs no row copies.
// Thread: owned by the terminal presentation on the main thread; no locking.
class NerimTerminalReplica {
public:
    static constexpr std::size_t maximumLoadedRows = 8192;
    static constexpr std::uint32_t maximumRequestRows = 256;

    struct TableMapping {
        std::unordered_map<std::uint32_t, std::uint32_t> styles;
        std::unordered_map<std::uint64_t, std::uint64_t> hyperlinks;
    };

    // Validates, then installs. Throws the validator's error.
    NerimTerminalReplicaApplyResult applyState(const terminal::v2::State& state);
    NerimTerminalReplicaApplyResult applyState(SharedTerminalState state);
    NerimTerminalReplicaApplyResult applyValidatedState(const NerimValidatedTerminalState& state);
    NerimTerminalReplicaApplyResult applyDiff(const v1::TerminalStateDiff& diff);
    NerimTerminalHistoryPageApplyResult
    applyHistoryPage(const terminal::v2::HistoryPage& page,
                     const std::optional<terminal::v2::HistoryPageRequest>& request);

    [[nodiscard]] std::optional<terminal::v2::HistoryPageRequest> nextHistoryRequest() const;
    [[nodiscard]] std::optional<terminal::v2::HistoryPageRequest> pendingRepairRequest() const;
    [[nodiscard]] terminal::v2::HistoryPageRequest makeHistoryRequest(const NerimRowAnchor& before,
                                                                      std::uint32_t rows) const;

    void setDisplayAnchor(std::int64_t index, NerimDisplayFollows follows);
    // Nothing before the first state or without loaded rows; throws when the live viewport's
    // first row is not loaded.
    [[nodiscard]] std::optional<NerimTerminalReplicaRenderState> renderState() const;

    bool hasRetiredRows() const noexcept { return !retiredRowRequiredGeneration_.empty(); }

    // Read-only views, for the presentation and for checks.
    // The last state as one message (copies every row); heldState() shares them.
    [[nodiscard]] std::optional<SharedTerminalState> state() const;
    const std::optional<NerimTerminalStateRows>& heldState() const noexcept { return state_; }
    const std::vector<NerimSharedRow>& loadedPrimaryRows() const noexcept { return loadedRows_; }
    const std::unordered_map<std::uint32_t, std::int64_t>& primaryStyleReferences() const noexcept {
        return styleReferences_;
    }
    const std::unordered_map<std::uint64_t, std::int64_t>&
    primaryHyperlinkReferences() const noexcept {
        return hyperlinkReferences_;
    }
    const std::map<std::uint32_t, terminal::v2::Style>& historyStyles() const noexcept {
        return historyStyles_.byID();
    }
    const std::map<std::uint64_t, terminal::v2::Hyperlink>& historyHyperlinks() const noexcept {
        return historyHyperlinks_.byID();
    }
    const std::map<NerimRowAnchor, std::uint64_t>& retiredRowRequiredGeneration() const noexcept {
        return retiredRowRequiredGeneration_;
    }
    const std::set<NerimRowAnchor>& stalledHistoryBefore() const noexcept {
        return stalledHistoryBefore_;
    }
    const std::optional<NerimRowAnchor>& displayAnchor() const noexcept { return displayAnchor_; }
    bool followsOutput() const noexcept { return followsOutput_; }
    bool moreHistoryBefore() const noexcept { return moreHistoryBefore_; }
    std::uint64_t lastHistoryRequestID() const noexcept { return lastHistoryRequestID_; }

private:
    using Rows = std::vector<NerimSharedRow>;
    using ServerRows = google::protobuf::RepeatedPtrField<terminal::v2::Row>;
    using Styles = google::protobuf::RepeatedPtrField<terminal::v2::Style>;
    using Hyperlinks = google::protobuf::RepeatedPtrField<terminal::v2::Hyperlink>;

    NerimTerminalReplicaApplyResult install(NerimTerminalStateRows next);
    void resetFromState(const NerimTerminalStateRows& state);
    void advanceToState(const NerimTerminalStateRows& next);

    // The loaded form of the state's primary rows. With `previous` (the state before, whose
    // primary rows interned to currentPrimary_), a row that is the same object as one of those
    // and means the same under the new tables keeps its loaded row without a comparison; with
    // `reusable`, a loaded row that the remapped server row would equal is kept as it is.
    Rows internStateRows(const NerimTerminalStateRows& state,
                         const NerimTerminalStateRows* previous = nullptr,
                         const Rows* reusable = nullptr);
    template <class RowRange>
    Rows internRowRange(const RowRange& rows, const Styles& styles, const Hyperlinks& hyperlinks,
                        TableMapping& mapping, const Rows* reusable = nullptr,
                        const std::vector<NerimSharedRow>* known = nullptr);
    // The row with local ids; the server's own row when no id changes.
    static NerimSharedRow remapRow(const NerimSharedRow& row, const TableMapping& mapping);
    static NerimSharedRow remapRow(const terminal::v2::Row& row, const TableMapping& mapping);
    void adjustReferences(const Rows& rows, std::int64_t delta);
    void adjustReferences(const NerimSharedRow& row, std::int64_t delta);
    // References of `removed` rows dropped and `added` ones counted, rows in both (the same
    // object at the same anchor, both lists ascending) left alone.
    void exchangeReferences(const Rows& removed, const Rows& added);
    void releaseUnusedIDs();

    // Rows of a full state point into its storage. Only the newest two such states are kept
    // alive by their rows: loaded rows of older ones are copied out.
    void noteRowOrigin(const SharedTerminalState& state);
    void detachRowsOf(const std::weak_ptr<const void>& origin);

    void recordPredecessors(const Rows& batch);
    void recordPredecessors(const ServerRows& batch);
    void pruneBookkeeping();
    void dropUnavailableRows(const NerimRowAnchor& oldest, const NerimRowAnchor& newest);
    void updateMoreHistoryBefore();
    bool isLoaded(const NerimRowAnchor& start) const;

    std::optional<NerimTerminalStateRows> state_;
    // The loaded form of state_'s primary rows, position by position.
    Rows currentPrimary_;
    std::vector<std::weak_ptr<const void>> rowOrigins_; // oldest first
    std::map<NerimRowAnchor, std::uint64_t> retiredRowRequiredGeneration_;
    std::set<NerimRowAnchor> stalledHistoryBefore_;
    std::map<NerimRowAnchor, NerimRowAnchor> contiguousPredecessors_;
    Rows loadedRows_;
    std::unordered_map<std::uint32_t, std::int64_t> styleReferences_;
    std::unordered_map<std::uint64_t, std::int64_t> hyperlinkReferences_;
    NerimInternedDefinitions<terminal::v2::Style, std::uint32_t> historyStyles_;
    NerimInternedDefinitions<terminal::v2::Hyperlink, std::uint64_t> historyHyperlinks_;
    TableMapping alternateMapping_;
    std::unordered_set<std::uint32_t> alternateStyles_;
    std::unordered_set<std::uint64_t> alternateHyperlinks_;
    std::optional<NerimRowAnchor> displayAnchor_;
    bool followsOutput_ = true;
    bool moreHistoryBefore_ = false;
    std::uint64_t lastHistoryRequestID_ = 0;
};

} // namespace nerim
