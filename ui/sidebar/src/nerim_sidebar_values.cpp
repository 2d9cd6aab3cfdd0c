/*
 * Supplies the plain value logic behind the sidebar: the remembered tab per host, the texts of the
 * two utility rows, the address line and the hash of a selection. None of it touches a widget.
 */
#include <algorithm>
#include <functional>

#include <ui/sidebar/nerim_sidebar_rows.h>
#include <ui/sidebar/nerim_sidebar_view.h>

namespace nerim {

NerimHostWorkspaceTabID NerimHostNavigationState::tab(const UUID& hostID) const {
    // find() leaves the map unchanged, so asking for an unknown host adds no entry.
    auto found = selections_.find(hostID);
    return found == selections_.end() ? NerimHostWorkspaceTabID::home() : found->second;
}

void NerimHostNavigationState::setTab(const UUID& hostID, NerimHostWorkspaceTabID tab) {
    selections_.insert_or_assign(hostID, std::move(tab));
}

void NerimHostNavigationState::prune(const std::vector<UUID>& hostIDs) {
    // An empty list clears the map.
    std::erase_if(selections_, [&](const auto& entry) {
        return std::find(hostIDs.begin(), hostIDs.end(), entry.first) == hostIDs.end();
    });
}

NerimUtilityRowValue nerimLocalShellRowValue(const NerimLocalization& localization, bool selected) {
    return {localization.text("本地 Shell"), localization.text("登录 Shell · 拖放文件"),
            "desktopcomputer", selected};
}

NerimUtilityRowValue nerimSerialRowValue(const NerimLocalization& localization, bool selected) {
    // The device patterns are shown as they are, in every language.
    return {localization.text("串口"), "USB / Console · /dev/ttyUSB*, /dev/ttyACM*",
            "cable.connector", selected};
}

std::string nerimHostAddress(const NerimHostProfile& host) {
    return host.username + "@" + host.host + ":" + std::to_string(host.port);
}

} // namespace nerim

std::size_t std::hash<nerim::NerimSidebarSelection>::operator()(
    const nerim::NerimSidebarSelection& selection) const noexcept {
    // The utilities hash to their bare case numbers, 1 and 2. A host starts from 0 and folds in
    // its id bytes in order, so equal selections, which share case and id, get equal hashes.
    std::size_t seed = static_cast<std::size_t>(selection.kind());
    if (selection.isHost()) {
        for (auto byte : selection.hostID().bytes()) {
            seed ^=
                std::hash<std::uint8_t>()(byte) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        }
    }
    return seed;
}
