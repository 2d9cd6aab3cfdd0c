#pragma once
// Screenshots of the viewer's states, written beside the build's tests for a person to look at
// (they are not compared with anything).
#include <QString>
#include <QWidget>
#include <filesystem>
#include <string>

#include <support/gui_golden.h>

namespace nerim::test {

inline void keepShots(QWidget& widget, const std::string& name) {
    const auto folder = std::filesystem::current_path() / "ui-files-views-shots";
    std::filesystem::create_directories(folder);
    for (const qreal ratio : {1.0, 2.0}) {
        const auto file = folder / (name + "@" + std::to_string(static_cast<int>(ratio)) + ".png");
        grabAtRatio(widget, ratio).save(QString::fromStdString(file.string()));
    }
}

} // namespace nerim::test
