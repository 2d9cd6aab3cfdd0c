/*
 * Checks that keys go to the right owner: the window's commands, the focused view's own actions,
 * or the program in the terminal. The parameterized tests type into a real terminal view, opened
 * by openConsole, and programReceived then compares the bytes that reached the other side, read
 * from the socat device end or from what cat -v prints. The remaining tests check the shortcut
 * table by itself, and the Edit menu over small stand-alone root views. Menu contents follow the
 * focus at the moment of rebuildEditMenu, so those tests focus a widget first and rebuild
 * afterwards.
 */
#include <QLineEdit>
#include <QVBoxLayout>
#include <string>

#include <app/nerim_root_view_factory.h>
#include <support/serial_device_end.h>
#include <support/socat_pair.h>
#include <support/view_screen_text.h>
#include <ui/appearance/nerim_terminal_preferences.h>
#include <ui/local_shell/nerim_local_process_terminal_view.h>
#include <ui/nerim_command_shortcuts.h>
#include <ui/serial/nerim_serial_workspace.h>
#include <ui/serial/nerim_serial_workspace_view.h>

#include "app_fixture.h"

namespace nerim {
namespace {

using test::AppFixture;
using test::viewScreenText;
using test::viewShows;

class ShortcutsTest : public AppFixture {};

// The window's commands while a real terminal view has the keyboard focus: the local shell of
// the first screen, and a serial console over a socat pair, whose view is also the one of Nerim
// and SSH terminals.
enum class Console { localShell, serial };

// Searches the descendants of the given widget, not the widget itself, and returns the first match
// or null.
template <class T>
T* findWidget(QWidget& in) {
    // The views declare no Qt meta-object of their own: findChild would take any widget.
    for (auto* widget : in.findChildren<QWidget*>()) {
        if (auto* found = dynamic_cast<T*>(widget)) {
            return found;
        }
    }
    return nullptr;
}

class WindowCommandsTest : public AppFixture, public ::testing::WithParamInterface<Console> {
protected:
    // The preferences are built on defaults_, which exists only after the base SetUp.
    void SetUp() override {
        AppFixture::SetUp();
        preferences_ = std::make_unique<NerimTerminalPreferences>(*defaults_);
    }

    // The order follows the references: the window goes first because its view refers to *serial_,
    // then the workspace that has the port open, then the far end, and last the socat pair that
    // provides both devices. In the local shell case the serial members are null and their resets
    // do nothing.
    void TearDown() override {
        app_.reset();
        serial_.reset();
        device_.reset();
        pair_.reset();
        AppFixture::TearDown();
    }

    // The window with the console running in it, its terminal view focused.
    brisel::TerminalView* openConsole() {
        NerimAppOptions options;
        if (GetParam() == Console::localShell) {
            options.rootView = nerimRootViewFactory();
        } else {
            pair_ = std::make_unique<test::SocatPair>();
            if (!pair_->started()) {
                ADD_FAILURE() << "socat did not start";
                return nullptr;
            }
            device_ = std::make_unique<test::DeviceEnd>(pair_->deviceB());
            // serial_ is filled only when the app calls this factory, so it must not be used
            // before makeApp has returned.
            options.rootView = [this](const NerimAppServices& services) {
                // The device and sys folders lie in the test's temporary folder, not in the
                // machine's own tree.
                serial_ = std::make_unique<NerimSerialWorkspace>(
                    NerimSerialServices{*gui_,
                                        core_.executor(),
                                        services.localization,
                                        *preferences_,
                                        folder_.path() / "dev",
                                        folder_.path() / "sys",
                                        {}});
                return std::make_unique<NerimSerialWorkspaceView>(
                    *serial_, NerimWidgetContext{services.localization, services.symbols});
            };
        }
        auto& app = makeApp(std::move(options));
        brisel::TerminalView* view = nullptr;
        if (GetParam() == Console::localShell) {
            // Text on the screen means that the shell has started writing, so the command typed
            // below has a reader.
            EXPECT_TRUE(waitFor([&] {
                view = findWidget<NerimLocalProcessTerminalView>(app.window());
                return view != nullptr && !viewScreenText(*view).empty();
            }));
        } else {
            // The workspace opens one end of the pair while device_ holds the other, so whatever
            // the view sends can be read there.
            auto& session = serial_->connect(NerimSerialConfiguration{pair_->deviceA()});
            EXPECT_TRUE(waitFor([&] { return session.status() == "connected"; }, 20000));
            view = &session.terminalView();
        }
        if (view == nullptr) {
            return nullptr;
        }
        if (GetParam() == Console::localShell) {
            // Every byte as it comes, XON and XOFF included, shown as cat -v spells it.
            QTest::keyClicks(view, "stty -icanon -isig -iexten -ixon -echo; echo RE''ADY; cat -v");
            QTest::keyClick(view, Qt::Key_Return);
            // The shell joins RE''ADY into READY. The echoed command line still contains the
            // quotes, so only the output of echo can match, and by then stty has already run.
            EXPECT_TRUE(waitFor([&] { return viewShows(*view, "\nREADY"); }, 20000))
                << viewScreenText(*view);
        }
        view->setFocus();
        EXPECT_TRUE(waitFor([&] { return view->hasFocus(); }));
        return view;
    }

    // Whether the program has received exactly these bytes since the console was opened,
    // waiting a while for them.
    bool programReceived(brisel::TerminalView& view, const std::string& expected,
                         const std::string& catShows) {
        if (GetParam() == Console::serial) {
            // The first read returns as soon as enough bytes are there; the short wait and the
            // second read then catch any surplus, which makes the comparison exact.
            device_->readUntil(
                [&](const std::string& bytes) { return bytes.size() >= expected.size(); }, 5000);
            QTest::qWait(50);
            const std::string after = device_->readUntil([](const std::string&) { return true; });
            EXPECT_EQ(after, expected);
            return after == expected;
        }
        // The result is ignored on purpose: the comparison below decides, and prints the screen
        // when it fails.
        waitFor([&] { return viewShows(view, "READY\n" + catShows); });
        QTest::qWait(50);
        const std::string screen = viewScreenText(view);
        const auto ready = screen.find("READY\n");
        // Skips the 6 characters of "READY\n" and takes one more than expected. For "^Rx" that is
        // 4 characters, which must be "^Rx\n"; a surplus byte would stand where the line end
        // belongs. Without READY the whole screen is compared.
        const std::string shown =
            ready == std::string::npos ? screen : screen.substr(ready + 6, catShows.size() + 1);
        EXPECT_EQ(shown, catShows + "\n") << screen;
        return shown == catShows + "\n";
    }

    std::unique_ptr<NerimTerminalPreferences> preferences_;
    std::unique_ptr<test::SocatPair> pair_;
    std::unique_ptr<test::DeviceEnd> device_;
    std::unique_ptr<NerimSerialWorkspace> serial_;
};

TEST(CommandShortcutsTest, WindowCommandsAndViewKeysAreDisjointCtrlShiftKeys) {
    int window = 0;
    int view = 0;
    for (const auto& shortcut : nerimCommandShortcuts()) {
        EXPECT_EQ(shortcut.keys.keyboardModifiers(), Qt::ControlModifier | Qt::ShiftModifier);
        (shortcut.owner == NerimShortcutOwner::window ? window : view)++;
        // Compares addresses, not values: for two entries with the same keys the lookup can return
        // only one of them, so the other fails here.
        EXPECT_EQ(findCommandShortcut(shortcut.keys), &shortcut) << "a key is listed twice";
    }
    // Adding or removing a command means changing these two counts.
    EXPECT_EQ(window, 3);
    EXPECT_EQ(view, 7);
    // Every plain Ctrl+key belongs to the program.
    for (int key = Qt::Key_A; key <= Qt::Key_Z; ++key) {
        EXPECT_EQ(
            findCommandShortcut(QKeyCombination(Qt::ControlModifier, static_cast<Qt::Key>(key))),
            nullptr);
    }
}

TEST_P(WindowCommandsTest, ReachTheWindowFromTheFocusedTerminalAndNeverTheProgram) {
    brisel::TerminalView* view = openConsole();
    ASSERT_NE(view, nullptr);
    auto& app = *app_;
    int toggles = 0;
    QObject::connect(&app.menus().sidebarToggleAction(), &QAction::triggered, [&] { ++toggles; });
    const auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;

    // Ctrl+Shift+S must toggle the sidebar and Ctrl+Shift+Q must quit. The quit only raises
    // quits_, so the window stays usable for the keys that follow.
    QTest::keyClick(view, Qt::Key_S, ctrlShift);
    QTest::keyClick(view, Qt::Key_Q, ctrlShift);
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(quits_, 1);
    // The view's own keys are its actions, never bytes: nothing is selected to copy.
    QTest::keyClick(view, Qt::Key_C, ctrlShift);
    QTest::keyClick(view, Qt::Key_A, ctrlShift);
    EXPECT_TRUE(view->selection().active());
    // Plain Ctrl+R is the shell's reverse search.
    QTest::keyClick(view, Qt::Key_R, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_X);
    // Ctrl+R is byte 0x12, which cat -v spells ^R. Finding just these two bytes also proves that
    // the four Ctrl+Shift keys before them sent nothing.
    EXPECT_TRUE(programReceived(*view, "\x12x", "^Rx"));

    // Comes last because the confirmation is window-modal and would keep later keys from the view.
    // The expected bytes stay the same, so this shortcut added none.
    QTest::keyClick(view, Qt::Key_R, ctrlShift);
    EXPECT_TRUE(waitFor([&] { return app.relauncher().confirmation() != nullptr; }));
    EXPECT_TRUE(programReceived(*view, "\x12x", "^Rx"));
}

INSTANTIATE_TEST_SUITE_P(Consoles, WindowCommandsTest,
                         ::testing::Values(Console::localShell, Console::serial),
                         [](const auto& info) {
                             return std::string(info.param == Console::localShell ? "LocalShell"
                                                                                  : "Serial");
                         });

// A Qt message handler is a plain function and cannot capture, so the list it fills is reached
// through this pointer. It is null except while a test collects warnings.
QStringList* capturedWarnings = nullptr;

// While installed it replaces the previous handler, so messages of other types are dropped, not
// printed.
void captureWarning(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtWarningMsg && capturedWarnings != nullptr) {
        capturedWarnings->append(message);
    }
}

TEST_F(ShortcutsTest, EditMenuShowsTheFocusedViewsOwnActionsBoundOnce) {
    QWidget* view = nullptr;
    NerimAppOptions options;
    options.rootView = [&](const NerimAppServices&) {
        auto root = std::make_unique<QWidget>();
        root->setFocusPolicy(Qt::StrongFocus);
        view = root.get();
        return root;
    };
    auto& app = makeApp(std::move(options));
    auto* copy = new QAction(QStringLiteral("拷贝"), view); // owned by the view
    copy->setShortcut(QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_C));
    // The shortcut works only while the view or one of its children has the focus, hence the wait
    // for focus below.
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // Marks the action as one that the Edit menu should pick up from the focused view.
    copy->setProperty(editActionProperty, true);
    view->addAction(copy);
    int copies = 0;
    QObject::connect(copy, &QAction::triggered, [&] { ++copies; });
    view->setFocus();
    ASSERT_TRUE(waitFor([&] { return view->hasFocus(); }));

    app.menus().rebuildEditMenu();
    auto items = app.menus().editMenu().actions();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0], copy) << "the view's own action, not a second binding";

    QStringList warnings;
    capturedWarnings = &warnings;
    auto previous = qInstallMessageHandler(captureWarning);
    // If the menu had bound the same keys a second time, Qt would report an ambiguous shortcut and
    // trigger neither action, so copies would stay 0.
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    // The handler and the pointer are put back before the checks, because warnings is a local that
    // the pointer must not outlive.
    qInstallMessageHandler(previous);
    capturedWarnings = nullptr;
    EXPECT_EQ(copies, 1);
    // Leaving out the first letter matches the word with either a capital or a small a.
    EXPECT_FALSE(warnings.join(' ').contains("mbiguous")) << warnings.join('\n').toStdString();
}

TEST_F(ShortcutsTest, EditMenuActsOnTheFocusedFieldWithItsOwnKeys) {
    QLineEdit* field = nullptr;
    NerimAppOptions options;
    options.rootView = [&](const NerimAppServices&) {
        auto root = std::make_unique<QWidget>();
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the widget
        auto* layout = new QVBoxLayout(root.get());
        field = new QLineEdit; // NOLINT(cppcoreguidelines-owning-memory): the layout's widget's
        layout->addWidget(field);
        return root;
    };
    auto& app = makeApp(std::move(options));
    field->setText(QStringLiteral("hello"));
    field->setFocus();
    ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
    app.menus().rebuildEditMenu();
    auto items = app.menus().editMenu().actions();
    ASSERT_EQ(items.size(), 3);
    // The keys appear only as text after the tab, which Qt menus draw in the shortcut column. No
    // real shortcut is set, so the menu cannot compete with the field's own key handling.
    EXPECT_TRUE(items[0]->text().startsWith("拷贝\t"));
    EXPECT_FALSE(items[0]->isEnabled()) << "nothing selected";
    EXPECT_TRUE(items[1]->isEnabled());
    for (auto* item : items) {
        EXPECT_TRUE(item->shortcut().isEmpty()) << "the field keeps its own keys";
    }
    // The third item selects all of the field's text.
    items[2]->trigger();
    EXPECT_EQ(field->selectedText(), "hello");
    // The enabled state is worked out on rebuild, so the new selection shows only after another
    // one. The actions are fetched again and not taken from the earlier list.
    app.menus().rebuildEditMenu();
    EXPECT_TRUE(app.menus().editMenu().actions()[0]->isEnabled());
}

} // namespace
} // namespace nerim
