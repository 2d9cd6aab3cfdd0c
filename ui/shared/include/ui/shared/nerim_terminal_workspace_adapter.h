#pragma once

#include <QHash>
#include <QList>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <ui/shared/nerim_terminal_workspace_view.h>

namespace nerim {

// Gives an owner the tab frame in its own tab identity `ID` (hashable with qHash): items,
// selection and closures speak `ID`, the view speaks NerimTabKey. An identity keeps its key
// while it stays in the list, so its tab widget is kept too.
// Owning thread: the GUI thread.
template <class ID>
class NerimTerminalWorkspaceAdapter {
public:
    using Item = NerimTerminalTabItem<ID>;

    struct Members {
        QList<Item> tabs;
        std::optional<ID> selectedID;
        bool canCreate = true;
        std::string closeHelp;
        bool showsTabBar = true;
        std::function<void(const Item&)> select;
        std::function<void(const Item&)> close;
        std::function<void()> create;
        std::function<void()> home;
        bool isHomeSelected = false;
        std::function<void()> createShell;
        std::function<void()> createFiles;
        std::function<void(const Item&)> claimInput;
        std::optional<QString> connectionStatusMessage;
        std::function<void()> cancelConnectionStatus;
        std::function<void(const Item&, QMenu&)> tabMenu;
    };

    explicit NerimTerminalWorkspaceAdapter(NerimTerminalWorkspaceView& view)
        : view_(view), state_(std::make_shared<State>()) {}

    NerimTerminalWorkspaceView& view() const { return view_; }

    // The key that `id` has in the view now, if it is in the list.
    std::optional<NerimTabKey> key(const ID& id) const {
        auto found = state_->keys.constFind(id);
        return found == state_->keys.constEnd() ? std::nullopt : std::optional(*found);
    }

    void apply(Members members) {
        QHash<ID, NerimTabKey> keys;
        QHash<NerimTabKey, Item> items;
        NerimTerminalWorkspaceMembers out;
        out.tabs.reserve(members.tabs.size());
        for (auto& item : members.tabs) {
            auto known = state_->keys.constFind(item.id);
            NerimTabKey key =
                known != state_->keys.constEnd() ? *known : NerimTabKey(state_->nextKey++);
            keys.insert(item.id, key);
            out.tabs.push_back({key, item.title, item.status, item.icon, item.readOnly,
                                item.claimingInput, item.hoverTitle, item.isClosable});
            items.insert(key, std::move(item));
        }
        state_->keys = std::move(keys);
        state_->items = std::move(items);
        if (members.selectedID) {
            if (auto selected = key(*members.selectedID)) {
                out.selectedID = *selected;
            }
        }
        out.canCreate = members.canCreate;
        out.closeHelp = std::move(members.closeHelp);
        out.showsTabBar = members.showsTabBar;
        out.select = forItem(std::move(members.select));
        out.close = forItem(std::move(members.close));
        out.create = std::move(members.create);
        out.home = std::move(members.home);
        out.isHomeSelected = members.isHomeSelected;
        out.createShell = std::move(members.createShell);
        out.createFiles = std::move(members.createFiles);
        out.claimInput = forItem(std::move(members.claimInput));
        out.connectionStatusMessage = std::move(members.connectionStatusMessage);
        out.cancelConnectionStatus = std::move(members.cancelConnectionStatus);
        if (members.tabMenu) {
            out.tabMenu = [weak = std::weak_ptr(state_),
                           menu = std::move(members.tabMenu)](NerimTabKey key, QMenu& into) {
                if (auto state = weak.lock()) {
                    if (auto found = state->items.constFind(key); found != state->items.cend()) {
                        // A copy: the closure may apply a new list, which replaces the item.
                        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
                        Item item = *found;
                        menu(item, into);
                    }
                }
            };
        }
        view_.apply(std::move(out));
    }

private:
    struct State {
        QHash<ID, NerimTabKey> keys;
        QHash<NerimTabKey, Item> items;
        quint64 nextKey = 1;
    };

    std::function<void(NerimTabKey)> forItem(std::function<void(const Item&)> call) const {
        if (!call) {
            return {};
        }
        return [weak = std::weak_ptr(state_), call = std::move(call)](NerimTabKey key) {
            if (auto state = weak.lock()) {
                if (auto found = state->items.constFind(key); found != state->items.cend()) {
                    // A copy, as above: the call may replace the item.
                    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
                    Item item = *found;
                    call(item);
                }
            }
        };
    }

    NerimTerminalWorkspaceView& view_;
    std::shared_ptr<State> state_;
};

} // namespace nerim
