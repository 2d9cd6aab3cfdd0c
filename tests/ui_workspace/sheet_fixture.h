#pragma once
// The workspace sheets over a real window under the test display: the dark look, pinned fonts,
// symbols from their bundled drawings, private defaults with Chinese texts, the GUI executor,
// and a fake continuous clock for the copy mark.
#include <QApplication>
#include <QStyle>
#include <QTest>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <core/platform/core_context.h>
#include <core/platform/fake_clock.h>
#include <core/platform/user_defaults.h>
#include <core/text/nerim_localization.h>
#include <support/gui_golden.h>
#include <support/pinned_look.h>
#include <support/temporary_folder.h>
#include <ui/gui_executor.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_symbol.h>
#include <ui/workspace/nerim_sheet_context.h>

namespace nerim::test {

class SheetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        application_ = std::make_unique<QApplication>(argc_, argv_);
        pinTestLook();
        gui_ = std::make_unique<GuiContext>();
        defaults_ = std::make_unique<UserDefaults>(folder_.path() / "defaults.json");
        defaults_->setValue("nerim.app-language.v1", "zh-Hans");
        localization_ = std::make_unique<NerimLocalization>(*defaults_);
        symbols_ = std::make_unique<NerimSymbols>(NerimSymbolSource::bundledOnly);
        window_ = std::make_unique<QWidget>();
        window_->resize(900, 760);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }

    void TearDown() override {
        // Copy marks still waiting finish now, while their context is alive.
        clock_.advance(std::chrono::hours(1));
        QTest::qWait(20);
        window_.reset();
        symbols_.reset();
        localization_.reset();
        defaults_.reset();
        gui_.reset();
        application_.reset();
    }

    NerimSheetContext context() { return {*localization_, *symbols_, gui_->executor(), clock_}; }

    template <class F>
    static bool waitFor(F done, int milliseconds = 10000) {
        return QTest::qWaitFor(done, milliseconds);
    }

    static ::testing::AssertionResult looksAsCommitted(QWidget& widget, qreal ratio,
                                                       const std::string& name) {
        return matchesGoldenIn(NERIM_UI_WORKSPACE_GOLDENS, grabAtRatio(widget, ratio), name);
    }

    TemporaryFolder folder_;
    int argc_ = 1;
    char name_[24] = "ui_workspace_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
    std::unique_ptr<GuiContext> gui_;
    CoreContext core_{ThreadCount{2}};
    FakeContinuousClock clock_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<NerimLocalization> localization_;
    std::unique_ptr<NerimSymbols> symbols_;
    std::unique_ptr<QWidget> window_;
};

} // namespace nerim::test
