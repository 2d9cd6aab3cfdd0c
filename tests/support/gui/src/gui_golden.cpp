/*
 * Compares widget pictures with stored PNG files, pixel by pixel within a tolerance. A widget is
 * rendered off screen into a 32-bit image, which goes with a folder and a name to one comparison
 * function that the other entry points lead to. In update mode that function writes the picture as
 * the new golden and compares nothing. Otherwise a mismatch leaves the actual picture, and a diff
 * when the sizes agree, in a folder under the working directory.
 */
#include <QPainter>
#include <cstdlib>
#include <sstream>
#include <utility>

#include <support/gui_golden.h>
#include <support/gui_shots.h>

namespace nerim::test {
namespace {

namespace fs = std::filesystem;

fs::path failurePath(const std::string& name, const char* suffix) {
    fs::path folder = fs::current_path() / "gui-failures";
    fs::create_directories(folder);
    return folder / (name + suffix);
}

// Only the exact value "1" turns updating on; unset, empty or "true" still compares.
bool updating() {
    const char* value = std::getenv("NERIM_UPDATE_GOLDENS");
    return value != nullptr && std::string(value) == "1";
}

} // namespace

// The image has `ratio` times the widget's size in device pixels, rounded: 101 wide at 1.5 gives
// 152. Setting the ratio on the image lets the widget paint in its logical coordinates. The fill
// is needed because a new QImage holds uninitialised memory.
QImage grabAtRatio(QWidget& widget, qreal ratio) {
    QImage image(widget.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    widget.render(&image);
    return image.convertToFormat(QImage::Format_ARGB32);
}

::testing::AssertionResult matchesGolden(const QImage& actual, const std::string& name,
                                         GoldenTolerance tolerance) {
    return matchesGoldenIn(fs::path(NERIM_GOLDEN_DIR), actual, name, tolerance);
}

::testing::AssertionResult matchesGoldenIn(const std::filesystem::path& folder,
                                           const QImage& actual, const std::string& name,
                                           GoldenTolerance tolerance) {
    auto golden = folder / (name + ".png");
    if (updating()) {
        fs::create_directories(golden.parent_path());
        if (!actual.save(QString::fromStdString(golden.string()))) {
            return ::testing::AssertionFailure() << "cannot write " << golden;
        }
        return ::testing::AssertionSuccess() << "golden written";
    }
    // Null when the file is absent and also when it cannot be decoded.
    QImage expected(QString::fromStdString(golden.string()));
    if (expected.isNull()) {
        actual.save(QString::fromStdString(failurePath(name, ".actual.png").string()));
        return ::testing::AssertionFailure()
               << "no golden " << golden << " (run tools/update-goldens)";
    }
    expected = expected.convertToFormat(QImage::Format_ARGB32);
    // Must come before the pixel loop, which indexes both images by the actual one's bounds.
    if (expected.size() != actual.size()) {
        actual.save(QString::fromStdString(failurePath(name, ".actual.png").string()));
        return ::testing::AssertionFailure()
               << name << ": size " << actual.width() << "x" << actual.height() << ", golden "
               << expected.width() << "x" << expected.height();
    }
    QImage diff(actual.size(), QImage::Format_ARGB32);
    diff.fill(Qt::black);
    qsizetype differing = 0;
    for (int y = 0; y < actual.height(); ++y) {
        // Reading rows as QRgb needs 32-bit pixels: the golden was converted above, and `actual`
        // must arrive as ARGB32, as grabAtRatio returns it.
        const auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const auto* e = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
        auto* d = reinterpret_cast<QRgb*>(diff.scanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            // The worst channel decides, alpha included: red 120 against 123 with the rest equal
            // gives 3, which passes at a channel tolerance of 3 and counts at 2.
            int largest = std::max(
                {std::abs(qRed(a[x]) - qRed(e[x])), std::abs(qGreen(a[x]) - qGreen(e[x])),
                 std::abs(qBlue(a[x]) - qBlue(e[x])), std::abs(qAlpha(a[x]) - qAlpha(e[x]))});
            if (largest > tolerance.channel) {
                ++differing;
                d[x] = qRgb(255, 0, 0);
            } else {
                // Matching pixels become the golden's gray at a third of its brightness (240 turns
                // into 80), so the red ones stand out.
                d[x] = qRgb(qGray(e[x]) / 3, qGray(e[x]) / 3, qGray(e[x]) / 3);
            }
        }
    }
    // The cast rounds down: a share of 0.001 of 101 x 50 pixels is 5.05, so 5 may differ and a
    // sixth fails.
    auto allowed =
        static_cast<qsizetype>(tolerance.differingShare * actual.width() * actual.height());
    if (differing > allowed) {
        actual.save(QString::fromStdString(failurePath(name, ".actual.png").string()));
        diff.save(QString::fromStdString(failurePath(name, ".diff.png").string()));
        return ::testing::AssertionFailure()
               << name << ": " << differing << " pixels differ (at most " << allowed
               << " may); actual and diff in " << failurePath(name, "").parent_path();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult widgetMatchesGoldenIn(QWidget& widget, qreal ratio,
                                                 const std::filesystem::path& folder,
                                                 const std::string& name,
                                                 const char* keepVariable) {
    // Kept before comparing, so the picture is there whether or not it matches.
    const QImage image = grabAtRatio(widget, ratio);
    keepWhenAsked(image, keepVariable, name);
    return matchesGoldenIn(folder, image, name);
}

void expectMatchesGoldensAtEachRatio(QWidget& widget, const std::filesystem::path& folder,
                                     const std::string& name) {
    // EXPECT_TRUE does not stop the loop, so one run reports every ratio that fails.
    for (const auto& [ratio, suffix] :
         {std::pair{1.0, "_1x"}, std::pair{1.5, "_1_5x"}, std::pair{2.0, "_2x"}}) {
        EXPECT_TRUE(matchesGoldenIn(folder, grabAtRatio(widget, ratio), name + suffix));
    }
}

} // namespace nerim::test
