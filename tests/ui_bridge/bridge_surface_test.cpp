// The surface's pages and parking, the preferences on a shown terminal, clipboard writes and
// how a shell session makes its bridge.
#include <QClipboard>
#include <QOpenGLContext>
#include <QStackedWidget>

#include <support/case_names.h>
#include <terminal/view/gl_view.h>
#include <ui/bridge/nerim_shell_session_bridge.h>
#include <ui/model/nerim_terminal_initial_size.h>

#include "bridge_fixture.h"

namespace nerim::test {
namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls): found by GoogleTest

using BridgeSurface = BridgeFixture;

// Records every parent change of a widget, with the top-level it ended up in.
class ParentWatch : public QObject {
public:
    // The filter sees only changes made after this point, so a test creates the watch once the
    // widget is where it should stay. The widget is held by reference and must outlive the watch's
    // use.
    explicit ParentWatch(QWidget& widget) : widget_(widget) { widget.installEventFilter(this); }
    // A widget without a parent is its own top-level, so a detour out of the window would show up
    // here as the widget itself.
    std::vector<QWidget*> windows;

protected:
    // Qt sends ParentChange after the new parent is set, so window() already names the new
    // top-level. Returning false lets the widget handle the event as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &widget_ && event->type() == QEvent::ParentChange) {
            windows.push_back(widget_.window());
        }
        return false;
    }

private:
    QWidget& widget_;
};

TEST_F(BridgeSurface, SwitchingTabsMovesNoHostAndARebuildParksThemInTheWindow) {
    startServer(AttachmentKind::legacy);
    auto first = makeBridge(attach(spawnTerminal()));
    auto second = makeBridge(attach(spawnTerminal()));
    surface_->showBridge(first);
    surface_->showBridge(second);
    showWindow();
    NerimTerminalPresentationHost& firstHost = first->presentationHost();
    NerimTerminalPresentationHost& secondHost = second->presentationHost();
    // Installed after both bridges were shown, so the moves that first brought the hosts into the
    // surface are not counted.
    ParentWatch firstWatch(firstHost);
    ParentWatch secondWatch(secondHost);

    for (int i = 0; i < 3; ++i) {
        surface_->showBridge(first);
        EXPECT_TRUE(firstHost.lifecycle().isVisible);
        // The tab behind stays mounted and is only hidden; a switch changes visibility and nothing
        // else.
        EXPECT_TRUE(secondHost.lifecycle().isMounted);
        EXPECT_FALSE(secondHost.lifecycle().isVisible);
        surface_->showBridge(second);
    }
    // Six switches without one parent change.
    EXPECT_TRUE(firstWatch.windows.empty());
    EXPECT_TRUE(secondWatch.windows.empty());
    EXPECT_EQ(&surface_->stack(), firstHost.parentWidget());

    // The pane is rebuilt (a language change): its hosts wait unmounted in the same window.
    QPointer<NerimNativeTerminalView> view(&first->terminalView());
    // Destroying the surface is what parks the hosts, so the checks below can follow without
    // turning the event loop.
    surface_.reset();
    EXPECT_EQ(firstHost.parentWidget(), parking_);
    EXPECT_FALSE(firstHost.lifecycle().isMounted);
    EXPECT_FALSE(first->viewportAuthority().isMounted);
    surface_ = std::make_unique<NerimTerminalSurface>(*parking_, preferences_.get());
    window_->layout()->addWidget(surface_.get());
    surface_->showBridge(first);
    ASSERT_TRUE(waitFor([&] { return firstHost.lifecycle().isVisible; }));
    // The guarded pointer turns null if its view is deleted, so this shows that the same view
    // lived through the rebuild.
    EXPECT_TRUE(view);
    for (QWidget* window : firstWatch.windows) {
        EXPECT_EQ(window, window_.get());
    }
    // Without this the loop above would also pass for a watch that saw no move at all.
    EXPECT_FALSE(firstWatch.windows.empty());
    // The second bridge was not shown on the new surface, so its host is still where the old one
    // left it.
    EXPECT_TRUE(secondHost.parentWidget() == parking_);
}

TEST_F(BridgeSurface, ARebuildKeepsAGpuViewsContext) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "Mesa's threads are not instrumented for the thread sanitizer";
#endif
    startServer(AttachmentKind::legacy);
    auto bridge = makeBridge(attach(spawnTerminal()));
    surface_->showBridge(bridge);
    showWindow();
    NerimNativeTerminalView& view = bridge->terminalView();
    try {
        // Throws when the display offers no suitable context; the test is then skipped, as it
        // could say nothing about keeping one.
        view.setUseGlRenderer(true);
    } catch (const brisel::GlError& error) {
        GTEST_SKIP() << "no OpenGL 3.3 core context can be made on this display: " << error.what();
    }
    // A presented frame proves that the context exists and has drawn, so the values noted next are
    // those of a working renderer.
    ASSERT_TRUE(waitFor([&] { return view.glRendererStatus().presentedFrameCount > 0; }));
    QOpenGLContext* context = view.glView()->context();
    ASSERT_NE(context, nullptr);
    int destroyed = 0;
    // The context outlives this test's frame (the fixture's teardown destroys it): the counter's
    // connection must go with the counter.
    QObject counterScope;
    QObject::connect(context, &QOpenGLContext::aboutToBeDestroyed, &counterScope,
                     [&] { ++destroyed; });
    // Noted before the rebuild, since the comparison at the end is with this number and not with a
    // fixed one.
    const int initializations = view.glView()->initializations();

    surface_.reset();
    surface_ = std::make_unique<NerimTerminalSurface>(*parking_, preferences_.get());
    window_->layout()->addWidget(surface_.get());
    surface_->showBridge(bridge);
    ASSERT_TRUE(waitFor([&] { return bridge->presentationHost().lifecycle().isVisible; }));
    // Frames from before the rebuild prove nothing, so the count is noted and a new frame asked
    // for; only a higher count shows that drawing still works.
    const std::uint64_t presented = view.glRendererStatus().presentedFrameCount;
    view.update();
    ASSERT_TRUE(waitFor([&] { return view.glRendererStatus().presentedFrameCount > presented; }));

    EXPECT_TRUE(view.useGlRenderer());
    // An equal address alone could belong to a new context in the old one's place, so the
    // initialization count and the destruction counter are checked as well.
    EXPECT_EQ(view.glView()->context(), context);
    EXPECT_EQ(view.glView()->initializations(), initializations);
    EXPECT_EQ(destroyed, 0);
}

TEST_F(BridgeSurface, PreferencesAreAppliedOnlyWhenTheyChangeAndANewThemeRendersAgain) {
    auto& server = startServer(AttachmentKind::semantic);
    auto attachment = attach(spawnTerminal());
    auto bridge = makeBridge(attachment);
    surface_->showBridge(bridge);
    showWindow();
    // In this test the pushed state causes the first render; the later counts of 1 and 2 build on
    // it.
    server.pushState(attachment->attachmentID());
    ASSERT_TRUE(waitFor([&] { return bridge->renderCount() == 1; }));
    // Later checks are relative to this number, because it does not matter how often preferences
    // were applied while the bridge was being set up.
    const std::uint64_t applied = bridge->preferencesApplied();
    EXPECT_EQ(bridge->appliedAppearance(),
              "DejaVu Sans Mono|13.0|" + std::string(rawValue(preferences_->colorTheme())));

    preferences_->setFontSize(14);
    ASSERT_TRUE(waitFor([&] { return bridge->preferencesApplied() == applied + 1; }));
    EXPECT_EQ(bridge->appliedAppearance(),
              "DejaVu Sans Mono|14.0|" + std::string(rawValue(preferences_->colorTheme())));
    // A new font size is applied to the view without rendering the state again, unlike the theme
    // change below.
    EXPECT_EQ(bridge->renderCount(), 1u);

    // The same value again. No change can be waited for here, so two passes of the event loop give
    // a wrongly queued update the chance to run before the count is checked.
    preferences_->setFontSize(14);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(bridge->preferencesApplied(), applied + 1);

    // Picks a theme that differs from the current one whatever the default is: value 1 when the
    // current theme is value 0, otherwise value 0. Setting the current theme again would cause no
    // render to wait for.
    const NerimTerminalColorTheme other = preferences_->colorTheme() == NerimTerminalColorTheme{}
                                              ? static_cast<NerimTerminalColorTheme>(1)
                                              : NerimTerminalColorTheme{};
    preferences_->setColorTheme(other);
    ASSERT_TRUE(waitFor([&] { return bridge->renderCount() == 2; }));
    EXPECT_EQ(bridge->renderedColorTheme(), other);
}

struct ClipboardCase {
    const char* name;
    NerimClipboardSelection selection;
    std::optional<std::string> contents;
    // "before" means that the write was refused and the old text kept. A null QString equals an
    // empty one, so it stands for a cleared clipboard.
    QString expected;
};

class ClipboardWrite : public BridgeFixture, public ::testing::WithParamInterface<ClipboardCase> {};

TEST_P(ClipboardWrite, FollowsTheClipboardRule) {
    const ClipboardCase& c = GetParam();
    QClipboard* clipboard = QGuiApplication::clipboard();
    // A known text put there first makes a refused write distinguishable from one that cleared the
    // clipboard.
    clipboard->setText(QStringLiteral("before"), QClipboard::Clipboard);
    NerimTerminalBridge::writeClipboard(c.selection, c.contents);
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), c.expected);
}

// Two bytes short of the limit, which leaves room for exactly one two-byte letter. Adding "é"
// gives 262,144 bytes and is accepted; adding "é!" gives 262,145 and is refused whole, not cut.
const std::string largest(NerimTerminalBridge::maximumClipboardBytes - 2, 'a');

// The limit counts UTF-8 bytes, not characters. The invalid case ends in a lead byte with no
// continuation byte. Missing and empty contents both clear the clipboard, while a write to the
// primary selection leaves it as it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClipboardWrite,
    ::testing::Values(
        // 262,142 ASCII bytes and a two-byte letter: exactly the limit.
        ClipboardCase{"largestUTF8", NerimClipboardSelection::clipboard, largest + "é",
                      QString::fromStdString(largest + "é")},
        ClipboardCase{"oneByteMore", NerimClipboardSelection::clipboard, largest + "é!",
                      QStringLiteral("before")},
        ClipboardCase{"invalidUTF8", NerimClipboardSelection::clipboard, std::string("a\xC3"),
                      QStringLiteral("before")},
        ClipboardCase{"noContents", NerimClipboardSelection::clipboard, std::nullopt, QString()},
        ClipboardCase{"empty", NerimClipboardSelection::clipboard, std::string(), QString()},
        ClipboardCase{"primary", NerimClipboardSelection::primary, std::string("p"),
                      QStringLiteral("before")}),
    [](const auto& info) { return std::string(info.param.name); });

// The bridge is not shown on the surface, so the write must not depend on a visible terminal. It
// crosses the network and the GUI executor, hence the wait.
TEST_F(BridgeSurface, ServerClipboardWriteReachesTheClipboard) {
    auto& server = startServer(AttachmentKind::semantic);
    auto attachment = attach(spawnTerminal());
    auto bridge = makeBridge(attachment);
    v1::ClipboardWrite write;
    write.set_selection(v1::CLIPBOARD_SELECTION_CLIPBOARD);
    write.set_contents("from the server");
    server.pushClipboardWrite(attachment->attachmentID(), write);
    EXPECT_TRUE(waitFor([&] {
        return QGuiApplication::clipboard()->text(QClipboard::Clipboard) ==
               QStringLiteral("from the server");
    }));
}

struct SessionCase {
    const char* name;
    AttachmentKind kind;
};

class SessionBridge : public BridgeFixture, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(SessionBridge, IsMadeOnceAndReportsToTheSession) {
    auto& server = startServer(GetParam().kind);
    auto attachment = attach(spawnTerminal());
    auto session = std::make_shared<NerimShellSession>(attachment->terminal(), attachment,
                                                       attachment->readOnly());
    auto bridge = nerimShellSessionBridge(*session, environment());
    // Stops here on null, before keep() would put a null pointer in the list that TearDown walks
    // through.
    ASSERT_NE(bridge, nullptr);
    keep(bridge);
    // The second call finds the bridge that the first one stored in the session, so a session
    // never shows two views of one attachment here.
    EXPECT_EQ(nerimShellSessionBridge(*session, environment()), bridge);
    EXPECT_EQ(session->bridgeStorage(), bridge);
    EXPECT_EQ(bridge->terminalView().font().family(), QStringLiteral("DejaVu Sans Mono"));

    v1::TerminalEvent exited;
    // The exit code travels in the event, but the session's status is the plain word "exited" for
    // both kinds of attachment.
    exited.set_exited(3);
    server.pushEvent(attachment->attachmentID(), exited);
    EXPECT_TRUE(waitFor([&] { return session->status() == "exited"; }));
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionBridge,
                         ::testing::Values(SessionCase{"legacy", AttachmentKind::legacy},
                                           SessionCase{"semantic", AttachmentKind::semantic}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeSurface, ASummaryOfFourBillionRowsMakesAThousandRowTerminal) {
    startServer(AttachmentKind::legacy);
    auto attachment = attachEdited(spawnTerminal(), [](NerimTerminalAttachmentParameters& p) {
        // 4,000,000,000 fits an unsigned 32-bit field but exceeds the signed maximum of
        // 2,147,483,647, so a conversion to int before the limit is applied would go wrong.
        p.terminal.rows = 4'000'000'000U;
        p.terminal.columns = 4'000'000'000U;
        // Dropped so that no screen of the real 24 by 80 terminal comes along with the edited
        // size.
        p.snapshot.reset();
    });
    auto session = std::make_shared<NerimShellSession>(attachment->terminal(), attachment, false);
    auto bridge = nerimShellSessionBridge(*session, environment());
    keep(bridge);
    // Rows and columns have separate limits: the same huge number becomes 1000 rows and 2000
    // columns.
    EXPECT_EQ(bridge->terminalView().emulator().rows(), 1000);
    EXPECT_EQ(bridge->terminalView().emulator().cols(), 2000);
    // The size function gives the same limited numbers from the attachment alone, without a view
    // or a bridge.
    EXPECT_EQ(nerimInitialTerminalSize(*attachment), (NerimTerminalGridSize{1000, 2000}));
}

} // namespace
} // namespace nerim::test
