/*
 * Builds a sidebar in a test window and turns what it reports into plain records that a test can
 * compare. A test makes hosts with `profile`, wraps them with `row` and `content`, passes them to
 * the view from `makeSidebar`, and then reads the records, a menu through `menuLines`, or a colour
 * through `pixelOf`. SetUp has to run before any of this, since `context` and `content`
 * dereference objects it creates. `waitForMenu` and `pixelOf` work on the sidebar made last, so
 * `makeSidebar` must come before them.
 */
#pragma once
// The sidebar in a real window under the test display: the dark look, pinned fonts, an empty
// icon theme (every symbol from its bundled drawing) and private defaults with Chinese texts.
// The actions record what the sidebar reports; the root view that carries them out is tested
// with its own model.
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QStyle>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <core/platform/user_defaults.h>
#include <core/text/nerim_localization.h>
#include <support/gui_golden.h>
#include <support/temporary_folder.h>
#include <support/test_application.h>
#include <support/test_window.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_symbol.h>
#include <ui/sidebar/nerim_sidebar_rows.h>
#include <ui/sidebar/nerim_sidebar_view.h>

namespace nerim::test {

// One line of a menu as the user sees it: its text and whether it can be chosen, or a divider.
struct MenuLine {
    std::string text; // "-" for a divider
    bool enabled = true;
    friend bool operator==(const MenuLine&, const MenuLine&) = default;
    // GoogleTest prints lines through this when two menus differ. For example, {"编辑", false} is
    // shown as "编辑 (disabled)" and a divider as "---".
    friend std::ostream& operator<<(std::ostream& out, const MenuLine& line) {
        return out << (line.text == "-" ? "---" : line.text + (line.enabled ? "" : " (disabled)"));
    }
};

inline std::vector<MenuLine> menuLines(const QMenu& menu) {
    std::vector<MenuLine> lines;
    for (auto* action : menu.actions()) {
        // A separator is always written as "-" and enabled, whatever its action says, so that it
        // compares equal to a fixed value. Visibility is not looked at: a hidden action would be
        // listed too.
        lines.push_back(action->isSeparator()
                            ? MenuLine{"-", true}
                            : MenuLine{action->text().toStdString(), action->isEnabled()});
    }
    return lines;
}

inline NerimHostProfile profile(std::string name, std::string host = "10.0.0.8",
                                std::uint16_t port = 7443, std::string user = "ops") {
    NerimHostProfile p;
    // Each call draws a new id, so two profiles with the same name are different hosts. Keep the
    // returned profile when its id is needed later.
    p.id = UUID::random();
    p.name = std::move(name);
    p.host = std::move(host);
    p.port = port;
    p.username = std::move(user);
    return p;
}

class SidebarFixture : public ::testing::Test {
protected:
    // The order matters: the application must exist before fonts and widgets are used, and the
    // language is stored before the localization that reads the defaults is built.
    void SetUp() override {
        application_ = std::make_unique<TestApplication>("ui_sidebar_tests");
        QIcon::setThemeSearchPaths({});
        QIcon::setThemeName(QString());
        applyNerimLook();
        QFont font(QStringLiteral("DejaVu Sans"));
        // A size in pixels, unlike one in points, doesn't change with the DPI of the display,
        // which keeps layout and pixels repeatable.
        font.setPixelSize(13);
        QApplication::setFont(font);
        defaults_ = std::make_unique<UserDefaults>(folder_.path() / "defaults.json");
        defaults_->setValue("nerim.app-language.v1", "zh-Hans");
        localization_ = std::make_unique<NerimLocalization>(*defaults_);
        symbols_ = std::make_unique<NerimSymbols>(NerimSymbolSource::bundledOnly);
        window_ = makeTestWindow();
    }

    void TearDown() override {
        // A test may end, or fail early, with a menu still open. It is closed while the sidebar
        // that tracks it still exists.
        if (sidebar_) {
            if (auto* menu = sidebar_->openMenu()) {
                menu->close();
            }
        }
        // The window goes first and takes the sidebar with it, because the sidebar was built from
        // the localization and symbols released next. The application goes last, as no widget may
        // outlive it.
        window_.reset();
        symbols_.reset();
        localization_.reset();
        defaults_.reset();
        application_.reset();
    }

    void useEnglish() { defaults_->setValue("nerim.app-language.v1", "en"); }

    NerimWidgetContext context() { return {*localization_, *symbols_}; }

    // Every report goes into the record below.
    NerimSidebarActions recordingActions() {
        // The callbacks capture this fixture and write to its members. `menuState` is not set
        // here; a test that needs the menu to ask for live facts adds it to the returned value
        // before calling `makeSidebar`.
        NerimSidebarActions actions;
        actions.select = [this](NerimSidebarSelection s) { selections_.push_back(s); };
        actions.connectionCommand = [this](const UUID& id, NerimHostConnectionCommand c) {
            commands_.emplace_back(id, c);
        };
        actions.editHost = [this](const UUID& id) { edits_.push_back(id); };
        actions.requestDeletion = [this](const UUID& id) { deletions_.push_back(id); };
        actions.addHost = [this] { ++adds_; };
        actions.showKeyManager = [this] { ++keyManagers_; };
        actions.showSettings = [this] { ++settings_; };
        return actions;
    }

    NerimSidebarView& makeSidebar(QSize size = {270, 560}) {
        return makeSidebar(recordingActions(), size);
    }
    NerimSidebarView& makeSidebar(NerimSidebarActions actions, QSize size = {270, 560}) {
        auto view = std::make_unique<NerimSidebarView>(context(), std::move(actions));
        // The view is handed over to the window, and `sidebar_` only points at it. A second call
        // in the same test would make the helpers use the newer view.
        sidebar_ = &placeInWindow(*window_, std::move(view), size);
        return *sidebar_;
    }

    NerimSidebarContent content(std::vector<NerimHostRowValue> hosts) {
        return {nerimLocalShellRowValue(*localization_, false),
                nerimSerialRowValue(*localization_, false), std::move(hosts)};
    }

    static NerimHostRowValue row(NerimHostProfile host,
                                 std::optional<NerimWorkspaceStatus> status = std::nullopt,
                                 bool selected = false, NerimHostMenuState menu = {}) {
        // Status and menu state are passed on independently and neither is derived from the other,
        // so a test has to set both when it needs them to agree.
        return {std::move(host), std::move(status), selected, menu};
    }

    // Waits for the sidebar's host menu and returns it.
    QMenu* waitForMenu() {
        // Runs the event loop until the menu is visible or ten seconds have passed. Null means it
        // never appeared, so callers check the result before using it.
        if (!QTest::qWaitFor(
                [&] { return sidebar_->openMenu() && sidebar_->openMenu()->isVisible(); }, 10000)) {
            return nullptr;
        }
        return sidebar_->openMenu();
    }

    static void focusAndWait(QWidget& widget) {
        // A widget gets keyboard focus only in the active window, so the window is activated first
        // and the result is awaited.
        widget.activateWindow();
        widget.setFocus(Qt::OtherFocusReason);
        // On failure this only leaves the helper, not the calling test, which carries on unless it
        // checks for the failure itself.
        ASSERT_TRUE(QTest::qWaitFor([&] { return widget.hasFocus(); }, 10000));
    }

    // The sidebar's pixel under a point of one of its parts, in logical pixels.
    QColor pixelOf(QWidget& part, QPoint at, qreal ratio = 1.0) {
        auto image = grabAtRatio(*sidebar_, ratio);
        // `part` must lie inside the sidebar for mapTo to work. The point is moved to sidebar
        // coordinates first and scaled after: at ratio 2, the logical point (10, 20) reads image
        // pixel (20, 40).
        auto p = part.mapTo(sidebar_, at);
        return image.pixelColor(qRound(p.x() * ratio), qRound(p.y() * ratio));
    }

    // `over` with `color` at `opacity` on top, as the screen shows it.
    static QColor composite(QColor over, QColor color, qreal opacity) {
        // Each channel is mixed on its own: 0.2 under 1.0 at opacity 0.5 gives 0.1 + 0.5 = 0.6.
        // The alpha of both inputs is ignored and the result is opaque.
        auto mix = [&](float a, float b) { return a * (1 - opacity) + b * opacity; };
        return QColor::fromRgbF(mix(over.redF(), color.redF()), mix(over.greenF(), color.greenF()),
                                mix(over.blueF(), color.blueF()));
    }

    static ::testing::AssertionResult near(QColor seen, QColor expected, int tolerance = 3) {
        // The limit is inclusive and holds per channel: with the default of 3, a red of 103 is
        // near 100 and 104 is not. Alpha is not compared.
        if (std::abs(seen.red() - expected.red()) <= tolerance &&
            std::abs(seen.green() - expected.green()) <= tolerance &&
            std::abs(seen.blue() - expected.blue()) <= tolerance) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << seen.name().toStdString() << " is not near " << expected.name().toStdString();
    }

    // Declared first and so destroyed last, after the defaults whose file lies in it are gone.
    TemporaryFolder folder_;
    std::unique_ptr<TestApplication> application_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<NerimLocalization> localization_;
    std::unique_ptr<NerimSymbols> symbols_;
    std::unique_ptr<QWidget> window_;
    // Not owned; the view belongs to the window, so this must not be used once the window is
    // reset.
    NerimSidebarView* sidebar_ = nullptr;

    // The records keep reports in the order they came and are not emptied between steps of a test.
    // GoogleTest makes a new fixture for each test, so they start empty there.
    std::vector<NerimSidebarSelection> selections_;
    std::vector<std::pair<UUID, NerimHostConnectionCommand>> commands_;
    std::vector<UUID> edits_;
    std::vector<UUID> deletions_;
    int adds_ = 0;
    int keyManagers_ = 0;
    int settings_ = 0;
};

} // namespace nerim::test
