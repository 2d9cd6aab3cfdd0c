/*
 * Puts prompt marks on buffer lines and answers which prompt a row or cell belongs to.
 * beginSemanticGroup picks a group number and remembers the start line; addSemanticMark then
 * stamps that number on its marks, so a group has to be begun before its marks are added. Queries
 * that need the start go through semanticPromptStartRow, which finds the remembered line again
 * after rows have moved and may replace or drop it on the way. Group 0 counts as no group when
 * continuations and the active group are tested.
 */
#include <algorithm>
#include <limits>

#include <terminal/model/buffer.h>

namespace brisel {
namespace {

bool isPromptStartKind(SemanticPromptKind kind) {
    return kind == SemanticPromptKind::initial || kind == SemanticPromptKind::secondary;
}

bool hasPromptStartMark(const BufferLine& line) {
    return std::any_of(line.semanticMarks().begin(), line.semanticMarks().end(),
                       [](const SemanticMark& m) { return isPromptStartKind(m.kind); });
}

const SemanticMark* firstMark(const BufferLine& line, SemanticPromptKind kind) {
    for (const auto& m : line.semanticMarks()) {
        if (m.kind == kind) {
            return &m;
        }
    }
    return nullptr;
}

// An empty line would give -1, so callers check dataSize() beforehand. On an 80-cell line, -3
// becomes 0 and 80 becomes 79.
std::int64_t clampColumn(std::int64_t column, const BufferLine& line) {
    return std::min(std::max(column, std::int64_t{0}), std::int64_t{line.dataSize()} - 1);
}

} // namespace

void Buffer::beginSemanticGroup(std::int64_t row) {
    if (!rowInRing(row)) {
        return;
    }
    // Wraps to 1 and not to 0, because continuationGroupOnRow and isRowInActiveSemanticGroup take
    // 0 as no group.
    semanticGroupCounter_ = semanticGroupCounter_ == std::numeric_limits<std::uint64_t>::max()
                                ? 1
                                : semanticGroupCounter_ + 1;
    activeSemanticGroupID_ = semanticGroupCounter_;
    // The line pointer identifies the start; the row is only a hint, since a line's index changes
    // when the ring drops older lines.
    semanticPromptStartLine_ = _lines.getLinePtr(row);
    semanticPromptStartRowCache_ = row;
}

// Begins nothing itself: it reports whether row is the start line of the prompt being edited.
// semanticPromptStartRow has to run before the pointer comparison, as it may put another line in
// semanticPromptStartLine_.
bool Buffer::beginSemanticGroupAtPromptLine(std::int64_t row) {
    if (semanticInput_ != SemanticInputState::prompt &&
        semanticInput_ != SemanticInputState::armed) {
        return false;
    }
    if (!rowInRing(row)) {
        return false;
    }
    if (!semanticPromptStartRow() || semanticPromptStartLine_ != _lines.getLinePtr(row)) {
        return false;
    }
    return rowHasActivePromptStart(row);
}

void Buffer::addSemanticMark(SemanticPromptKind kind, std::int64_t row, std::int64_t column) {
    if (!rowInRing(row)) {
        return;
    }
    BufferLine& line = _lines.getLine(row);
    if (line.dataSize() < 1) {
        return;
    }
    line.setSemanticMark(kind, clampColumn(column, line), activeSemanticGroupID_);
}

// With _yBase 100 and _rows 24 the window starts at row 76; with _yBase 10 it starts at 0.
std::int64_t Buffer::semanticWindowTop() const {
    return std::max<std::int64_t>(0, _yBase - _rows);
}

// The prompt start is looked for only in the window, so that no amount of output or
// scrollback makes a query read more than two screens. A start line that is still held by the
// ring but lies above the window is reported as the row just above the window: every caller
// then treats the prompt as continuing into the window from above.
std::optional<std::int64_t> Buffer::semanticPromptStartRow() {
    if (!semanticPromptStartLine_) {
        return std::nullopt;
    }
    const std::int64_t cached = semanticPromptStartRowCache_;
    // Pointer equality alone is not enough, because the ring reuses line objects when it recycles
    // them; the line must still carry a start mark. This path returns the line's true row, even
    // above the window.
    if (rowInRing(cached) && _lines.peekLine(cached) == semanticPromptStartLine_ &&
        hasPromptStartMark(*semanticPromptStartLine_)) {
        return cached;
    }
    ++semanticPromptRowScanCount_;
    const bool hasMark = hasPromptStartMark(*semanticPromptStartLine_);
    const std::int64_t top = semanticWindowTop();
    const std::int64_t count = _lines.count();
    if (hasMark && count > top) {
        // Outward from the cached row, nearest rows first, inside the window only.
        const std::int64_t hint = std::clamp(cached, top, count - 1);
        const auto holdsStart = [&](std::int64_t row) {
            ++semanticRowsVisited_;
            if (_lines.peekLine(row) != semanticPromptStartLine_) {
                return false;
            }
            semanticPromptStartRowCache_ = row;
            return true;
        };
        if (holdsStart(hint)) {
            return hint;
        }
        // With hint 90, top 76 and count 100 the order is 91, 89, 92, 88 and so on; once row 99 is
        // passed, only the rows above the hint are left, down to 76.
        for (std::int64_t d = 1; hint + d < count || hint - d >= top; ++d) {
            if (hint + d < count && holdsStart(hint + d)) {
                return hint + d;
            }
            if (hint - d >= top && holdsStart(hint - d)) {
                return hint - d;
            }
        }
        // The ring holds one reference to each of its lines: a start line referenced from
        // elsewhere too may still be in the ring, above the window.
        if (top > 0 && semanticPromptStartLine_.use_count() > 1) {
            return top - 1;
        }
    }
    // The remembered line is gone or has lost its start marks: adopt a row in the window that has
    // a start mark of the active group.
    if (const auto row = findActivePromptStartRow()) {
        semanticPromptStartLine_ = _lines.getLinePtr(*row);
        semanticPromptStartRowCache_ = *row;
        return row;
    }
    semanticPromptStartLine_.reset();
    return std::nullopt;
}

// Reads upward from row _yBase + _y first, then below it, so a start at or above that row wins.
// From row 95 with top 76 and count 100, rows 95 to 76 come before 96 to 99.
std::optional<std::int64_t> Buffer::findActivePromptStartRow() {
    const std::int64_t count = _lines.count();
    const std::int64_t top = semanticWindowTop();
    if (count <= top) {
        return std::nullopt;
    }
    const std::int64_t r = std::clamp<std::int64_t>(_yBase + std::int64_t{_y}, top, count - 1);
    for (std::int64_t row = r; row >= top; --row) {
        ++semanticRowsVisited_;
        if (rowHasActivePromptStart(row)) {
            return row;
        }
    }
    for (std::int64_t row = r + 1; row < count; ++row) {
        ++semanticRowsVisited_;
        if (rowHasActivePromptStart(row)) {
            return row;
        }
    }
    return std::nullopt;
}

bool Buffer::rowHasActivePromptStart(std::int64_t row) {
    if (!rowInRing(row)) {
        return false;
    }
    // peekLine does not create a line in an empty slot; it gives null, which counts as no start.
    const auto& line = _lines.peekLine(row);
    if (!line) {
        return false;
    }
    return std::any_of(line->semanticMarks().begin(), line->semanticMarks().end(),
                       [this](const SemanticMark& m) {
                           return isPromptStartKind(m.kind) && m.group == activeSemanticGroupID_;
                       });
}

// An initial mark takes precedence over a secondary one on the same line. The result holds a raw
// pointer that owns nothing, so it must not outlive the line.
std::optional<Buffer::PromptStartMark> Buffer::currentPromptStartMark() const {
    if (!semanticPromptStartLine_) {
        return std::nullopt;
    }
    const SemanticMark* mark = firstMark(*semanticPromptStartLine_, SemanticPromptKind::initial);
    if (!mark) {
        mark = firstMark(*semanticPromptStartLine_, SemanticPromptKind::secondary);
    }
    if (!mark) {
        return std::nullopt;
    }
    return PromptStartMark{semanticPromptStartLine_.get(), mark->kind, mark->column};
}

std::optional<Position> Buffer::semanticPromptAnchor() {
    const auto row = semanticPromptStartRow();
    if (!row) {
        return std::nullopt;
    }
    // The start line itself: above the window, the row reported is not the line's own.
    const BufferLine& line = *semanticPromptStartLine_;
    if (line.dataSize() == 0) {
        return std::nullopt;
    }
    const auto mark = currentPromptStartMark();
    if (!mark) {
        return std::nullopt;
    }
    return Position{clampColumn(mark->column, line), *row};
}

std::vector<SemanticPromptAnchor> Buffer::semanticMarks(std::int64_t row) {
    std::vector<SemanticPromptAnchor> anchors;
    if (!rowInRing(row)) {
        return anchors;
    }
    const BufferLine& line = _lines.getLine(row);
    if (line.dataSize() == 0) {
        return anchors;
    }
    for (const auto& m : line.semanticMarks()) {
        anchors.push_back({Position{clampColumn(m.column, line), row}, m.kind});
    }
    return anchors;
}

// An initial mark starts a prompt on whichever row has it; a secondary mark does so only on
// startRow. The returned group may be 0, so callers test the optional and not its value.
std::optional<std::uint64_t> Buffer::promptStartGroupOnRow(std::int64_t row,
                                                           std::optional<std::int64_t> startRow) {
    if (!rowInRing(row)) {
        return std::nullopt;
    }
    const BufferLine& line = _lines.getLine(row);
    if (const SemanticMark* m = firstMark(line, SemanticPromptKind::initial)) {
        return m->group;
    }
    if (startRow && row == *startRow) {
        if (const SemanticMark* m = firstMark(line, SemanticPromptKind::secondary)) {
            return m->group;
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Buffer::continuationGroupOnRow(std::int64_t row) {
    if (!rowInRing(row)) {
        return std::nullopt;
    }
    for (const auto& m : _lines.getLine(row).semanticMarks()) {
        if (m.kind != SemanticPromptKind::initial && m.group != 0) {
            return m.group;
        }
    }
    return std::nullopt;
}

// The upward walk reads at most one screen above the screen's top (or above the row, for a row
// in the history). A walk cut there without a verdict continues the current prompt only while
// that prompt, started further up, is still being edited and every hard line crossed is its.
std::optional<SemanticPromptKind> Buffer::semanticRowState(std::int64_t row) {
    if (!rowInRing(row)) {
        return std::nullopt;
    }
    // A start reported above the window is no row's own: its secondary mark counts nowhere.
    const auto start = semanticPromptStartRow();
    const auto startOnItsRow =
        start && _lines.peekLine(*start) == semanticPromptStartLine_ ? start : std::nullopt;
    if (promptStartGroupOnRow(row, startOnItsRow)) {
        return SemanticPromptKind::initial;
    }
    if (continuationGroupOnRow(row)) {
        return SemanticPromptKind::continuation;
    }
    if (row == 0) {
        return std::nullopt;
    }
    // A screen row is measured from _yBase, a history row from itself: with _yBase 100 and _rows
    // 24, row 110 stops at 76 and row 50 at 26.
    const std::int64_t lowest = std::max<std::int64_t>(0, std::min(row, _yBase) - _rows);
    std::optional<std::uint64_t> expected;
    bool crossedHard = false;
    std::optional<std::uint64_t> found;
    for (std::int64_t r = row;;) {
        ++semanticRowsVisited_;
        const BufferLine& line = _lines.getLine(r);
        // An unwrapped line is joined to the row above only by its hard continuation group, and
        // each such join on the way up must name the same group.
        if (!line.isWrapped()) {
            const auto group = line.semanticHardContinuationGroup();
            if (!group || (expected && *expected != *group)) {
                return std::nullopt;
            }
            expected = group;
            crossedHard = true;
        }
        if (auto g = promptStartGroupOnRow(r - 1, startOnItsRow)) {
            found = g;
            break;
        }
        if (auto g = continuationGroupOnRow(r - 1)) {
            found = g;
            break;
        }
        if (r < 2) {
            return std::nullopt;
        }
        if (r - 1 <= lowest) {
            return cutWalkContinuesPrompt(r - 1, start, expected)
                       ? std::optional(SemanticPromptKind::continuation)
                       : std::nullopt;
        }
        --r;
    }
    // Example: row 7 is wrapped, row 6 is a hard line of group 3 and row 5 holds an initial mark.
    // Row 7 is a continuation if that mark's group is 3 and has no state if it is 2. A walk over
    // soft wraps alone accepts whatever group it finds.
    if (crossedHard) {
        return found == expected ? std::optional(SemanticPromptKind::continuation) : std::nullopt;
    }
    return SemanticPromptKind::continuation;
}

// The start must lie above cut. With _yBase 100 and _rows 24, a screen row is cut at 76 and a
// start reported as row 75 passes; history row 99 is cut at 75 and the same start fails.
bool Buffer::cutWalkContinuesPrompt(std::int64_t cut, std::optional<std::int64_t> start,
                                    std::optional<std::uint64_t> expected) {
    if (!start || *start >= cut || activeSemanticGroupID_ == 0 ||
        (semanticInput_ != SemanticInputState::prompt &&
         semanticInput_ != SemanticInputState::armed)) {
        return false;
    }
    if (expected && *expected != activeSemanticGroupID_) {
        return false;
    }
    // The cut row must itself be joined to the row above it, or the prompt cannot reach it from
    // further up.
    const BufferLine& line = _lines.getLine(cut);
    return line.isWrapped() || line.semanticHardContinuationGroup() == activeSemanticGroupID_;
}

bool Buffer::isRowInActiveSemanticGroup(std::int64_t row) {
    if (!rowInRing(row) || activeSemanticGroupID_ == 0) {
        return false;
    }
    const BufferLine& line = _lines.getLine(row);
    if (line.semanticHardContinuationGroup() == activeSemanticGroupID_) {
        return true;
    }
    return continuationGroupOnRow(row) == activeSemanticGroupID_;
}

// Rows above the window are not read: a prompt that started above it counts its rows from the
// window's top.
std::optional<Position> Buffer::semanticPromptRange(std::int64_t column, std::int64_t row) {
    const auto anchor = semanticPromptAnchor();
    if (!anchor || row < anchor->row) {
        return anchor;
    }
    const std::int64_t first = std::max(anchor->row, semanticWindowTop());
    if (row < first) {
        return anchor;
    }
    Position best{anchor->col, first};
    const std::int64_t last = std::min(_lines.count() - 1, row);
    for (std::int64_t r = first; r <= last; ++r) {
        ++semanticRowsVisited_;
        for (const auto& m : _lines.getLine(r).semanticMarks()) {
            if (m.kind != SemanticPromptKind::secondary || m.group != activeSemanticGroupID_) {
                continue;
            }
            // On the asked row a mark counts only from its own column onward; on earlier rows the
            // column does not matter.
            if (r < row || column >= m.column) {
                best = Position{m.column, r};
            }
        }
    }
    return best;
}

} // namespace brisel
