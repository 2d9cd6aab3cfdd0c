// The root view's sheet and alert in both interface languages, switched live while they are
// open: laid out again for the new texts, nothing cut.
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>

#include <support/gui_shots.h>
#include <ui/nerim_alert_width.h>
#include <ui/settings/nerim_settings_view.h>

#include "root_view_fixture.h"

namespace nerim::test {
namespace {

// Each test opens a dialog, measures it, switches the language while it stays open and measures
// the same widget again.
class RootTextsTest : public RootViewFixture {
protected:
    // A failed shot is recorded without ending the test, so the layout checks still run.
    void keep(QWidget& widget, const std::string& name) {
        EXPECT_TRUE(
            keepShotsAtRatios(widget, shotFolder("NERIM_VIEW_SHOTS", folder_.path()), name));
    }
    // The marker is the exact text of a label that appears only in the new language; a text
    // already shown would end the wait before the switch had taken effect. A timeout leaves only
    // this helper, and the calling test goes on.
    void switchLanguage(NerimAppLanguage language, const QString& marker, QWidget& shown) {
        languagePreferences_->setLanguage(language);
        ASSERT_TRUE(waitFor([&] {
            for (auto* label : shown.findChildren<QLabel*>()) {
                if (label->text() == marker) {
                    return true;
                }
            }
            return false;
        }));
        // Lets the event loop run on, since Qt lays widgets out again through events that come
        // after the text change.
        QTest::qWait(30);
    }
    // Every widget of the sheet lies inside it at no less than its smallest size.
    static void expectLaidOut(QWidget& sheet) {
        EXPECT_GE(sheet.height(), sheet.hasHeightForWidth() ? sheet.heightForWidth(sheet.width())
                                                            : sheet.minimumSizeHint().height());
        // The search is recursive, but geometry() is relative to the parent, so only direct
        // children can be compared with the sheet's own rectangle.
        for (auto* child : sheet.findChildren<QWidget*>()) {
            if (!child->isVisible() || child->parentWidget() != &sheet) {
                continue;
            }
            const QRect area = child->geometry();
            EXPECT_TRUE(sheet.rect().contains(area)) << child->metaObject()->className();
            const int least = child->hasHeightForWidth() ? child->heightForWidth(area.width())
                                                         : child->minimumSizeHint().height();
            EXPECT_GE(area.height(), least) << child->metaObject()->className();
        }
    }
    static void expectReadable(QMessageBox& box) {
        // Qt gives this object name to the label that holds a message box's informative text.
        auto* message = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(message, nullptr);
        EXPECT_GE(message->width(), nerimAlertTextWidth);
        // Whole-number division drops a remainder smaller than a line: with a spacing of 17, a
        // height of 59 counts as 3 lines, while 68 counts as 4 and fails.
        const int lines =
            message->heightForWidth(message->width()) / message->fontMetrics().lineSpacing();
        EXPECT_LE(lines, 3) << message->text().toStdString();
        EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    }
};

// Chinese lines are taller than English ones: a sheet opened in English needs more height.
TEST_F(RootTextsTest, SettingsSheetIsLaidOutAgainAfterALiveSwitch) {
    seedHosts({host("Alpha")});
    languagePreferences_->setLanguage(NerimAppLanguage::english);
    auto& root = makeRoot();
    root.showSettings();
    // QPointer turns null if the view is destroyed, so the checks after each switch show that the
    // open sheet survived instead of using a dangling pointer.
    QPointer<NerimSettingsView> sheet = rootPart<NerimSettingsView>(root, "settingsSheet");
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }));
    QTest::qWait(30);
    keep(*sheet, "settings-sheet-English");
    expectLaidOut(*sheet);

    switchLanguage(NerimAppLanguage::simplifiedChinese, QStringLiteral("设置"), *sheet);
    ASSERT_FALSE(sheet.isNull());
    keep(*sheet, "settings-sheet-Chinese");
    expectLaidOut(*sheet);

    // Switching back checks that the layout also follows the texts from Chinese to English.
    switchLanguage(NerimAppLanguage::english, QStringLiteral("Settings"), *sheet);
    ASSERT_FALSE(sheet.isNull());
    expectLaidOut(*sheet);
}

// No language is set first: the menu entry is picked by its Chinese text, so the test relies on
// the fixture starting in Chinese.
TEST_F(RootTextsTest, DeleteHostQuestionReadsOnAFewLinesInBothLanguages) {
    const auto alpha = host("Alpha");
    seedHosts({alpha});
    auto& root = makeRoot();
    chooseMenuItem(alpha.id, "删除");
    QPointer<QMessageBox> dialog = deletionDialog(root);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitFor([&] { return dialog->isVisible(); }));
    QTest::qWait(30);
    keep(*dialog, "delete-host-question-Chinese");
    expectReadable(*dialog);

    switchLanguage(NerimAppLanguage::english, QStringLiteral("Delete Alpha?"), *dialog);
    ASSERT_FALSE(dialog.isNull());
    keep(*dialog, "delete-host-question-English");
    expectReadable(*dialog);
    dialog->reject();
}

} // namespace
} // namespace nerim::test
