#pragma once
// Shared widgets in a real window under the test display: the dark look, pinned fonts, an empty
// icon theme (every symbol from its bundled drawing) and private defaults with Chinese texts.
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include <core/platform/user_defaults.h>
#include <core/text/nerim_localization.h>
#include <support/gui_golden.h>
#include <support/pinned_look.h>
#include <support/temporary_folder.h>
#include <support/test_application.h>
#include <support/test_window.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_symbol.h>
#include <ui/shared/nerim_widget_context.h>

namespace nerim::test {

class WidgetFixture : public ::testing::Test {
protected:
    // Runs before the QApplication exists (QT_SCALE_FACTOR is read at its start).
    virtual void prepareEnvironment() {}

    void SetUp() override {
        prepareEnvironment();
        application_ = std::make_unique<TestApplication>("ui_shared_tests");
        pinTestLook({.steadyCaret = false, .bundledSymbolsOnly = true});
        defaults_ = std::make_unique<UserDefaults>(folder_.path() / "defaults.json");
        defaults_->setValue("nerim.app-language.v1", "zh-Hans");
        localization_ = std::make_unique<NerimLocalization>(*defaults_);
        symbols_ = std::make_unique<NerimSymbols>();
        window_ = makeTestWindow();
    }

    void TearDown() override {
        window_.reset();
        symbols_.reset();
        localization_.reset();
        defaults_.reset();
        application_.reset();
    }

    void useEnglish() { defaults_->setValue("nerim.app-language.v1", "en"); }

    NerimWidgetContext context() { return {*localization_, *symbols_}; }

    // Puts `widget` alone in the window at `size` and shows it.
    template <class W>
    W& place(std::unique_ptr<W> widget, QSize size) {
        return placeInWindow(*window_, std::move(widget), size);
    }

    static QColor pixel(QWidget& widget, QPoint at, qreal ratio = 1.0) {
        auto image = grabAtRatio(widget, ratio);
        return image.pixelColor(qRound(at.x() * ratio), qRound(at.y() * ratio));
    }

    // `over` with `color` at `opacity` on top, as the screen shows it.
    static QColor composite(QColor over, QColor color, qreal opacity) {
        auto mix = [&](float a, float b) { return a * (1 - opacity) + b * opacity; };
        return QColor::fromRgbF(mix(over.redF(), color.redF()), mix(over.greenF(), color.greenF()),
                                mix(over.blueF(), color.blueF()));
    }

    static bool near(QColor a, QColor b, int tolerance = 3) {
        return std::abs(a.red() - b.red()) <= tolerance &&
               std::abs(a.green() - b.green()) <= tolerance &&
               std::abs(a.blue() - b.blue()) <= tolerance;
    }

    static std::string hex(const QColor& color) {
        return color.name(QColor::HexArgb).toStdString();
    }

    static ::testing::AssertionResult looksAsCommitted(QWidget& widget, qreal ratio,
                                                       const std::string& name) {
        return matchesGoldenIn(NERIM_UI_SHARED_GOLDENS, grabAtRatio(widget, ratio), name);
    }

    TemporaryFolder folder_;
    std::unique_ptr<TestApplication> application_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<NerimLocalization> localization_;
    std::unique_ptr<NerimSymbols> symbols_;
    std::unique_ptr<QWidget> window_;
};

} // namespace nerim::test
