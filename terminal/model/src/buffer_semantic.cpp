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

std::int64_t clampColumn(std::int64_t column, const BufferLine& line) {
    return std::min(std::max(column, std::int64_t{0}), std::int64_t{line.dataSize()} - 1);
}

} // namespace

void Buffer::beginSemanticGroup(std::int64_t row) {
    if (!rowInRing(row)) {
        return;
    }
    semanticGroupCounter = semanticGroupCounter == std::numeric_limits<std::uint64_t>::max()
                               ? 1
                               : semanticGroupCounter + 1;
    activeSemanticGroupID = semanticGroupCounter;
    semanticPromptStartLine = _lines.getLinePtr(row);
    semanticPromptStartRowCache = row;
}

bool Buffer::beginSemanticGroupAtPromptLine(std::int64_t row) {
    if (semanticInput != SemanticInputState::prompt && semanticInput != SemanticInputState::armed) {
        return false;
    }
    if (!rowInRing(row)) {
        return false;
    }
    const auto start = semanticPromptStartRow();
    if (!start || _lines.getLinePtr(*start) != _lines.getLinePtr(row)) {
        return false;
    }
    return rowHasActivePromptStart(*start);
}

void Buffer::addSemanticMark(SemanticPromptKind kind, std::int64_t row, std::int64_t column) {
    if (!rowInRing(row)) {
        return;
    }
    BufferLine& line = _lines.getLine(row);
    if (line.dataSize() < 1) {
        return;
    }
    line.setSemanticMark(kind, clampColumn(column, line), activeSemanticGroupID);
}

std::optional<std::int64_t> Buffer::semanticPromptStartRow() {
    if (!semanticPromptStartLine) {
        return std::nullopt;
    }
    const std::int64_t cached = semanticPromptStartRowCache;
    if (rowInRing(cached) && _lines.peekLine(cached) == semanticPromptStartLine &&
        hasPromptStartMark(*semanticPromptStartLine)) {
        return cached;
    }
    ++semanticPromptRowScanCount;
    if (const auto row = rowIndexOfLine(cached, *semanticPromptStartLine);
        row && hasPromptStartMark(*semanticPromptStartLine)) {
        semanticPromptStartRowCache = *row;
        return row;
    }
    if (const auto row = findActivePromptStartRow()) {
        semanticPromptStartLine = _lines.getLinePtr(*row);
        semanticPromptStartRowCache = *row;
        return row;
    }
    semanticPromptStartLine.reset();
    return std::nullopt;
}

std::optional<std::int64_t> Buffer::findActivePromptStartRow() {
    const std::int64_t count = _lines.count();
    if (count == 0) {
        return std::nullopt;
    }
    const std::int64_t r =
        std::min(count - 1, std::max<std::int64_t>(0, _yBase + std::int64_t{_y}));
    for (std::int64_t row = r; row >= 0; --row) {
        if (rowHasActivePromptStart(row)) {
            return row;
        }
    }
    for (std::int64_t row = r + 1; row < count; ++row) {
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
    const auto& line = _lines.peekLine(row);
    if (!line) {
        return false;
    }
    return std::any_of(line->semanticMarks().begin(), line->semanticMarks().end(),
                       [this](const SemanticMark& m) {
                           return isPromptStartKind(m.kind) && m.group == activeSemanticGroupID;
                       });
}

std::optional<Buffer::PromptStartMark> Buffer::currentPromptStartMark() const {
    if (!semanticPromptStartLine) {
        return std::nullopt;
    }
    const SemanticMark* mark = firstMark(*semanticPromptStartLine, SemanticPromptKind::initial);
    if (!mark) {
        mark = firstMark(*semanticPromptStartLine, SemanticPromptKind::secondary);
    }
    if (!mark) {
        return std::nullopt;
    }
    return PromptStartMark{semanticPromptStartLine.get(), mark->kind, mark->column};
}

std::optional<Position> Buffer::semanticPromptAnchor() {
    const auto row = semanticPromptStartRow();
    if (!row) {
        return std::nullopt;
    }
    const BufferLine& line = _lines.getLine(*row);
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

std::optional<SemanticPromptKind> Buffer::semanticRowState(std::int64_t row) {
    if (!rowInRing(row)) {
        return std::nullopt;
    }
    const auto start = semanticPromptStartRow();
    if (promptStartGroupOnRow(row, start)) {
        return SemanticPromptKind::initial;
    }
    if (continuationGroupOnRow(row)) {
        return SemanticPromptKind::continuation;
    }
    if (row == 0) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> expected;
    bool crossedHard = false;
    std::optional<std::uint64_t> found;
    for (std::int64_t r = row;;) {
        const BufferLine& line = _lines.getLine(r);
        if (!line.isWrapped()) {
            const auto group = line.semanticHardContinuationGroup();
            if (!group || (expected && *expected != *group)) {
                return std::nullopt;
            }
            expected = group;
            crossedHard = true;
        }
        if (auto g = promptStartGroupOnRow(r - 1, start)) {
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
        --r;
    }
    if (crossedHard) {
        return found == expected ? std::optional(SemanticPromptKind::continuation) : std::nullopt;
    }
    return SemanticPromptKind::continuation;
}

bool Buffer::isRowInActiveSemanticGroup(std::int64_t row) {
    if (!rowInRing(row) || activeSemanticGroupID == 0) {
        return false;
    }
    const BufferLine& line = _lines.getLine(row);
    if (line.semanticHardContinuationGroup() == activeSemanticGroupID) {
        return true;
    }
    return continuationGroupOnRow(row) == activeSemanticGroupID;
}

std::optional<Position> Buffer::semanticPromptRange(std::int64_t column, std::int64_t row) {
    const auto anchor = semanticPromptAnchor();
    if (!anchor || row < anchor->row) {
        return anchor;
    }
    Position best = *anchor;
    const std::int64_t last = std::min(_lines.count() - 1, row);
    for (std::int64_t r = anchor->row; r <= last; ++r) {
        for (const auto& m : _lines.getLine(r).semanticMarks()) {
            if (m.kind != SemanticPromptKind::secondary || m.group != activeSemanticGroupID) {
                continue;
            }
            if (r < row || column >= m.column) {
                best = Position{m.column, r};
            }
        }
    }
    return best;
}

} // namespace brisel
