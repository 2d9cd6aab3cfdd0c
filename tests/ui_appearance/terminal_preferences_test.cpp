/*
 * Checks how a terminal's font and colour preferences are read from a JSON file of defaults,
 * written back to it and put on a terminal view. The shared fixture gives every test its own
 * application, temporary folder and defaults file. Tests either seed raw values under a key or go
 * through the preference setters, then read the file back through a second UserDefaults, which
 * shows what was really written and not just held in memory. The parameterized suites build on the
 * same fixture, so no case sees another's values. The last two tests use no fixture, since they
 * check only colour conversions.
 */
#include <QApplication>
#include <QFontDatabase>
#include <QTest>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <support/case_names.h>
#include <support/temporary_folder.h>
#include <terminal/view/terminal_view.h>
#include <ui/appearance/nerim_terminal_preferences.h>
#include <ui/appearance/nerim_terminal_theme_colors.h>

namespace nerim {
namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls)

// Real views in real windows on the test display (tools/test-env's own Xvfb), and fonts from
// fontconfig with the pinned test fonts. One application per test, gone before the process's
// static objects are.
class GuiApplication {
public:
    // QApplication takes argc by reference and keeps using argv, so both are members that live as
    // long as the application, not locals of this constructor.
    GuiApplication() { application_ = std::make_unique<QApplication>(argc_, argv_); }

private:
    int argc_ = 1;
    // The name has 19 characters and its terminating null fills the twentieth byte, so a longer
    // name needs a larger array. It is a writable array because argv is made of non-const
    // pointers.
    char name_[20] = "ui_appearance_tests";
    char* argv_[2] = {name_, nullptr};
    // Declared last, so it is destroyed first, while the argument storage it refers to still
    // exists.
    std::unique_ptr<QApplication> application_;
};

class TerminalPreferencesTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return folder_.path() / "defaults.json"; }
    // What another reader of the file sees now.
    std::optional<nlohmann::json> storedValue(std::string_view key) const {
        // A new UserDefaults is built on each call, so the answer comes from the file and not from
        // what defaults_ remembers. An absent key gives an empty optional, which the tests keep
        // apart from a stored default.
        return UserDefaults(file()).value(std::string(key));
    }
    // Writes under the key without going through NerimTerminalPreferences, so a test can store
    // values of the wrong type or out of range.
    void store(std::string_view key, nlohmann::json value) {
        defaults_.setValue(std::string(key), std::move(value));
    }

    // Must stay the first member: members are built in order and destroyed in reverse, so the
    // application exists before the others and outlives them.
    GuiApplication application_;
    test::TemporaryFolder folder_;
    // Takes its path from folder_, so it has to be declared after it. The file name must match the
    // one in file(), or storedValue() would read a different file.
    UserDefaults defaults_{folder_.path() / "defaults.json"};
};

TEST_F(TerminalPreferencesTest, EmptyDefaultsReadAsTheDefaultsAndStayEmpty) {
    const NerimTerminalPreferences preferences(defaults_);
    // The default family is the marker string itself. It becomes a real font name only when font()
    // resolves it.
    EXPECT_EQ(preferences.fontFamily(), NerimTerminalPreferences::systemMonospacedFamily);
    EXPECT_EQ(preferences.fontSize(), 13);
    EXPECT_EQ(preferences.colorTheme(), NerimTerminalColorTheme::nerim);
    // Reading must not write the defaults back: a key nobody has set stays absent.
    EXPECT_FALSE(storedValue(terminalFontFamilyKey));
    EXPECT_FALSE(storedValue(terminalFontSizeKey));
    EXPECT_FALSE(storedValue(terminalColorThemeKey));
}

// size is what fontSize() reports and drawn is what drawnFontSize() reports. They part only above
// the drawing limit: a stored 200.5 is reported as 200.5 and drawn at 200.
struct StoredSizeCase {
    const char* name;
    nlohmann::json stored;
    double size;
    double drawn;
};

class StoredSizeTest : public TerminalPreferencesTest,
                       public ::testing::WithParamInterface<StoredSizeCase> {};

TEST_P(StoredSizeTest, ReadsTheSizeAndLeavesTheStoredValue) {
    // Stored before the preferences object is built, so the value is already in place whenever the
    // object reads it.
    store(terminalFontSizeKey, GetParam().stored);
    const NerimTerminalPreferences preferences(defaults_);
    EXPECT_EQ(preferences.fontSize(), GetParam().size);
    EXPECT_EQ(preferences.drawnFontSize(), GetParam().drawn);
    // QFont's pixel size is an integer, so the drawn size is rounded, with halves going away from
    // zero: 14.5 gives 15.
    EXPECT_EQ(preferences.font().pixelSize(), std::lround(GetParam().drawn));
    // A value that is rejected on reading is still not replaced in the file: the text "14" reads
    // as 13 but stays the text "14".
    EXPECT_EQ(storedValue(terminalFontSizeKey), GetParam().stored);
}

// Zero, negative numbers and values that are not numbers all read as 13. The text "14" is not
// parsed, and true is not taken for 1.
INSTANTIATE_TEST_SUITE_P(
    Sizes, StoredSizeTest,
    ::testing::Values(StoredSizeCase{"Zero", 0, 13, 13}, StoredSizeCase{"Negative", -5, 13, 13},
                      StoredSizeCase{"Forty", 40, 40, 40},
                      StoredSizeCase{"Fraction", 14.5, 14.5, 14.5},
                      StoredSizeCase{"Text", "14", 13, 13}, StoredSizeCase{"Boolean", true, 13, 13},
                      // Written from outside: drawn at most 200, the value kept.
                      StoredSizeCase{"Huge", 1e300, 1e300, 200},
                      StoredSizeCase{"JustAboveTheLimit", 200.5, 200.5, 200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalPreferencesTest, InfiniteSizeDrawsAtThirteen) {
    NerimTerminalPreferences preferences(defaults_);
    // Set through the setter and read from the same object, since JSON has no way to write an
    // infinite number.
    preferences.setFontSize(std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isinf(preferences.fontSize()));
    // Infinity is not cut to 200 as the finite 1e300 is; it falls back to the default size for
    // drawing, while fontSize() still reports it.
    EXPECT_EQ(preferences.drawnFontSize(), 13);
    EXPECT_EQ(preferences.font().pixelSize(), 13);
}

struct StoredThemeCase {
    const char* name;
    nlohmann::json stored;
    NerimTerminalColorTheme theme;
};

class StoredThemeTest : public TerminalPreferencesTest,
                        public ::testing::WithParamInterface<StoredThemeCase> {};

TEST_P(StoredThemeTest, ReadsTheTheme) {
    store(terminalColorThemeKey, GetParam().stored);
    EXPECT_EQ(NerimTerminalPreferences(defaults_).colorTheme(), GetParam().theme);
    // An unknown theme name is only read as the default theme. The file keeps "solarized" as it
    // was.
    EXPECT_EQ(storedValue(terminalColorThemeKey), GetParam().stored);
}

// Names are matched exactly, including letter case: "light" selects the light theme, but "Light"
// falls back to nerim, as does the number 3.
INSTANTIATE_TEST_SUITE_P(
    Themes, StoredThemeTest,
    ::testing::Values(StoredThemeCase{"Light", "light", NerimTerminalColorTheme::light},
                      StoredThemeCase{"Dracula", "dracula", NerimTerminalColorTheme::dracula},
                      StoredThemeCase{"Unknown", "solarized", NerimTerminalColorTheme::nerim},
                      StoredThemeCase{"WrongCase", "Light", NerimTerminalColorTheme::nerim},
                      StoredThemeCase{"NotText", 3, NerimTerminalColorTheme::nerim}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalPreferencesTest, StoredFamilyIsUsedUnchangedEvenEmpty) {
    store(terminalFontFamilyKey, "");
    // An empty string counts as a stored value, so it comes back as it is and not as the default
    // marker. Only font() replaces it, as the EmptyFamily case below shows.
    EXPECT_EQ(NerimTerminalPreferences(defaults_).fontFamily(), "");
    store(terminalFontFamilyKey, "DejaVu Sans Mono");
    EXPECT_EQ(NerimTerminalPreferences(defaults_).fontFamily(), "DejaVu Sans Mono");
}

TEST_F(TerminalPreferencesTest, AssignmentsTellObserversFirstThenAreStoredAtOnce) {
    NerimTerminalPreferences preferences(defaults_);
    std::vector<std::string> seen;
    // The callback captures preferences and seen by reference. The subscription is declared after
    // both, so it ends before they are destroyed.
    auto subscription = preferences.observe([&] {
        // Told before the change: the old values are still in place, nothing written yet.
        seen.push_back(std::string(rawValue(preferences.colorTheme())) + " " +
                       std::to_string(int(preferences.fontSize())) + " " +
                       std::to_string(storedValue(terminalColorThemeKey).has_value()));
    });
    preferences.setColorTheme(NerimTerminalColorTheme::dracula);
    // Checked right after the setter with no event processing between, so the write has to happen
    // inside the setter.
    EXPECT_EQ(storedValue(terminalColorThemeKey), "dracula");
    preferences.setFontSize(14.5);
    EXPECT_EQ(storedValue(terminalFontSizeKey), 14.5);
    // Makes sure the size is stored as a JSON number and not as text.
    EXPECT_TRUE(storedValue(terminalFontSizeKey)->is_number());
    preferences.setFontFamily("DejaVu Sans Mono");
    EXPECT_EQ(storedValue(terminalFontFamilyKey), "DejaVu Sans Mono");
    // One entry per setter, each with the values from before it. The second shows the theme set by
    // the first and a 1 because the theme key now exists. The third shows 14 because int() cuts
    // 14.5.
    EXPECT_EQ(seen, (std::vector<std::string>{"nerim 13 0", "dracula 13 1", "dracula 14 1"}));

    // Restoring the defaults writes them: the keys then hold them rather than being absent.
    preferences.setFontFamily(std::string(NerimTerminalPreferences::systemMonospacedFamily));
    preferences.setFontSize(13);
    preferences.setColorTheme(NerimTerminalColorTheme::nerim);
    EXPECT_EQ(storedValue(terminalFontFamilyKey), "__system_monospaced__");
    EXPECT_EQ(storedValue(terminalFontSizeKey), 13);
    EXPECT_EQ(storedValue(terminalColorThemeKey), "nerim");

    // Assigning an empty subscription ends the old one, so the next change is no longer observed.
    subscription = {};
    preferences.setFontSize(20);
    // Three changes above and three while restoring the defaults make six. The change to 20 would
    // have been the seventh.
    EXPECT_EQ(seen.size(), 6u);
    // The setter still stores its value when nobody is observing.
    EXPECT_EQ(NerimTerminalPreferences(defaults_).fontSize(), 20);
}

// monospaceFallback says that the family cannot be used as given and that the system's fixed-width
// font is expected in its place.
struct FontCase {
    const char* name;
    const char* family;
    double size;
    bool monospaceFallback;
    int pixels;
};

class FontTest : public TerminalPreferencesTest, public ::testing::WithParamInterface<FontCase> {};

TEST_P(FontTest, ResolvesTheFamilyThroughFontconfig) {
    NerimTerminalPreferences preferences(defaults_);
    preferences.setFontFamily(GetParam().family);
    preferences.setFontSize(GetParam().size);
    const QFont font = preferences.font();
    // The fallback's name is asked of Qt at run time, so the test does not depend on which
    // fixed-width font the machine is set up with.
    const QString expected = GetParam().monospaceFallback
                                 ? QFontDatabase::systemFont(QFontDatabase::FixedFont).family()
                                 : QString::fromUtf8(GetParam().family);
    EXPECT_EQ(font.family(), expected);
    EXPECT_EQ(font.pixelSize(), GetParam().pixels);
    EXPECT_EQ(font.weight(), QFont::Normal);
    EXPECT_EQ(font.style(), QFont::StyleNormal);
}

// A family must match an installed name exactly. "dejavu sans mono" falls back although the font
// is installed under its capitalised name. The size is kept in the fallback cases, and 13.6 is
// rounded to 14 pixels.
INSTANTIATE_TEST_SUITE_P(
    Fonts, FontTest,
    ::testing::Values(FontCase{"SystemMonospaced", "__system_monospaced__", 13, true, 13},
                      FontCase{"InstalledFamily", "DejaVu Sans Mono", 14, false, 14},
                      FontCase{"NotInstalled", "No Such Font Family", 17, true, 17},
                      FontCase{"OtherLetterCase", "dejavu sans mono", 15, true, 15},
                      FontCase{"EmptyFamily", "", 16, true, 16},
                      FontCase{"FractionRounds", "DejaVu Sans Mono", 13.6, false, 14}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalPreferencesTest, FontIsReplacedOnlyWhenFamilyOrSizeDiffer) {
    NerimTerminalPreferences preferences(defaults_);
    const QFont first = preferences.font();
    // Two fonts built separately from the same preferences count as equal, so the comparison goes
    // by their properties and not by object.
    EXPECT_FALSE(fontNeedsReplacing(first, preferences.font()));
    preferences.setFontSize(14);
    EXPECT_TRUE(fontNeedsReplacing(first, preferences.font()));
    // Back to 13, so that the comparison below differs in family alone, as the one above differs
    // in size alone.
    preferences.setFontSize(13);
    preferences.setFontFamily("DejaVu Sans Mono");
    // Another family at the same size.
    QFont other(QStringLiteral("Noto Sans Mono"));
    other.setPixelSize(13);
    EXPECT_TRUE(fontNeedsReplacing(other, preferences.font()));
}

// Stands in for the terminal's owner. Input is discarded, and every reported grid size is
// appended, so the vector's length tells how many resizes were reported.
class SizeRecorder : public brisel::TerminalViewDelegate {
public:
    void send(brisel::TerminalView&, brisel::ByteSpan) override {}
    void sizeChanged(brisel::TerminalView&, int cols, int rows) override {
        sizes.emplace_back(cols, rows);
    }
    std::vector<std::pair<int, int>> sizes;
};

TEST_F(TerminalPreferencesTest, ApplyPutsTheFontAndTheThemeOnARealView) {
    NerimTerminalPreferences preferences(defaults_);
    preferences.setFontFamily("DejaVu Sans Mono");
    preferences.setColorTheme(NerimTerminalColorTheme::catppuccinMocha);
    brisel::TerminalView view;
    auto owner = std::make_shared<SizeRecorder>();
    view.setTerminalDelegate(owner);
    view.resize(800, 480);
    view.show();
    // A loaded machine may take a while to map the window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 30'000));
    QApplication::processEvents();
    // The row and column comparisons further down rely on this frame, so the test stops here if
    // the window came out at another size.
    ASSERT_EQ(view.size(), QSize(800, 480));

    preferences.apply(view);
    const NerimTerminalThemePalette colors = palette(NerimTerminalColorTheme::catppuccinMocha);
    EXPECT_EQ(view.font().family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(view.font().pixelSize(), 13);
    EXPECT_EQ(view.nativeBackgroundColor(), qColor(colors.background));
    EXPECT_EQ(view.nativeForegroundColor(), qColor(colors.foreground));
    EXPECT_EQ(view.caretColor(), qColor(colors.cursor));
    // Text under the caret is expected in the background colour, so that it stands out against the
    // caret's own colour.
    EXPECT_EQ(view.caretTextColor(), qColor(colors.background));
    EXPECT_EQ(view.selectedTextBackgroundColor(), qColor(colors.selection));
    const auto& ansi = view.emulator().ansiColors();
    const auto base = basePalette(colors);
    // The emulator may hold more colours than the base ones. It must not hold fewer, because the
    // loop indexes it by the base palette's length.
    ASSERT_GE(ansi.size(), base.size());
    for (std::size_t i = 0; i < base.size(); ++i) {
        // An entry can be unset, so this has to stop the test before the next line dereferences
        // it.
        ASSERT_TRUE(ansi[i]);
        EXPECT_EQ(*ansi[i], base[i]) << i;
    }

    // The same preferences again: the font stays, nothing is resized.
    const auto cell = view.cellPixelSize();
    const std::int64_t columns = view.emulator().cols();
    // Counted after the first apply(), so only resizes caused by the second one would change the
    // number.
    const auto resizes = owner->sizes.size();
    preferences.apply(view);
    // Handles events still in the queue, so that a late resize would be counted before the
    // comparison.
    QApplication::processEvents();
    EXPECT_EQ(owner->sizes.size(), resizes);
    EXPECT_EQ(view.cellPixelSize(), cell);
    EXPECT_EQ(view.emulator().cols(), columns);

    // Only the size changes, 13 to 14: a new cell size, and the terminal resized to the frame.
    // (DejaVu Sans Mono's cells are 8 pixels wide at both sizes; only the height grows.)
    const std::int64_t rows = view.emulator().rows();
    preferences.setFontSize(14);
    preferences.apply(view);
    EXPECT_EQ(view.font().pixelSize(), 14);
    EXPECT_NE(view.cellPixelSize(), cell) << cell.first << "x" << cell.second;
    // Taller cells in the same 480 pixel high frame leave room for fewer rows.
    EXPECT_LT(view.emulator().rows(), rows);
    EXPECT_LE(view.emulator().cols(), columns);
    EXPECT_GT(owner->sizes.size(), resizes);
}

TEST_F(TerminalPreferencesTest, ApplyWithAFamilyNotInstalledUsesTheMonospaceFont) {
    NerimTerminalPreferences preferences(defaults_);
    preferences.setFontFamily("No Such Font Family");
    preferences.setFontSize(17);
    brisel::TerminalView view;
    // Applies the font alone, to a view that was never shown, so this works without a window on
    // screen.
    preferences.applyFont(view);
    EXPECT_EQ(view.font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    EXPECT_EQ(view.font().pixelSize(), 17);
}

TEST(TerminalThemeColorsTest, BasePaletteWidensEachComponentBy257) {
    const auto colors = basePalette(palette(NerimTerminalColorTheme::classic));
    // Has to stop the test on a wrong size, because index 15 is read below.
    ASSERT_EQ(colors.size(), 16u);
    // "#FFFFFF" and "#000000".
    EXPECT_EQ(colors[15], brisel::Color(0xFFFF, 0xFFFF, 0xFFFF));
    // Each 8-bit component times 257 repeats its byte in 16 bits: 0xCD is 205, and 205 * 257 =
    // 52685 = 0xCDCD. Thus 0 stays 0 and 0xFF reaches the full 0xFFFF.
    EXPECT_EQ(colors[0], brisel::Color(0, 0, 0));
    // "#CD0000".
    EXPECT_EQ(colors[1], brisel::Color(0xCDCD, 0, 0));
}

TEST(TerminalThemeColorsTest, PreviewColorsAreTheOpaqueBackgroundAndForeground) {
    const auto preview = previewColors(NerimTerminalColorTheme::light);
    EXPECT_EQ(preview.background, QColor(0xFD, 0xF6, 0xE3));
    EXPECT_EQ(preview.foreground, QColor(0x65, 0x7B, 0x83));
    EXPECT_EQ(preview.background.alphaF(), 1.0);
    // The colour must also be held as RGB and not in another model such as HSV.
    EXPECT_EQ(preview.background.spec(), QColor::Rgb);
}

} // namespace
} // namespace nerim
