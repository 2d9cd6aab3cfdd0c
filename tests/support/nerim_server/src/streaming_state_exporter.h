#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nerim/terminal/v2/history.pb.h>
#include <nerim/terminal/v2/state.pb.h>

namespace brisel {
class Terminal;
}

namespace nerim::test {

// Exports the screens of our emulator as nerim.terminal.v2 states and history pages. A row's
// anchor is (1 + its index in the normal screen's line ring, 0), so anchors stay put while the
// ring only grows; when the width changes or the ring was trimmed or cleared, the anchors would
// move, and the exporter starts a new epoch instead. Row versions grow whenever a row's content
// differs from what was exported before under the same anchor.
// Thread: not safe for concurrent use; the owner serialises it with its emulator.
class StreamingStateExporter {
public:
    StreamingStateExporter();
    ~StreamingStateExporter();
    StreamingStateExporter(const StreamingStateExporter&) = delete;
    StreamingStateExporter& operator=(const StreamingStateExporter&) = delete;

    // A new generation of the terminal's state, carrying the viewport and up to
    // `includedHistoryRows` rows above it.
    terminal::v2::State exportState(brisel::Terminal& terminal, std::uint32_t includedHistoryRows);
    // The rows strictly before the request's anchor, newest last, at most maximum_rows; a page
    // with reset_required when the request is for another epoch than the current one.
    terminal::v2::HistoryPage historyPage(brisel::Terminal& terminal,
                                          const terminal::v2::HistoryPageRequest& request,
                                          std::uint64_t requestID);

    const std::string& epoch() const noexcept { return epoch_; }
    std::uint64_t generation() const noexcept { return generation_; }

private:
    // Style and hyperlink ids of one epoch (stable, so that unchanged rows compare equal
    // across exports), and the entries one message uses.
    class Tables;
    struct ExportedRow {
        std::string content;
        std::uint64_t version = 0;
    };
    enum class Screen { primary, alternate };

    std::unique_ptr<Tables> tables_;

    bool anchorsMoved(brisel::Terminal& terminal) const;
    void startEpoch(brisel::Terminal& terminal);
    terminal::v2::Row exportRow(brisel::Terminal& terminal, std::int64_t ringIndex, Screen screen);

    std::string epoch_;
    std::uint64_t generation_ = 0;
    std::uint64_t nextRowVersion_ = 1;
    std::int64_t epochColumns_ = -1;
    std::int64_t lastRingCount_ = 0;
    std::map<std::uint64_t, ExportedRow> primaryRows_;
    std::map<std::uint64_t, ExportedRow> alternateRows_;
};

} // namespace nerim::test
