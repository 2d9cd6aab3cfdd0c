#pragma once
// A QApplication under the test display with a private runtime folder, so that tests running
// side by side never meet each other's instance; and on it a real NerimApp window with private
// defaults (Chinese texts).
#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <app/nerim_app.h>
#include <app/nerim_app_runtime.h>
#include <app/nerim_root_view_factory.h>
#include <support/temporary_folder.h>
#include <ui/root/nerim_root_view.h>

namespace nerim::test {

class AppDisplayFixture : public ::testing::Test {
protected:
    // Runs before the QApplication exists (QT_SCALE_FACTOR is read at its start).
    virtual void prepareEnvironment() {}

    void SetUp() override {
        runtime_ = folder_.path() / "runtime";
        std::filesystem::create_directories(runtime_);
        chmod(runtime_.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        prepareEnvironment();
        application_ = std::make_unique<QApplication>(argc_, argv_);
    }

    void TearDown() override { application_.reset(); }

    // Polls the event loop until done() or about five seconds have passed.
    template <class F>
    static bool waitFor(F done, int milliseconds = 5000) {
        return QTest::qWaitFor(done, milliseconds);
    }

    TemporaryFolder folder_;
    std::filesystem::path runtime_;
    int argc_ = 1;
    char name_[16] = "app_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

// The program's own runtime (contexts, real root view, the private keyring of the test
// environment) on private defaults.
class AppRuntimeFixture : public AppDisplayFixture {
protected:
    void SetUp() override {
        AppDisplayFixture::SetUp();
        NerimAppOptions options;
        options.rootView = nerimRootViewFactory();
        runtime_ = std::make_unique<NerimAppRuntime>(defaultsFile(), std::move(options));
    }

    void TearDown() override {
        runtime_.reset();
        AppDisplayFixture::TearDown();
    }

    std::filesystem::path defaultsFile() const { return folder_.path() / "defaults.json"; }

    // The window's root view, once the window is made; none before.
    NerimRootView* rootView() const {
        // The view declares no Qt meta-object of its own: findChild would take any widget.
        for (auto* widget : runtime_->app().window().findChildren<QWidget*>()) {
            if (auto* root = dynamic_cast<NerimRootView*>(widget)) {
                return root;
            }
        }
        return nullptr;
    }

    std::unique_ptr<NerimAppRuntime> runtime_;
};

class AppFixture : public AppDisplayFixture {
protected:
    void SetUp() override {
        AppDisplayFixture::SetUp();
        gui_ = std::make_unique<GuiContext>();
        defaults_ = std::make_unique<UserDefaults>(folder_.path() / "defaults.json");
        defaults_->setValue("nerim.app-language.v1", "zh-Hans");
    }

    void TearDown() override {
        app_.reset();
        defaults_.reset();
        gui_.reset();
        AppDisplayFixture::TearDown();
    }

    // Makes and shows the window; quits are counted instead of ending the test.
    NerimApp& makeApp(NerimAppOptions options = {}) {
        options.quit = [this] { ++quits_; };
        app_ = std::make_unique<NerimApp>(NerimAppContexts{*gui_, core_, blocking_, *defaults_},
                                          std::move(options));
        app_->activate();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&app_->window()));
        EXPECT_TRUE(QTest::qWaitForWindowActive(&app_->window()));
        return *app_;
    }

    std::unique_ptr<GuiContext> gui_;
    CoreContext core_;
    BlockingPool blocking_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<NerimApp> app_;
    int quits_ = 0;
};

} // namespace nerim::test
