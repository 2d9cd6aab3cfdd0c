#pragma once
// The host workspace view's derived values, recomputed from the models on every refresh.
// Thread: the GUI thread.
#include <QList>
#include <optional>
#include <string>

#include <ui/host_workspace/nerim_host_workspace_tab_id.h>
#include <ui/model/nerim_host_workspace.h>
#include <ui/shared/nerim_terminal_tab_item.h>

namespace nerim {

class NerimPortForwardingModel;

// The terminal's custom name: the open session's, which follows renames (the summary a tab
// was opened with does not), else the summary's.
std::optional<std::string> nerimHostTerminalCustomName(const NerimTerminalSummary& terminal,
                                                       const NerimShellSession* session);
// The custom name; else the open session's display title; else, for an interactive terminal,
// the directory part of its name; else its name.
std::string nerimHostTerminalTitle(const NerimTerminalSummary& terminal,
                                   const NerimShellSession* session);
// The session's interactive flag, else the summary's.
bool nerimHostTerminalInteractive(const NerimTerminalSummary& terminal,
                                  const NerimShellSession* session);

// The tab actually shown for the stored one: a tab whose terminal, project or rule page is
// gone falls back (a forwarding tab to home) and the fallback is never stored.
std::optional<NerimHostWorkspaceTabID>
nerimResolvedHostTab(const NerimHostWorkspace& workspace,
                     const NerimPortForwardingModel* forwarding,
                     const NerimHostWorkspaceTabID& stored);

// Terminal items, then project items, then forwarding items.
QList<NerimTerminalTabItem<NerimHostWorkspaceTabID>>
nerimHostTabItems(const NerimHostWorkspace& workspace, const NerimPortForwardingModel* forwarding);

} // namespace nerim
