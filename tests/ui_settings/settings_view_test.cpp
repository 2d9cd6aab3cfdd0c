/*
 * Works the settings sheet through its controls and compares what it shows with the live
 * preferences and with the defaults file. SetUp writes the language to that file and shows a
 * parent window; a test adds the values it wants to start from and then calls open, which builds
 * the defaults, localization and preferences over the file and the sheet on top of them. Changes
 * made by keys and clicks are read back from the file through a fresh reader, while widget texts
 * that follow later are waited for. Parameterised tests cover unusual sizes, the sync states and
 * the committed pictures.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QStyle>
#include <QTest>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <core/platform/user_defaults.h>
#include <core/text/nerim_language_preferences.h>
#include <core/text/nerim_localization.h>
#include <support/case_names.h>
#include <support/gui_golden.h>
#include <support/pinned_look.h>
#include <support/temporary_folder.h>
#include <ui/appearance/nerim_terminal_theme_colors.h>
#include <ui/nerim_language_follower.h>
#include <ui/nerim_palette.h>
#include <ui/settings/nerim_settings_view.h>
#include <ui/shared/nerim_widget_context.h>

namespace nerim::test {
namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls): the case printer, found by lookup

// The settings sheet over a real window under the test display, with the pinned fonts and
// private defaults in Chinese.
class SettingsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        application_ = std::make_unique<QApplication>(argc_, argv_);
        pinTestLook();
        defaultsFile_ = folder_.path() / "defaults.json";
        // A temporary reader and writer: the value is in the file before open() builds the lasting
        // defaults over it.
        UserDefaults(defaultsFile_).setValue("nerim.app-language.v1", "zh-Hans");
        window_ = std::make_unique<QWidget>();
        window_->resize(900, 760);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }

    // The window deletes the sheet it owns, and the QPointer to it clears itself. After that the
    // objects the sheet refers to go in reverse order of their making, and the application last.
    void TearDown() override {
        window_.reset();
        follower_.reset();
        languagePreferences_.reset();
        preferences_.reset();
        localization_.reset();
        defaults_.reset();
        application_.reset();
    }

    // Each object here keeps to the ones made before it, so the order of construction is fixed.
    // Call it once in a test: a second call would replace the defaults while the older
    // localization and preferences still stand on them. For another sheet over the same objects
    // there is reopen().
    NerimSettingsView& open(NerimHostSyncStatus status = NerimHostSyncReady{}) {
        defaults_ = std::make_unique<UserDefaults>(defaultsFile_);
        localization_ = std::make_unique<NerimLocalization>(*defaults_);
        languagePreferences_ =
            std::make_unique<NerimLanguagePreferences>(*defaults_, *localization_);
        follower_ = std::make_unique<NerimLanguageFollower>(*languagePreferences_);
        preferences_ = std::make_unique<NerimTerminalPreferences>(*defaults_);
        return reopen(std::move(status));
    }

    NerimSettingsView& reopen(NerimHostSyncStatus status) {
        // On the first call the pointer is null and the delete does nothing; later it removes the
        // old sheet from the window before the new one is made.
        delete view_.data();
        QElapsedTimer built;
        built.start();
        // Owned by the window.
        view_ = new NerimSettingsView( // NOLINT(cppcoreguidelines-owning-memory)
            {std::move(status), *localization_, *languagePreferences_, *follower_, *preferences_},
            window_.get());
        // Printed for information; no limit is checked.
        std::cout << "settings sheet built with its font list in " << built.elapsed() << " ms\n";
        view_->open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view_));
        return *view_;
    }

    // The value in the defaults file as written.
    std::optional<nlohmann::json> stored(const std::string& key) const {
        // Reads the file anew each time, so a value held in memory but not yet written would not
        // pass. A key that is absent gives nullopt.
        return UserDefaults(defaultsFile_).value(key);
    }

    static void expectLooksAsCommitted(QWidget& widget, const std::string& name) {
        expectMatchesGoldensAtEachRatio(widget, NERIM_UI_SETTINGS_GOLDENS, name);
    }

    TemporaryFolder folder_;
    // QApplication keeps a reference to argc and uses argv for as long as it exists, so these are
    // members rather than locals of SetUp. The array needs the closing null pointer.
    int argc_ = 1;
    char name_[20] = "ui_settings_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
    std::filesystem::path defaultsFile_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<NerimLocalization> localization_;
    std::unique_ptr<NerimLanguagePreferences> languagePreferences_;
    std::unique_ptr<NerimLanguageFollower> follower_;
    std::unique_ptr<NerimTerminalPreferences> preferences_;
    std::unique_ptr<QWidget> window_;
    // Cleared by Qt when the window deletes the sheet, so it cannot be left dangling or cause a
    // second delete.
    QPointer<NerimSettingsView> view_;
};

TEST_F(SettingsViewTest, ArrowKeysStepTheSizeAndStoreEachStep) {
    auto& view = open();
    EXPECT_GE(view.width(), 520);
    EXPECT_GE(view.height(), 390);
    // Nothing was stored for the size, so this is the default of 13, within a range from 9 to 32.
    EXPECT_EQ(view.sizeSlider().value(), 13);
    EXPECT_EQ(view.sizeSlider().minimum(), 9);
    EXPECT_EQ(view.sizeSlider().maximum(), 32);
    view.sizeSlider().setFocus();
    QTest::keyClick(&view.sizeSlider(), Qt::Key_Right);
    // Stored as a floating-point number at each step, not when the sheet closes.
    EXPECT_EQ(stored("terminal.fontSize"), nlohmann::json(14.0));
    EXPECT_EQ(preferences_->font().pixelSize(), 14);
    QTest::keyClick(&view.sizeSlider(), Qt::Key_Right);
    EXPECT_EQ(stored("terminal.fontSize"), nlohmann::json(15.0));
    // The file and the preferences are up to date right after the key; the label follows through
    // the event loop and has to be waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.sizeLabel().text() == "15"; }));
    EXPECT_EQ(view.preview().lineFont().pixelSize(), 15);
    QTest::keyClick(&view.sizeSlider(), Qt::Key_End);
    EXPECT_EQ(stored("terminal.fontSize"), nlohmann::json(32.0));
}

// A stored size with the two ways it is shown. The label gives the number itself, while the slider
// has to stay within its range.
struct SizeCase {
    std::string name;
    double size;
    std::string label;
    int slider;
};

class SettingsSizeLabelTest : public SettingsViewTest,
                              public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SettingsSizeLabelTest, ShowsTheWholeNumberOfAStoredSize) {
    const auto& c = GetParam();
    // JSON has no form for NaN or infinity, so such a size cannot come from the file and is set on
    // the open preferences instead.
    if (std::isfinite(c.size)) {
        UserDefaults(defaultsFile_).setValue("terminal.fontSize", c.size);
    }
    auto& view = open();
    if (!std::isfinite(c.size)) {
        // Only a value written from outside can be such a size.
        preferences_->setFontSize(c.size);
        QTest::qWait(1);
    }
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return view.sizeLabel().text().toStdString() == c.label; }, 5000))
        << view.sizeLabel().text().toStdString();
    // The slider is limited where the label is not: a stored 40 reads "40" while the slider stands
    // at 32.
    EXPECT_EQ(view.sizeSlider().value(), c.slider);
    // Showing it writes nothing back.
    if (std::isfinite(c.size)) {
        // Moving the slider to a limited position must not count as the user's choice, or opening
        // the sheet would turn a stored 40 into 32.
        EXPECT_EQ(stored("terminal.fontSize"), nlohmann::json(c.size));
    }
}

// Fractions are cut off, not rounded: 13.7 reads "13", and 2.9 reads "2" with the slider at its
// minimum of 9. A huge but finite 1e300 gets a dash and the slider's maximum, whereas NaN and
// infinity get a dash and leave the slider at 13.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SettingsSizeLabelTest,
    ::testing::Values(SizeCase{"fraction", 13.7, "13", 13}, SizeCase{"above_range", 40, "40", 32},
                      SizeCase{"below_range", 2.9, "2", 9}, SizeCase{"huge", 1e300, "—", 32},
                      SizeCase{"not_a_number", std::numeric_limits<double>::quiet_NaN(), "—", 13},
                      SizeCase{"infinite", std::numeric_limits<double>::infinity(), "—", 13}),
    [](const auto& info) { return info.param.name; });

TEST_F(SettingsViewTest, RestoreDefaultsLeavesTheLanguage) {
    // Each value differs from its default, so a setting that the button failed to reset would be
    // noticed.
    UserDefaults seeded(defaultsFile_);
    seeded.setValue("terminal.fontFamily", "DejaVu Sans Mono");
    seeded.setValue("terminal.fontSize", 20.0);
    seeded.setValue("terminal.colorTheme", "dracula");
    seeded.setValue("nerim.app-language.v1", "en");
    auto& view = open();
    EXPECT_EQ(view.fontPicker().currentText().toStdString(), "DejaVu Sans Mono");
    EXPECT_EQ(view.restoreButton().text().toStdString(), "Restore Defaults");
    QTest::mouseClick(&view.restoreButton(), Qt::LeftButton);
    // The default font is stored under a marker of its own rather than by removing the key.
    EXPECT_EQ(stored("terminal.fontFamily"), nlohmann::json("__system_monospaced__"));
    EXPECT_EQ(stored("terminal.fontSize"), nlohmann::json(13.0));
    EXPECT_EQ(stored("terminal.colorTheme"), nlohmann::json("nerim"));
    EXPECT_EQ(stored("nerim.app-language.v1"), nlohmann::json("en"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.sizeSlider().value() == 13; }));
    // The first entry stands for the system font, and in the theme picker the first is "nerim".
    EXPECT_EQ(view.fontPicker().currentIndex(), 0);
    EXPECT_EQ(view.themePicker().currentIndex(), 0);
}

struct SyncCase {
    std::string name;
    NerimHostSyncStatus status;
    // An invalid colour stands for the secondary colour of the sheet's palette, which cannot be
    // named in the list of cases because it is known only once the sheet exists.
    QColor dot;
    std::string title;
    std::optional<std::string> detail;
};

class SettingsSyncTest : public SettingsViewTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SettingsSyncTest, ShowsTheStateOfHostSync) {
    const auto& c = GetParam();
    auto& view = open(c.status);
    const QColor dot = c.dot.isValid() ? c.dot : nerimSecondaryColor(view.palette());
    EXPECT_EQ(view.syncColor(), dot);
    EXPECT_EQ(view.syncTitle().text().toStdString(), c.title);
    // Without a detail text the label is hidden rather than left empty, and its text is not looked
    // at.
    EXPECT_EQ(view.syncDetail().isVisible(), c.detail.has_value());
    if (c.detail) {
        EXPECT_EQ(view.syncDetail().text().toStdString(), *c.detail);
        EXPECT_LT(view.syncDetail().font().pixelSize(), view.syncTitle().font().pixelSize());
    }
    EXPECT_EQ(view.syncDot().size(), QSize(8, 8));
}

INSTANTIATE_TEST_SUITE_P(
    States, SettingsSyncTest,
    ::testing::Values(
        SyncCase{"ready", NerimHostSyncReady{}, NerimPalette::live(), "系统密钥环", std::nullopt},
        SyncCase{"syncing", NerimHostSyncSyncing{}, NerimPalette::pending(), "正在写入 Keychain",
                 std::nullopt},
        SyncCase{"local_cache", NerimHostSyncLocalCache{}, QColor(), "本地缓存", std::nullopt},
        SyncCase{"unavailable", NerimHostSyncUnavailable{"Secret Service 没有回应"},
                 QColor(0xE5, 0x48, 0x4D), "Keychain 同步不可用",
                 std::string("Secret Service 没有回应")}),
    [](const auto& info) { return info.param.name; });

TEST_F(SettingsViewTest, FontPickerOffersTheSystemFontThenThePinnedFixedPitchFamilies) {
    auto& view = open();
    // The whole list is compared, order included, so a change to the pinned fonts changes what
    // this test has to expect.
    std::vector<std::string> offered;
    offered.reserve(std::size_t(view.fontPicker().count()));
    for (int i = 0; i < view.fontPicker().count(); ++i) {
        offered.push_back(view.fontPicker().itemText(i).toStdString());
    }
    // Not the emoji font, which fontconfig holds as fixed pitch, but the CJK monospaced
    // families, whose letters are one cell wide and ideographs two.
    EXPECT_EQ(offered,
              (std::vector<std::string>{"系统等宽字体", "DejaVu Sans Mono", "Noto Sans Mono CJK HK",
                                        "Noto Sans Mono CJK JP", "Noto Sans Mono CJK KR",
                                        "Noto Sans Mono CJK SC", "Noto Sans Mono CJK TC"}));
    // The text of the entry is translated, but its data is the marker written to the file, so the
    // stored choice does not depend on the language.
    EXPECT_EQ(view.fontPicker().itemData(0).toString().toStdString(), "__system_monospaced__");
    view.fontPicker().setFocus();
    // One step down from the system font lands on the first real family, which is stored at once.
    QTest::keyClick(&view.fontPicker(), Qt::Key_Down);
    EXPECT_EQ(stored("terminal.fontFamily"), nlohmann::json("DejaVu Sans Mono"));
}

TEST_F(SettingsViewTest, UnofferedStoredFamilyStaysStored) {
    UserDefaults(defaultsFile_).setValue("terminal.fontFamily", "Not Installed Mono");
    auto& view = open();
    // -1 means that no entry is selected. Falling back to entry 0 would show the system font,
    // which is not what is stored.
    EXPECT_EQ(view.fontPicker().currentIndex(), -1);
    EXPECT_EQ(stored("terminal.fontFamily"), nlohmann::json("Not Installed Mono"));
}

TEST_F(SettingsViewTest, ThemeChoiceRepaintsThePreview) {
    auto& view = open();
    view.themePicker().setFocus();
    const auto themes = allTerminalColorThemes();
    const auto light = std::find(themes.begin(), themes.end(), NerimTerminalColorTheme::light);
    // The position in the list of themes is used as the picker's index, so both must keep the same
    // order.
    view.themePicker().setCurrentIndex(int(light - themes.begin()));
    // A combo box emits activated for the user's choices and not for setCurrentIndex, so the
    // signal is sent by hand.
    view.themePicker().activated(view.themePicker().currentIndex());
    EXPECT_EQ(stored("terminal.colorTheme"), nlohmann::json("light"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return view.preview().theme() == NerimTerminalColorTheme::light; }));
    const auto image = grabAtRatio(view.preview(), 1);
    const auto background = previewColors(NerimTerminalColorTheme::light).background;
    // Six pixels in from the right edge at half the height, where the preview shows bare
    // background. At ratio 1 a pixel of the image is a pixel of the widget.
    EXPECT_EQ(image.pixelColor(image.width() - 6, image.height() / 2).rgb(), background.rgb());
    // The first swatch: the theme's black.
    const auto black = qColor(palette(NerimTerminalColorTheme::light).ansi[0]);
    // Measured from the bottom, 14 and 6 more: in an image 100 high this is row 80.
    EXPECT_EQ(image.pixelColor(16, image.height() - 14 - 6).rgb(), black.rgb());
}

TEST_F(SettingsViewTest, LanguageChoiceIsStoredAndFollowedAtOnce) {
    auto& view = open();
    // Entry 0 follows the system and entry 2 is the stored Chinese, so one step up is English.
    EXPECT_EQ(view.languagePicker().currentIndex(), 2);
    EXPECT_EQ(view.languagePicker().itemText(0).toStdString(), "跟随系统");
    view.languagePicker().setFocus();
    QTest::keyClick(&view.languagePicker(), Qt::Key_Up);
    EXPECT_EQ(stored("nerim.app-language.v1"), nlohmann::json("en"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.doneButton().text() == "Done"; }));
    EXPECT_EQ(view.windowTitle().toStdString(), "Settings");
    EXPECT_EQ(view.syncTitle().text().toStdString(), "System keyring");
    QTest::keyClick(&view.languagePicker(), Qt::Key_Up);
    // Following the system is stored as the absence of the key, not as a value of its own.
    EXPECT_FALSE(stored("nerim.app-language.v1").has_value());
    // "完成" is the default button.
    QTest::keyClick(&view.languagePicker(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.isVisible(); }));
}

TEST_F(SettingsViewTest, EscapeCloses) {
    auto& view = open();
    QTest::keyClick(&view, Qt::Key_Escape);
    // Closing may finish in the event loop, so the sheet is given time to disappear.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.isVisible(); }));
}

struct LookCase {
    std::string name;
    Look look;
    NerimHostSyncStatus status;
    const char* theme;
};

class SettingsLookTest : public SettingsViewTest, public ::testing::WithParamInterface<LookCase> {};

TEST_P(SettingsLookTest, LooksAsCommitted) {
    const auto& c = GetParam();
    // The look is set and the theme stored before the sheet is built, so that it is drawn with
    // both from the start.
    useLook(c.look);
    UserDefaults(defaultsFile_).setValue("terminal.colorTheme", c.theme);
    auto& view = open(c.status);
    // Takes the larger value in each direction: a minimum of 520 by 390 with a hint of 500 by 600
    // gives 520 by 600. The size then follows from the content rather than from the window
    // manager.
    view.resize(view.minimumSize().expandedTo(view.sizeHint()));
    // Lets the resize and the layout it causes finish before the picture is taken.
    QTest::qWait(1);
    expectLooksAsCommitted(view, "settings_" + c.name);
}

// Look, sync state and theme vary together in three pictures instead of in every combination. The
// case's name is part of the picture's name, as in "settings_ready_dark", so renaming a case needs
// its picture renamed too.
INSTANTIATE_TEST_SUITE_P(
    Looks, SettingsLookTest,
    ::testing::Values(LookCase{"ready_dark", Look::dark, NerimHostSyncReady{}, "nerim"},
                      LookCase{"unavailable_dark", Look::dark,
                               NerimHostSyncUnavailable{"Secret Service 没有回应"}, "dracula"},
                      LookCase{"syncing_light", Look::light, NerimHostSyncSyncing{}, "light"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace nerim::test
