/*
 * Tests the main window: its size against the screen at several scale factors, its title, menus
 * and context menu policy, and the life of the root view inside it. The scale tests set
 * QT_SCALE_FACTOR in the fixture's environment hook, as Qt reads it when the application object is
 * made, and remove it after the teardown. The size rules are also tested as plain functions,
 * without a window, with the screen size passed in.
 */
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <ostream>

#include <app/nerim_root_view_factory.h>

#include "app_fixture.h"

namespace nerim {
namespace {

using test::AppFixture;

// The factor stays text because it goes into the environment as it is. The name becomes part of
// the test's name, so it may hold only characters that GoogleTest accepts there.
struct ScaleCase {
    const char* name;
    const char* factor;

    // Case names in test output, not the bytes of the value.
    friend void PrintTo(const ScaleCase& c, std::ostream* out) { *out << c.name; }
};

class WindowSizeTest : public AppFixture, public ::testing::WithParamInterface<ScaleCase> {
protected:
    void prepareEnvironment() override { setenv("QT_SCALE_FACTOR", GetParam().factor, 1); }
    void TearDown() override {
        // The variable goes last, so it stays set while the fixture is torn down, and later tests
        // in this process do not inherit the scale.
        AppFixture::TearDown();
        unsetenv("QT_SCALE_FACTOR");
    }
};

// At a scale of 2 the test screen (1920 by 1080) has 960 by 540 logical pixels: less than the
// window's minimum.
TEST_P(WindowSizeTest, OpensAtTheDefaultSizeLoweredToTheScreen) {
    auto& window = makeApp().window();
    const auto available = QGuiApplication::primaryScreen()->availableGeometry();
    // boundedTo takes the smaller value of each dimension on its own. With the whole screen
    // available at a scale of 1.5, that is 1280 by 720, the window opens at 1220 by 720 and the
    // minimum stays 980 by 620. At a scale of 2 both become 960 by 540.
    const auto minimum = QSize(980, 620).boundedTo(available.size());
    EXPECT_EQ(window.size(), QSize(1220, 780).boundedTo(available.size()));
    EXPECT_EQ(window.minimumSize(), minimum);
    // The frame geometry counts the title bar and borders too, so a window whose contents alone
    // fit would fail here.
    EXPECT_TRUE(available.contains(window.frameGeometry()))
        << window.frameGeometry().width() << "x" << window.frameGeometry().height();
    // Asks for less than the minimum in both dimensions; the window has to stop at its minimum.
    window.resize(400, 300);
    EXPECT_GE(window.width(), minimum.width());
    EXPECT_GE(window.height(), minimum.height());
}

// With the real root view, whose layout has minimum sizes of its own.
TEST_P(WindowSizeTest, TheRootViewFitsTheScreenToo) {
    NerimAppOptions options;
    // A layout's own minimum can push a window beyond the size it was given, which an empty window
    // would not show.
    options.rootView = nerimRootViewFactory();
    auto& window = makeApp(std::move(options)).window();
    const auto available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(available.contains(window.frameGeometry()))
        << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " in "
        << available.width() << "x" << available.height();
}

// The last argument names the cases, as in
// Scales/WindowSizeTest.TheRootViewFitsTheScreenToo/OneAndAHalf.
INSTANTIATE_TEST_SUITE_P(Scales, WindowSizeTest,
                         ::testing::Values(ScaleCase{"One", "1"}, ScaleCase{"OneAndAHalf", "1.5"},
                                           ScaleCase{"Two", "2"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InitialWindowSizeTest, LowersTheDefaultAndTheMinimumToTheScreen) {
    // Without a known screen the default and the minimum apply unchanged.
    EXPECT_EQ(initialWindowSize(std::nullopt), QSize(1220, 780));
    EXPECT_EQ(initialWindowSize(QSize(1920, 1040)), QSize(1220, 780));
    // Only the height is lowered, as 1220 still fits into 1280. The minimum for the same screen
    // stays whole below, because 620 is under 690.
    EXPECT_EQ(initialWindowSize(QSize(1280, 690)), QSize(1220, 690));
    EXPECT_EQ(initialWindowSize(QSize(800, 500)), QSize(800, 500));
    EXPECT_EQ(minimumWindowSizeFor(std::nullopt), QSize(980, 620));
    EXPECT_EQ(minimumWindowSizeFor(QSize(1280, 690)), QSize(980, 620));
    // The minimum has to shrink as well, or it would force the window past a small screen's edge.
    EXPECT_EQ(minimumWindowSizeFor(QSize(960, 540)), QSize(960, 540));
}

using WindowTest = AppFixture;

TEST_F(WindowTest, HasTheTitleIconMenusAndNoChromeContextMenu) {
    auto& app = makeApp();
    auto& window = app.window();
    EXPECT_EQ(window.windowTitle(), "Nerim Shell");
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_EQ(window.centralWidget()->objectName(), "windowBackground");

    auto menus = window.menuBar()->actions();
    // Stops the test on a wrong count, before the list is indexed.
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->text(), "Nerim Shell");
    EXPECT_EQ(menus[1]->text(), "编辑");
    auto items = app.menus().applicationMenu().actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), "Reload Nerim Shell");
    EXPECT_EQ(items[0]->shortcut(), QKeySequence("Ctrl+Shift+R"));
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->text(), "退出 Nerim Shell");
    EXPECT_EQ(items[2]->shortcut(), QKeySequence("Ctrl+Shift+Q"));
    EXPECT_EQ(app.menus().sidebarToggleAction().shortcut(), QKeySequence("Ctrl+Shift+S"));

    // Something may set a menu back; the next activation takes it away again.
    window.setContextMenuPolicy(Qt::DefaultContextMenu);
    window.menuBar()->setContextMenuPolicy(Qt::DefaultContextMenu);
    QEvent activate(QEvent::WindowActivate);
    // sendEvent delivers before it returns, so the policies can be checked on the next line. A
    // hand-made event also spares the test from needing real keyboard focus.
    QApplication::sendEvent(&window, &activate);
    EXPECT_EQ(window.contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_EQ(window.menuBar()->contextMenuPolicy(), Qt::NoContextMenu);
}

TEST_F(WindowTest, MenuTitlesFollowALanguageChange) {
    auto& app = makeApp();
    app.services().languagePreferences.setLanguage(NerimAppLanguage::english);
    // The title may change after setLanguage returns, hence the wait. The two texts below are read
    // without one, so they must change no later than this title.
    EXPECT_TRUE(waitFor([&] { return app.menus().editMenu().title() == "Edit"; }));
    EXPECT_EQ(app.menus().quitAction().text(), "Quit Nerim Shell");
    EXPECT_EQ(app.menus().reloadAction().text(), "Reload Nerim Shell");
}

TEST_F(WindowTest, RootViewFromTheFactoryFillsTheWindow) {
    NerimAppOptions options;
    // A QPointer turns null when its widget is destroyed; that is how the end of the test sees the
    // view go.
    QPointer<QWidget> made;
    options.rootView = [&](const NerimAppServices& services) {
        // Compares addresses: the factory must be handed the fixture's own defaults object, not a
        // copy of it.
        EXPECT_EQ(&services.contexts.defaults, defaults_.get());
        auto view = std::make_unique<QWidget>();
        made = view.get();
        return view;
    };
    auto& window = makeApp(std::move(options)).window();
    ASSERT_TRUE(made);
    EXPECT_TRUE(window.centralWidget()->isAncestorOf(made));
    EXPECT_EQ(made->size(), window.centralWidget()->size());
    // Destroys the window along with the app, so the window reference above must not be used after
    // this line.
    app_.reset();
    EXPECT_FALSE(made) << "the root view goes with the window";
}

} // namespace
} // namespace nerim
