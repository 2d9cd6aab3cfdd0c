#pragma once

#include <QAbstractListModel>
#include <memory>
#include <optional>
#include <vector>

#include <ui/files/browser/nerim_remote_file_browser_model.h>

namespace nerim {

// The flat rows of the file tree as the list view sees them. Each publication is applied by
// row identity: unchanged rows stay, removed and inserted runs are reported as such (never a
// reset), so the view keeps its selection and place. Owning thread: the GUI thread.
class NerimFileTreeRows : public QAbstractListModel {
public:
    using TreeItem = NerimRemoteFileBrowserModel::TreeItem;
    struct Row {
        TreeItem::Kind kind = TreeItem::Kind::file;
        NerimRemoteFile file; // a load-more row holds only its directory, as `file.path`
        int depth = 0;

        TreeItem::ID id() const { return {kind, file.path}; }
        const std::string& directory() const { return file.path; }
        friend bool operator==(const Row&, const Row&) = default;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Brings the rows to `items`, in one pass over both lists.
    void publish(const std::vector<TreeItem>& items);
    const Row& row(int index) const { return *rows_[static_cast<std::size_t>(index)]; }
    bool empty() const { return rows_.empty(); }
    // The index of the row with `id`, -1 when none has it; `hint`, where it likely is, is
    // looked at first.
    int find(const TreeItem::ID& id, int hint = -1) const;

private:
    void replaceMiddle(const std::vector<TreeItem>& items, std::size_t begin, std::size_t oldEnd,
                       std::size_t newEnd);
    void removeRun(std::size_t first, std::size_t last);
    void insertRun(const std::vector<TreeItem>& items, std::size_t first, std::size_t last);
    // The rows whose contents a publication replaced, reported as one range.
    struct ChangedRange {
        std::optional<std::size_t> first;
        std::size_t last = 0;
    };
    void refreshRow(std::size_t index, const TreeItem& item, ChangedRange& changed);
    void emitChanged(ChangedRange& changed);

    // Each row apart: rows inserted above 20,000 others, or the list outgrowing its storage,
    // move pointers, not records.
    std::vector<std::unique_ptr<Row>> rows_;
};

} // namespace nerim
