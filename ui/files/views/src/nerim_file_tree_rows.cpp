#include "nerim_file_tree_rows.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace nerim {
namespace {

using TreeItem = NerimRemoteFileBrowserModel::TreeItem;
using Row = NerimFileTreeRows::Row;

bool same(const Row& row, const TreeItem& item) {
    return row.kind == item.kind && row.file.path == item.path;
}

// A row's identity, viewing a path that stays put for a publication: the model's, in the
// items, or a row's own, which does not move while the row lives.
struct Key {
    TreeItem::Kind kind = TreeItem::Kind::file;
    std::string_view path;
    friend bool operator==(const Key&, const Key&) = default;
};

struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept {
        const auto hash = std::hash<std::string_view>{}(key.path);
        return key.kind == TreeItem::Kind::file ? hash : ~hash;
    }
};

using Keys = std::unordered_set<Key, KeyHash>;

Key keyOf(const Row& row) {
    return {row.kind, row.file.path};
}

Key keyOf(const TreeItem& item) {
    return {item.kind, item.path};
}

std::unique_ptr<Row> rowOf(const TreeItem& item) {
    auto row = std::make_unique<Row>();
    row->kind = item.kind;
    if (item.kind == TreeItem::Kind::file && item.file) {
        row->file = *item.file;
    } else {
        row->file.path = std::string(item.path);
    }
    row->depth = item.depth;
    return row;
}

} // namespace

int NerimFileTreeRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant NerimFileTreeRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const auto& entry = row(index.row());
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        return entry.kind == TreeItem::Kind::file ? QString::fromStdString(entry.file.name())
                                                  : QString();
    }
    return {};
}

int NerimFileTreeRows::find(const TreeItem::ID& id, int hint) const {
    const auto has = [&](std::size_t index) {
        return rows_[index]->kind == id.kind && rows_[index]->file.path == id.path;
    };
    if (hint >= 0 && static_cast<std::size_t>(hint) < rows_.size() &&
        has(static_cast<std::size_t>(hint))) {
        return hint;
    }
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        if (has(index)) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

void NerimFileTreeRows::publish(const std::vector<TreeItem>& items) {
    // Most publications insert or remove one run (an expansion, a page, a collapse): the
    // common head and tail bound what changed. Each row's memory is read once, its identity
    // and contents together: with 20,000 rows the walk is bound by memory, not by compares.
    const auto oldSize = rows_.size();
    const auto newSize = items.size();
    ChangedRange changed;
    std::size_t head = 0;
    while (head < oldSize && head < newSize && same(*rows_[head], items[head])) {
        refreshRow(head, items[head], changed);
        ++head;
    }
    std::size_t tail = 0;
    while (tail < oldSize - head && tail < newSize - head &&
           same(*rows_[oldSize - 1 - tail], items[newSize - 1 - tail])) {
        refreshRow(oldSize - 1 - tail, items[newSize - 1 - tail], changed);
        ++tail;
    }
    // Reported before the runs move the rows below them.
    emitChanged(changed);
    if (head + tail < oldSize || head + tail < newSize) {
        replaceMiddle(items, head, oldSize - tail, newSize - tail);
        // Rows the middle kept may have changed as well.
        for (auto index = head; index < newSize - tail; ++index) {
            refreshRow(index, items[index], changed);
        }
        emitChanged(changed);
    }
}

void NerimFileTreeRows::refreshRow(std::size_t index, const TreeItem& item, ChangedRange& changed) {
    // The same entry may come back with a new size, kind or depth.
    const auto& row = *rows_[index];
    const bool fileChanged =
        item.kind == TreeItem::Kind::file && item.file && !(row.file == *item.file);
    if (!fileChanged && row.depth == item.depth) {
        return;
    }
    rows_[index] = rowOf(item);
    changed.first = std::min(changed.first.value_or(index), index);
    changed.last = std::max(changed.last, index);
}

void NerimFileTreeRows::emitChanged(ChangedRange& changed) {
    if (changed.first) {
        Q_EMIT dataChanged(index(static_cast<int>(*changed.first)),
                           index(static_cast<int>(changed.last)));
    }
    changed = {};
}

void NerimFileTreeRows::replaceMiddle(const std::vector<TreeItem>& items, std::size_t begin,
                                      std::size_t oldEnd, std::size_t newEnd) {
    // The new middle's items that the old middle holds stay; a page or an expansion keeps
    // none, and its single set holds the few rows it replaces.
    Keys before;
    before.reserve(oldEnd - begin);
    for (auto index = begin; index < oldEnd; ++index) {
        before.insert(keyOf(*rows_[index]));
    }
    Keys kept; // viewing the items' paths: the rows' own go with removed rows
    for (auto index = begin; index < newEnd && !before.empty(); ++index) {
        if (before.contains(keyOf(items[index]))) {
            kept.insert(keyOf(items[index]));
        }
    }
    const auto stays = [&](const Key& key) { return kept.contains(key); };
    // Runs of rows that left, from the bottom so that earlier indices stay valid.
    for (auto index = oldEnd; index > begin;) {
        --index;
        if (stays(keyOf(*rows_[index]))) {
            continue;
        }
        auto first = index;
        while (first > begin && !stays(keyOf(*rows_[first - 1]))) {
            --first;
        }
        removeRun(first, index);
        index = first;
    }
    // Runs of new rows, top down: the rows that stayed keep their order in the tree.
    for (auto index = begin; index < newEnd;) {
        if (stays(keyOf(items[index]))) {
            ++index;
            continue;
        }
        auto last = index;
        while (last + 1 < newEnd && !stays(keyOf(items[last + 1]))) {
            ++last;
        }
        insertRun(items, index, last);
        index = last + 1;
    }
    // Rows that stayed but changed places: replace the rest of the middle wholesale.
    for (auto index = begin; index < newEnd; ++index) {
        if (!same(*rows_[index], items[index])) {
            removeRun(index, index + (rows_.size() - items.size()) + (newEnd - index) - 1);
            insertRun(items, index, newEnd - 1);
            break;
        }
    }
}

void NerimFileTreeRows::removeRun(std::size_t first, std::size_t last) {
    beginRemoveRows({}, static_cast<int>(first), static_cast<int>(last));
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(first),
                rows_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    endRemoveRows();
}

void NerimFileTreeRows::insertRun(const std::vector<TreeItem>& items, std::size_t first,
                                  std::size_t last) {
    beginInsertRows({}, static_cast<int>(first), static_cast<int>(last));
    std::vector<std::unique_ptr<Row>> run;
    run.reserve(last - first + 1);
    for (auto index = first; index <= last; ++index) {
        run.push_back(rowOf(items[index]));
    }
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(first),
                 std::make_move_iterator(run.begin()), std::make_move_iterator(run.end()));
    endInsertRows();
}

} // namespace nerim
