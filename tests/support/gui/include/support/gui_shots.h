#pragma once
// Screenshots kept for a person to look at (compared with nothing): PNG files in a folder that
// is made when missing.
// Threads: the GUI thread.
#include <QImage>
#include <QWidget>
#include <filesystem>
#include <string>

namespace nerim::test {

// The folder that the environment variable names, else `fallback`.
std::filesystem::path shotFolder(const char* variable, const std::filesystem::path& fallback);

// Saves the image as <folder>/<name>.png; false when it could not be written.
bool keepShot(const QImage& image, const std::filesystem::path& folder, const std::string& name);

// The widget drawn at ratios 1 and 2, kept as <name>@1x.png and <name>@2x.png.
bool keepShotsAtRatios(QWidget& widget, const std::filesystem::path& folder,
                       const std::string& name);

// Keeps the image as <name>.png in the folder the environment variable names, when it is set.
void keepWhenAsked(const QImage& image, const char* variable, const std::string& name);

} // namespace nerim::test
