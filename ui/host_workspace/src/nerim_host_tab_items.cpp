/*
 * Derives the tab strip's items, and the tab to show for a stored choice, from the workspace and
 * forwarding models. Nothing is kept between calls, so a result is as current as the models it was
 * read from. Custom name, title and interactive flag follow one rule: the value of an open session
 * wins over the terminal summary's. The item list and the tab resolution both leave out hidden
 * projects, but the fallback of the resolution is taken from the workspace's selection without
 * that test.
 */
#include "nerim_host_tab_items.h"

#include <algorithm>

#include <ui/forwarding/model/nerim_port_forwarding_model.h>

namespace nerim {

namespace {

QString qstring(const std::string& text) {
    return QString::fromStdString(text);
}

bool hasVisibleTerminal(const NerimHostWorkspace& workspace, const std::string& id) {
    const auto terminals = workspace.visibleTerminals();
    return std::any_of(terminals.begin(), terminals.end(),
                       [&](const NerimTerminalSummary& terminal) { return terminal.id == id; });
}

} // namespace

// An open session without a custom name yields nothing, even if the summary still holds one, so a
// name removed in the session does not come back.
std::optional<std::string> nerimHostTerminalCustomName(const NerimTerminalSummary& terminal,
                                                       const NerimShellSession* session) {
    return session != nullptr ? session->customName() : terminal.customName;
}

std::string nerimHostTerminalTitle(const NerimTerminalSummary& terminal,
                                   const NerimShellSession* session) {
    if (auto name = nerimHostTerminalCustomName(terminal, session)) {
        return *name;
    }
    if (session != nullptr) {
        return session->displayTitle();
    }
    if (terminal.interactive) {
        return terminalDirectoryTitle(terminal.name);
    }
    return terminal.name;
}

bool nerimHostTerminalInteractive(const NerimTerminalSummary& terminal,
                                  const NerimShellSession* session) {
    return session != nullptr ? session->interactive() : terminal.interactive;
}

std::optional<NerimHostWorkspaceTabID>
nerimResolvedHostTab(const NerimHostWorkspace& workspace,
                     const NerimPortForwardingModel* forwarding,
                     const NerimHostWorkspaceTabID& stored) {
    using Kind = NerimHostWorkspaceTabID::Kind;
    switch (stored.kind()) {
    case Kind::home:
        return stored;
    case Kind::terminal:
        if (hasVisibleTerminal(workspace, stored.terminalID())) {
            return stored;
        }
        // Goes on to the fallback after the switch. The forwarding case returns home itself and
        // does not reach it.
        break;
    case Kind::project: {
        const auto& projects = workspace.remoteProjects();
        const bool exists =
            std::any_of(projects.begin(), projects.end(),
                        [&](const NerimRemoteProjectState& p) { return p.id == stored.uuid(); });
        // A hidden project is still in the list, so being found there is not enough.
        if (exists && !workspace.hiddenRemoteProjectIDs().contains(stored.uuid())) {
            return stored;
        }
        break;
    }
    case Kind::forwarding: {
        if (forwarding != nullptr) {
            // A rule's page counts as open while its id is among the detail tabs. Without a model
            // the tab resolves to home.
            const auto& tabs = forwarding->detailTabs();
            if (std::find(tabs.begin(), tabs.end(), stored.uuid()) != tabs.end()) {
                return stored;
            }
        }
        return NerimHostWorkspaceTabID::home();
    }
    }
    // The fallback is taken as it is, without the tests above.
    if (const auto& session = workspace.selectedSessionID()) {
        // A selected session wins over a selected project: with stored terminal "a" gone, session
        // "b" selected and a project selected too, the result is terminal "b".
        return NerimHostWorkspaceTabID::terminal(*session);
    }
    if (const auto& project = workspace.selectedRemoteProjectID()) {
        return NerimHostWorkspaceTabID::project(*project);
    }
    return std::nullopt;
}

QList<NerimTerminalTabItem<NerimHostWorkspaceTabID>>
nerimHostTabItems(const NerimHostWorkspace& workspace, const NerimPortForwardingModel* forwarding) {
    QList<NerimTerminalTabItem<NerimHostWorkspaceTabID>> items;
    for (const auto& terminal : workspace.visibleTerminals()) {
        // Null when the terminal has no open session; the summary's values are used then.
        const auto session = workspace.sessionForTerminal(terminal.id);
        NerimTerminalTabItem<NerimHostWorkspaceTabID> item;
        item.id = NerimHostWorkspaceTabID::terminal(terminal.id);
        item.title = qstring(nerimHostTerminalTitle(terminal, session.get()));
        std::string status = session ? session->status() : terminal.status;
        // "running" is split in two: an interactive terminal reports "interactive", another one
        // "busy". Other statuses pass through unchanged.
        if (status == "running") {
            status = nerimHostTerminalInteractive(terminal, session.get()) ? "interactive" : "busy";
        }
        item.status = qstring(status);
        item.icon = QStringLiteral("terminal");
        item.readOnly = session && session->readOnly();
        item.claimingInput = session && session->claimingInput();
        // The custom name replaces the program's title in the tab, so the hover title gives the
        // covered one.
        if (nerimHostTerminalCustomName(terminal, session.get())) {
            item.hoverTitle = qstring(session ? session->programTitle() : terminal.name);
        }
        item.isClosable = true;
        items.push_back(std::move(item));
    }
    for (const auto& project : workspace.remoteProjects()) {
        if (workspace.hiddenRemoteProjectIDs().contains(project.id)) {
            continue;
        }
        NerimTerminalTabItem<NerimHostWorkspaceTabID> item;
        item.id = NerimHostWorkspaceTabID::project(project.id);
        item.title = qstring(project.displayName);
        item.status = QStringLiteral("project");
        item.icon = QStringLiteral("folder");
        item.isClosable = true;
        items.push_back(std::move(item));
    }
    if (forwarding != nullptr) {
        for (const auto& id : forwarding->detailTabs()) {
            const auto* rule = forwarding->rule(id);
            // An id among the detail tabs may have no rule in the model; it gets no item.
            if (rule == nullptr) {
                continue;
            }
            NerimTerminalTabItem<NerimHostWorkspaceTabID> item;
            item.id = NerimHostWorkspaceTabID::forwarding(id);
            item.title = qstring(rule->displayName());
            item.status = QStringLiteral("forwarding");
            item.icon = QStringLiteral("arrow.left.arrow.right");
            item.isClosable = true;
            items.push_back(std::move(item));
        }
    }
    return items;
}

} // namespace nerim
