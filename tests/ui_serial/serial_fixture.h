/*
 * Sets up around each test body what a serial console needs and takes it down again in dependency
 * order. SetUp makes the application, the private defaults and the objects built on them; a test
 * then calls makeWorkspace, which passes references to those objects on to the workspace, and
 * showScreen, which puts a view of that workspace into the one window. The workspace has to come
 * first, since showScreen dereferences it. The wait helpers run the Qt event loop until a
 * condition holds, and the text helpers read the emulator's rows rather than pixels.
 */
#pragma once
// Serial consoles in real windows under the test display: a socat pseudo-terminal pair plays
// the device (the session opens A, the test reads and writes B), the connections run on a real
// core context, and the defaults (language, terminal preferences) are private to the test.
#include <QApplication>
#include <QIcon>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <core/platform/core_context.h>
#include <core/platform/user_defaults.h>
#include <core/text/nerim_localization.h>
#include <support/display_ready.h>
#include <support/gui_shots.h>
#include <support/serial_device_end.h>
#include <support/socat_pair.h>
#include <support/temporary_folder.h>
#include <support/test_application.h>
#include <support/test_window.h>
#include <ui/appearance/nerim_terminal_preferences.h>
#include <ui/gui_executor.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_symbol.h>
#include <ui/serial/nerim_serial_workspace.h>
#include <ui/serial/nerim_serial_workspace_view.h>
#include <ui/shared/nerim_bar_button.h>

namespace nerim::test {

class SerialFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const QByteArray display = qgetenv("DISPLAY");
        // Skipped without a DISPLAY or on the offscreen platform, which leaves held_ empty. It
        // comes before the application because a QApplication connects to the display while it is
        // constructed and ends the process if that fails.
        if (!display.isEmpty() && qgetenv("QT_QPA_PLATFORM") != "offscreen") {
            held_.emplace(display.toStdString(), std::chrono::seconds(20));
            ASSERT_TRUE(held_->connected()) << "display refused every connection";
        }
        application_ = std::make_unique<TestApplication>("ui_serial_tests");
        QIcon::setThemeSearchPaths({});
        QIcon::setThemeName(QString());
        applyNerimLook();
        defaults_ = std::make_unique<UserDefaults>(folder_.path() / "defaults.json");
        // Stored before the localization is built on these defaults, so the Chinese texts the
        // tests expect do not depend on the machine's locale.
        setLanguage("zh-Hans");
        defaults_->setValue(std::string(terminalFontFamilyKey), "DejaVu Sans Mono");
        localization_ = std::make_unique<NerimLocalization>(*defaults_);
        symbols_ = std::make_unique<NerimSymbols>(NerimSymbolSource::bundledOnly);
        preferences_ = std::make_unique<NerimTerminalPreferences>(*defaults_);
        gui_ = std::make_unique<GuiContext>();
        core_ = std::make_unique<CoreContext>();
        devRoot_ = folder_.path() / "dev";
        std::filesystem::create_directories(devRoot_);
        window_ = makeTestWindow();
    }

    // The window goes first and takes its child screen_ with it, while the workspace that view
    // refers to still exists. The workspace then goes before the contexts, preferences and
    // localization handed to it by reference, and the application last, since no widget may
    // outlive it.
    void TearDown() override {
        window_.reset();
        workspace_.reset();
        core_.reset();
        gui_.reset();
        preferences_.reset();
        symbols_.reset();
        localization_.reset();
        defaults_.reset();
        application_.reset();
    }

    // Changes the stored value and nothing else: a view already on screen needs retranslate() to
    // show the new language.
    void setLanguage(const std::string& language) {
        defaults_->setValue("nerim.app-language.v1", language);
    }

    // A made-up /dev with these port nodes (plain files: the scan only lists names).
    void setPorts(const std::vector<std::string>& names) {
        // The names replace the earlier ones: {"ttyUSB0"} followed by {"ttyUSB0", "ttyACM0"}
        // leaves two nodes.
        for (const auto& entry : std::filesystem::directory_iterator(devRoot_)) {
            std::filesystem::remove_all(entry.path());
        }
        for (const auto& name : names) {
            std::ofstream(devRoot_ / name).put('\n');
        }
    }
    // The node need not exist; tests pass such a path to get a device that fails to open.
    std::string port(const std::string& name) const { return (devRoot_ / name).string(); }

    // Holds references into the fixture's members, so it is usable between SetUp and TearDown. The
    // "sys" folder is named here but not created.
    NerimSerialServices services() {
        return {*gui_,
                core_->executor(),
                *localization_,
                *preferences_,
                devRoot_,
                folder_.path() / "sys",
                {}};
    }

    // Call it before showScreen: a second call destroys the workspace that a view already shown
    // refers to.
    NerimSerialWorkspace& makeWorkspace() {
        workspace_ = std::make_unique<NerimSerialWorkspace>(services());
        return *workspace_;
    }

    NerimWidgetContext context() { return {*localization_, *symbols_}; }

    NerimSerialWorkspaceView& showScreen(QSize size = {720, 420}) {
        screen_ = &placeInWindow(
            *window_, std::make_unique<NerimSerialWorkspaceView>(*workspace_, context()), size);
        return *screen_;
    }

    // Returns as soon as the condition is true, or false after the timeout, so the caller has to
    // check the result.
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20'000) {
        return QTest::qWaitFor(condition, timeoutMs);
    }

    static std::string screenText(brisel::TerminalView& view) {
        std::string text;
        const brisel::ScreenReader screen = view.emulator().screen();
        for (int row = 0; row < screen.rows(); ++row) {
            text += screen.screenRow(row).line.text(brisel::TrimRight::yes) + "\n";
        }
        return text;
    }
    // The screen as one run of text: rows joined without line breaks (a long line wraps) and
    // without the empty cells behind wide characters.
    static std::string joinedText(brisel::TerminalView& view) {
        std::string text;
        const brisel::ScreenReader screen = view.emulator().screen();
        for (int row = 0; row < screen.rows(); ++row) {
            // Blanks at a row's end are kept, because a notice that wraps at a space would
            // otherwise lose it and no longer match.
            for (char c : screen.screenRow(row).line.text(brisel::TrimRight::no)) {
                if (c != '\0') {
                    text += c;
                }
            }
        }
        return text;
    }
    static bool shows(brisel::TerminalView& view, const std::string& text) {
        return joinedText(view).find(text) != std::string::npos;
    }
    static bool waitForText(brisel::TerminalView& view, const std::string& text) {
        return waitFor([&] { return shows(view, text); });
    }

    QString qtext(std::string_view key) const {
        return QString::fromStdString(localization_->text(key));
    }

    // Saves the widget at ratios 1 and 2 under NERIM_VIEW_SHOTS (else the test's folder).
    void saveShots(QWidget& widget, const std::string& name) {
        EXPECT_TRUE(
            keepShotsAtRatios(widget, shotFolder("NERIM_VIEW_SHOTS", folder_.path()), name));
    }

    // Declared first and so destroyed last: the defaults file and the device nodes stay on disk
    // until the other members are gone.
    TemporaryFolder folder_;
    std::filesystem::path devRoot_;
    // Not reset in TearDown, so it is destroyed after the application.
    std::optional<HeldDisplay> held_;
    std::unique_ptr<TestApplication> application_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<NerimLocalization> localization_;
    std::unique_ptr<NerimSymbols> symbols_;
    std::unique_ptr<NerimTerminalPreferences> preferences_;
    std::unique_ptr<GuiContext> gui_;
    std::unique_ptr<CoreContext> core_;
    std::unique_ptr<NerimSerialWorkspace> workspace_;
    std::unique_ptr<QWidget> window_;
    NerimSerialWorkspaceView* screen_ = nullptr; // child of window_
};

} // namespace nerim::test
