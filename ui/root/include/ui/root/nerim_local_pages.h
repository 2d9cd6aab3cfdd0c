#pragma once
// The seam through which the local screens (local shells, serial consoles) reach the root view:
// what choosing their sidebar entries does and how their screens are made. The functions that
// fill it own the two workspaces of the window; the root view owns the filled value, so the
// workspaces live as long as the root view. A member left empty does nothing (a screen factory
// left empty gives the empty state).
//
// Thread: the GUI thread.
#include <QWidget>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>

#include <core/text/nerim_localization.h>
#include <ui/gui_executor.h>
#include <ui/shared/nerim_widget_context.h>

namespace nerim {

class NerimTerminalPreferences;

struct NerimLocalPages {
    // The local shell workspace has no session.
    std::function<bool()> sessionsEmpty;
    // Opens a local shell session and selects it.
    std::function<void()> newSession;
    // Replaces the serial workspace's available ports with a fresh scan.
    std::function<void()> scanPorts;
    // The screens over the window's workspaces; each call makes a new one.
    std::function<std::unique_ptr<QWidget>()> makeLocalShellView;
    std::function<std::unique_ptr<QWidget>()> makeSerialView;
};

// What the window's local workspaces are made with; all of it outlives the pages.
struct NerimLocalPagesServices {
    GuiContext& gui;
    asio::any_io_executor core;
    NerimWidgetContext widgets;
    NerimTerminalPreferences& preferences;
};

// The window's local shell and serial workspaces behind the seam.
NerimLocalPages nerimLocalPages(NerimLocalPagesServices services);

} // namespace nerim
