#pragma once
// What the serial sessions, the workspace and its views are made with; tests give their own.
#include <filesystem>

#include <asio/any_io_executor.hpp>

#include <core/text/nerim_localization.h>
#include <terminal/view/terminal_view.h>
#include <ui/gui_executor.h>

namespace nerim {

class NerimTerminalPreferences;

struct NerimSerialServices {
    GuiContext& gui;
    // Where the connections' strands run.
    asio::any_io_executor core;
    const NerimLocalization& localization;
    // Font and theme of every console.
    NerimTerminalPreferences& preferences;
    // The port scan's roots.
    std::filesystem::path devRoot = "/dev";
    std::filesystem::path sysRoot = "/sys";
    // Inline images from a device never read this machine's files, whatever is given here.
    brisel::TerminalViewEnvironment viewEnvironment;
};

} // namespace nerim
