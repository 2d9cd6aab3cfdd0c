#pragma once
// Screenshots of the viewer's states, written beside the build's tests for a person to look at
// (they are not compared with anything).
#include <QWidget>
#include <filesystem>
#include <string>

#include <support/gui_shots.h>

namespace nerim::test {

inline std::filesystem::path shotsFolder() {
    return std::filesystem::current_path() / "ui-files-views-shots";
}

inline void keepShots(QWidget& widget, const std::string& name) {
    keepShotsAtRatios(widget, shotsFolder(), name);
}

} // namespace nerim::test
