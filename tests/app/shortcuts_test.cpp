#include <QLineEdit>
#include <QVBoxLayout>
#include <vector>

#include <ui/nerim_command_shortcuts.h>

#include "app_fixture.h"

namespace nerim {
namespace {

using test::AppFixture;

// Records every key it receives and, as the terminal view does, claims every key in
// ShortcutOverride except the window's commands.
class KeyRecorder : public QWidget {
public:
    KeyRecorder() { setFocusPolicy(Qt::StrongFocus); }
    std::vector<QKeyCombination> received;

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (viewClaimsKey(shortcutKeys(*key))) {
                event->accept();
                return true;
            }
        }
        return QWidget::event(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (!isModifierKey(event->key())) {
            received.push_back(shortcutKeys(*event));
        }
    }

private:
    static bool isModifierKey(int key) {
        return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
               key == Qt::Key_Meta;
    }
};

class ShortcutsTest : public AppFixture {
protected:
    NerimApp& makeAppWithRecorder() {
        NerimAppOptions options;
        options.rootView = [this](const NerimAppServices&) {
            auto root = std::make_unique<QWidget>();
            auto* layout = new QVBoxLayout(root.get());
            recorder_ = new KeyRecorder; // owned by the layout's widget
            field_ = new QLineEdit;
            layout->addWidget(recorder_);
            layout->addWidget(field_);
            return root;
        };
        auto& app = makeApp(std::move(options));
        recorder_->setFocus();
        EXPECT_TRUE(waitFor([&] { return recorder_->hasFocus(); }));
        return app;
    }

    KeyRecorder* recorder_ = nullptr;
    QLineEdit* field_ = nullptr;
};

TEST(CommandShortcutsTest, WindowCommandsAndViewKeysAreDisjointCtrlShiftKeys) {
    int window = 0;
    int view = 0;
    for (const auto& shortcut : nerimCommandShortcuts()) {
        EXPECT_EQ(shortcut.keys.keyboardModifiers(), Qt::ControlModifier | Qt::ShiftModifier);
        (shortcut.owner == NerimShortcutOwner::window ? window : view)++;
        EXPECT_EQ(findCommandShortcut(shortcut.keys), &shortcut) << "a key is listed twice";
    }
    EXPECT_EQ(window, 3);
    EXPECT_EQ(view, 7);
    // Every plain Ctrl+key belongs to the program.
    for (int key = Qt::Key_A; key <= Qt::Key_Z; ++key) {
        QKeyCombination plain(Qt::ControlModifier, static_cast<Qt::Key>(key));
        EXPECT_TRUE(viewClaimsKey(plain));
        EXPECT_FALSE(isViewEditKey(plain));
    }
    EXPECT_FALSE(viewClaimsKey(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_R));
    EXPECT_TRUE(isViewEditKey(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_C));
}

TEST_F(ShortcutsTest, ReloadReachesTheWindowWhileAKeyRecordingViewHasFocus) {
    auto& app = makeAppWithRecorder();
    QTest::keyClick(recorder_, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(waitFor([&] { return app.relauncher().confirmation() != nullptr; }));
    EXPECT_TRUE(recorder_->received.empty()) << "the view saw the window's command";
}

TEST_F(ShortcutsTest, PlainCtrlKeysAndTheViewsOwnKeysReachTheView) {
    auto& app = makeAppWithRecorder();
    QTest::keyClick(recorder_, Qt::Key_R, Qt::ControlModifier);
    QTest::keyClick(recorder_, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(recorder_->received.size(), 2u);
    EXPECT_EQ(recorder_->received[0], Qt::ControlModifier | Qt::Key_R);
    EXPECT_EQ(recorder_->received[1], Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_C);
    QTest::qWait(50);
    EXPECT_EQ(app.relauncher().confirmation(), nullptr);
}

TEST_F(ShortcutsTest, QuitAndSidebarKeysReachTheWindow) {
    auto& app = makeAppWithRecorder();
    int toggles = 0;
    QObject::connect(&app.menus().sidebarToggleAction(), &QAction::triggered, [&] { ++toggles; });
    QTest::keyClick(recorder_, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(recorder_, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(quits_, 1);
    EXPECT_TRUE(recorder_->received.empty());
}

QStringList* capturedWarnings = nullptr;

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
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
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
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    qInstallMessageHandler(previous);
    capturedWarnings = nullptr;
    EXPECT_EQ(copies, 1);
    EXPECT_FALSE(warnings.join(' ').contains("mbiguous")) << warnings.join('\n').toStdString();
}

TEST_F(ShortcutsTest, EditMenuActsOnTheFocusedFieldWithItsOwnKeys) {
    auto& app = makeAppWithRecorder();
    field_->setText(QStringLiteral("hello"));
    field_->setFocus();
    ASSERT_TRUE(waitFor([&] { return field_->hasFocus(); }));
    app.menus().rebuildEditMenu();
    auto items = app.menus().editMenu().actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_TRUE(items[0]->text().startsWith("拷贝\t"));
    EXPECT_FALSE(items[0]->isEnabled()) << "nothing selected";
    EXPECT_TRUE(items[1]->isEnabled());
    for (auto* item : items) {
        EXPECT_TRUE(item->shortcut().isEmpty()) << "the field keeps its own keys";
    }
    items[2]->trigger();
    EXPECT_EQ(field_->selectedText(), "hello");
    app.menus().rebuildEditMenu();
    EXPECT_TRUE(app.menus().editMenu().actions()[0]->isEnabled());
}

} // namespace
} // namespace nerim
