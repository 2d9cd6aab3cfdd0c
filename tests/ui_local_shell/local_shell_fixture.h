/*
 * Builds everything a shell test stands on in SetUp, from the application object up to an empty
 * test window, and takes it apart in TearDown. Localization and terminal preferences are built on
 * the private defaults, the workspace gets a pointer to the preferences, and the screen is built
 * on the workspace. A test therefore calls makeWorkspace first and showScreen, if it needs one,
 * second. Shells run asynchronously, so the static helpers type into a view, then poll its screen
 * text, its state or a file until the result arrives.
 */
#pragma once
// Local shells in real windows under the test display: real shells on real pseudo-terminals,
// private defaults (terminal preferences, language), the application environment given per
// test, and a temporary folder as home.
#include <QApplication>
#include <QIcon>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <core/platform/user_defaults.h>
#include <core/text/nerim_localization.h>
#include <support/display_ready.h>
#include <support/gui_golden.h>
#include <support/gui_shots.h>
#include <support/temporary_folder.h>
#include <support/test_application.h>
#include <support/test_window.h>
#include <support/view_screen_text.h>
#include <ui/appearance/nerim_terminal_preferences.h>
#include <ui/local_shell/nerim_local_shell_workspace.h>
#include <ui/local_shell/nerim_local_shell_workspace_view.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_symbol.h>

namespace nerim::test {

class LocalShellFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const QByteArray display = qgetenv("DISPLAY");
        if (!display.isEmpty() && qgetenv("QT_QPA_PLATFORM") != "offscreen") {
            // The display is held before the application object is made. With no DISPLAY, or with
            // the offscreen platform, there is nothing to hold. A failed assertion here skips the
            // rest of SetUp and the test body, but TearDown still runs, on pointers that are still
            // null.
            held_.emplace(display.toStdString(), std::chrono::seconds(20));
            ASSERT_TRUE(held_->connected()) << "display refused every connection";
        }
        // Qt needs the application object before any widget exists, so it comes ahead of the
        // window.
        application_ = std::make_unique<TestApplication>("ui_local_shell_tests");
        QIcon::setThemeSearchPaths({});
        QIcon::setThemeName(QString());
        applyNerimLook();
        home_ = folder_.path() / "home";
        std::filesystem::create_directories(home_);
        defaults_ = std::make_unique<UserDefaults>(folder_.path() / "defaults.json");
        // Set before the localization is built. The workspace test counts on Chinese texts at
        // first and switches to "en" itself.
        defaults_->setValue("nerim.app-language.v1", "zh-Hans");
        defaults_->setValue(std::string(terminalFontFamilyKey), "DejaVu Sans Mono");
        localization_ = std::make_unique<NerimLocalization>(*defaults_);
        symbols_ = std::make_unique<NerimSymbols>(NerimSymbolSource::bundledOnly);
        preferences_ = std::make_unique<NerimTerminalPreferences>(*defaults_);
        window_ = makeTestWindow();
    }

    void TearDown() override {
        // The window goes first because it owns the screen, which works on *workspace_. The rest
        // follows in reverse order of creation, and the application goes last, after the last
        // widget.
        window_.reset();
        workspace_.reset();
        preferences_.reset();
        symbols_.reset();
        localization_.reset();
        defaults_.reset();
        application_.reset();
    }

    // The application's environment as the shells see it before the shell rule.
    std::vector<std::string> applicationEnvironment(const std::string& shell = "/bin/bash") {
        std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + home_.string(),
                                                "LANG=C.UTF-8", "PS1=$ ", "ENV=/dev/null"};
        // An empty argument leaves SHELL out altogether, which is not the same as passing an empty
        // SHELL entry.
        if (!shell.empty()) {
            environment.push_back("SHELL=" + shell);
        }
        return environment;
    }

    NerimLocalShellSettings settings(std::vector<std::string> environment) {
        NerimLocalShellSettings settings;
        // A borrowed pointer: preferences_ has to outlive the workspace, as the order in TearDown
        // ensures.
        settings.preferences = preferences_.get();
        settings.environment = std::move(environment);
        settings.home = QString::fromStdString(home_.string());
        return settings;
    }

    NerimLocalShellWorkspace& makeWorkspace(std::vector<std::string> environment) {
        // A second call replaces the workspace, so references from the earlier one must no longer
        // be used.
        workspace_ = std::make_unique<NerimLocalShellWorkspace>(settings(std::move(environment)));
        return *workspace_;
    }
    NerimLocalShellWorkspace& makeWorkspace() { return makeWorkspace(applicationEnvironment()); }

    NerimWidgetContext context() { return {*localization_, *symbols_}; }

    // The screen alone in a shown window.
    NerimLocalShellWorkspaceView& showScreen(QSize size = {720, 420}) {
        // Dereferences workspace_, so makeWorkspace must have run. The window takes the view over
        // and screen_ only points to it.
        screen_ = &placeInWindow(
            *window_, std::make_unique<NerimLocalShellWorkspaceView>(*workspace_, context()), size);
        return *screen_;
    }

    // Events are processed while waiting, so shell output and window events keep arriving. A
    // timeout returns false and fails nothing by itself; the caller has to check the result.
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20'000) {
        return QTest::qWaitFor(condition, timeoutMs);
    }

    static std::string screenText(brisel::TerminalView& view) { return viewScreenText(view); }
    static bool shows(brisel::TerminalView& view, const std::string& text) {
        return viewShows(view, text);
    }
    static void type(brisel::TerminalView& view, std::string_view text) { view.sendInput(text); }

    static std::string readFile(const std::filesystem::path& path) {
        // A file that cannot be opened yields an empty string, which lets tests poll a path.
        // Binary mode keeps the bytes as they are, NULs included.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // Saves the window at ratios 1 and 2 under NERIM_VIEW_SHOTS (else the test's folder).
    void saveShots(const std::string& name) {
        EXPECT_TRUE(
            keepShotsAtRatios(*window_, shotFolder("NERIM_VIEW_SHOTS", folder_.path()), name));
    }

    // Declared first and so destroyed last, after the members that were given paths inside it.
    TemporaryFolder folder_;
    std::filesystem::path home_;
    std::optional<HeldDisplay> held_;
    std::unique_ptr<TestApplication> application_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<NerimLocalization> localization_;
    std::unique_ptr<NerimSymbols> symbols_;
    std::unique_ptr<NerimTerminalPreferences> preferences_;
    std::unique_ptr<NerimLocalShellWorkspace> workspace_;
    std::unique_ptr<QWidget> window_;
    NerimLocalShellWorkspaceView* screen_ = nullptr; // child of window_
};

} // namespace nerim::test
