#pragma once
// Screenshot comparison for widget tests: a widget drawn at a device-pixel ratio is compared
// with a committed PNG. On a mismatch the actual image and a diff (differing pixels in red) are
// written beside the build's test folder; goldens are written only when NERIM_UPDATE_GOLDENS=1,
// which tools/update-goldens sets.
// Threads: the GUI thread.
#include <QImage>
#include <QWidget>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace nerim::test {

struct GoldenTolerance {
    int channel = 24;             // largest difference of one channel that still matches
    double differingShare = 0.01; // share of pixels allowed to differ by more
};

// The widget and its children drawn into an image of size × ratio device pixels.
QImage grabAtRatio(QWidget& widget, qreal ratio);

// Compares with tests/app/goldens/<name>.png.
::testing::AssertionResult matchesGolden(const QImage& actual, const std::string& name,
                                         GoldenTolerance tolerance = {});

// Compares with <folder>/<name>.png.
::testing::AssertionResult matchesGoldenIn(const std::filesystem::path& folder,
                                           const QImage& actual, const std::string& name,
                                           GoldenTolerance tolerance = {});

// The widget drawn at `ratio`, compared with <folder>/<name>.png; when the environment variable
// `keepVariable` names a folder, the drawing is kept there too as <name>.png.
::testing::AssertionResult widgetMatchesGoldenIn(QWidget& widget, qreal ratio,
                                                 const std::filesystem::path& folder,
                                                 const std::string& name, const char* keepVariable);

// The widget drawn at 1, 1.5 and 2, each compared with <folder>/<name>_1x, <name>_1_5x and
// <name>_2x; a mismatch fails the running test.
void expectMatchesGoldensAtEachRatio(QWidget& widget, const std::filesystem::path& folder,
                                     const std::string& name);

} // namespace nerim::test
