/*
 * Drives the port editor dialog as a user would: text goes into the fields, a save, button or key
 * follows, and the test looks at what came out. open() hands the dialog a closure in place of a
 * model. An accepted rule lands in saved_, while a set refusal_ makes the closure throw, so that
 * the dialog has a failure to show. A parameterized suite covers how the target port's text is
 * read; the plain tests cover the other fields, refused saves and the keyboard.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <ostream>

#include <ui/forwarding/nerim_port_editor.h>

#include "forwarding_view_fixture.h"

namespace nerim {
namespace {

using test::ForwardingViewFixture;

// An editor over a plain save closure that records what reached it and may refuse.
class PortEditor : public ForwardingViewFixture {
protected:
    void TearDown() override {
        // The dialog is handed window_ and its closure captures this fixture, so it goes while
        // both still exist. A Qt parent deletes its children, and editor_ would then delete the
        // same dialog again.
        editor_.reset();
        ForwardingViewFixture::TearDown();
    }

    // Destroys the dialog of an earlier call once the new one is built, so an older reference must
    // not be used afterwards. saved_ carries on across calls, which is why a test's second save is
    // saved_[1].
    NerimPortEditor& open(NerimTCPForwardRule rule, bool isExisting = false) {
        editor_ = std::make_unique<NerimPortEditor>(
            *localization_, std::move(rule), isExisting,
            [this](const NerimTCPForwardRule& saved) {
                // Throws before the push, so saved_ counts accepted saves only.
                if (refusal_) {
                    throw std::runtime_error(*refusal_);
                }
                saved_.push_back(saved);
            },
            window_.get());
        window_->show();
        // QDialog::open() shows the dialog and returns at once, where exec() would block the test
        // in its own event loop.
        editor_->open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(editor_.get()));
        return *editor_;
    }

    // A new random id each time, an automatic local port, no restore and no web scheme.
    static NerimTCPForwardRule template3000() {
        return {UUID::random(), "", "127.0.0.1", 3000, std::nullopt, false, std::nullopt};
    }

    std::unique_ptr<NerimPortEditor> editor_;
    std::vector<NerimTCPForwardRule> saved_;
    // While set, every save fails with this text; after reset() the next one goes through.
    std::optional<std::string> refusal_;
};

struct PortTextCase {
    const char* name;
    const char* targetText;
    std::optional<std::uint16_t> saved; // nothing: the port message
    // GoogleTest finds this by argument-dependent lookup; without it a case would print as raw
    // bytes.
    friend void PrintTo(const PortTextCase& c, std::ostream* out) { *out << c.name; }
};

class PortEditorTargetPorts : public PortEditor,
                              public ::testing::WithParamInterface<PortTextCase> {};

TEST_P(PortEditorTargetPorts, AreReadExactly) {
    const auto& c = GetParam();
    auto& editor = open(template3000());
    editor.targetPortField()->setText(QString::fromUtf8(c.targetText));
    editor.saveRule();
    if (c.saved) {
        ASSERT_EQ(saved_.size(), 1u);
        EXPECT_EQ(saved_[0].targetPort, *c.saved);
        EXPECT_EQ(editor.result(), QDialog::Accepted);
    } else {
        // A refused text must pass nothing to the closure, name the range and leave the dialog
        // open for another try.
        EXPECT_TRUE(saved_.empty());
        EXPECT_EQ(editor.error(), qtext("端口必须为 1–65535"));
        EXPECT_TRUE(editor.isVisible());
    }
}

// Tries both sides of the upper edge and just below the lower one. A plus sign is accepted, so
// "+80" gives 80, but a blank on either side refuses the text: " 80" is not trimmed, unlike a
// host.
INSTANTIATE_TEST_SUITE_P(Cases, PortEditorTargetPorts,
                         ::testing::Values(PortTextCase{"Plus80", "+80", 80},
                                           PortTextCase{"LeadingBlank", " 80", std::nullopt},
                                           PortTextCase{"TrailingBlank", "80 ", std::nullopt},
                                           PortTextCase{"Zero", "0", std::nullopt},
                                           PortTextCase{"MinusZero", "-0", std::nullopt},
                                           PortTextCase{"TooHigh", "65536", std::nullopt},
                                           PortTextCase{"Empty", "", std::nullopt},
                                           PortTextCase{"Highest", "65535", 65535}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortEditor, OpensFilledFromTheRuleWithTheLocalFieldAbsentWhileAutomatic) {
    auto& editor = open(template3000());
    EXPECT_EQ(editor.windowTitle(), qtext("添加映射"));
    EXPECT_EQ(editor.size(), QSize(520, 640));
    EXPECT_EQ(editor.targetPortField()->text(), "3000");
    EXPECT_TRUE(editor.automaticSwitch()->isChecked());
    EXPECT_EQ(editor.schemePicker()->currentText(), qtext("不作为网页打开"));
    EXPECT_FALSE(editor.localPortField()->isVisible());
    // The lookup by name must miss the field while it is hidden, and find it once the switch is
    // off.
    EXPECT_EQ(named<QLineEdit>(editor, qtext("固定本地端口")), nullptr);
    // Off: the field appears, filled with the target's port.
    editor.automaticSwitch()->click();
    EXPECT_TRUE(editor.localPortField()->isVisible());
    EXPECT_EQ(editor.localPortField()->text(), "3000");
    EXPECT_NE(named<QLineEdit>(editor, qtext("固定本地端口")), nullptr);
}

TEST_F(PortEditor, AutomaticIgnoresTheLocalTextAndAFixedPortIsRead) {
    auto& editor = open(template3000());
    editor.automaticSwitch()->click();
    editor.localPortField()->setText("abc");
    editor.saveRule();
    EXPECT_EQ(editor.error(), qtext("端口必须为 1–65535"));
    // Back on automatic, the unreadable local text no longer counts, so the same dialog now saves,
    // with no local port.
    editor.automaticSwitch()->click();
    editor.saveRule();
    ASSERT_EQ(saved_.size(), 1u);
    EXPECT_EQ(saved_[0].localPort, std::nullopt);

    auto& second = open(template3000());
    second.automaticSwitch()->click();
    second.localPortField()->setText("18080");
    second.saveRule();
    ASSERT_EQ(saved_.size(), 2u);
    EXPECT_EQ(saved_[1].localPort, 18080);
}

TEST_F(PortEditor, SchemesHostsAndNames) {
    auto withScheme = template3000();
    withScheme.webScheme = "http";
    auto& editor = open(withScheme, true);
    EXPECT_EQ(editor.windowTitle(), qtext("编辑映射"));
    EXPECT_EQ(editor.schemePicker()->currentText(), "HTTP");
    editor.schemePicker()->setCurrentIndex(editor.schemePicker()->findText("HTTPS"));
    // The host loses the blanks, tab and newline around it, while the name is kept character for
    // character.
    editor.targetHostField()->setText(QStringLiteral(" \t db.internal \n"));
    editor.nameField()->setText(QStringLiteral("  padded name "));
    editor.saveRule();
    ASSERT_EQ(saved_.size(), 1u);
    EXPECT_EQ(saved_[0].webScheme, "https");
    EXPECT_EQ(saved_[0].targetHost, "db.internal");
    EXPECT_EQ(saved_[0].name, "  padded name ");
    // The id has to survive an edit, since it says which rule a save replaces.
    EXPECT_EQ(saved_[0].id, withScheme.id);

    // open() takes its rule by value, so the dialog does not depend on saved_ staying put when the
    // next save grows it.
    auto& again = open(saved_[0], true);
    again.schemePicker()->setCurrentIndex(again.schemePicker()->findText(qtext("不作为网页打开")));
    again.saveRule();
    ASSERT_EQ(saved_.size(), 2u);
    // The no-web-page entry is saved as an absent scheme, not as an empty string.
    EXPECT_EQ(saved_[1].webScheme, std::nullopt);
}

TEST_F(PortEditor, AFailedSaveKeepsItsMessageAndTheInputUntilALaterSave) {
    refusal_ = "unexpected Nerim message: Invalid forwarding rule";
    auto& editor = open(template3000());
    editor.targetHostField()->setText("two words");
    editor.saveRule();
    EXPECT_EQ(editor.error(), QString::fromStdString(*refusal_));
    EXPECT_TRUE(editor.isVisible());
    // Typing alone must not clear the message.
    editor.nameField()->setText("typing on");
    EXPECT_EQ(editor.error(), QString::fromStdString(*refusal_));
    EXPECT_EQ(editor.targetHostField()->text(), "two words");
    refusal_.reset();
    editor.targetHostField()->setText("db");
    editor.saveRule();
    // One entry and not two, as the refused attempt left none.
    EXPECT_EQ(saved_.size(), 1u);
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    EXPECT_FALSE(editor.isVisible());
}

TEST_F(PortEditor, ReturnSavesAndEscapeCancels) {
    auto& editor = open(template3000());
    editor.targetPortField()->setFocus();
    editor.targetPortField()->setText("8000");
    // In a QDialog, Return in a line edit presses the default button, hence the isDefault() check
    // at the end.
    QTest::keyClick(editor.targetPortField(), Qt::Key_Return);
    ASSERT_EQ(saved_.size(), 1u);
    EXPECT_EQ(saved_[0].targetPort, 8000);
    EXPECT_EQ(editor.result(), QDialog::Accepted);

    auto& second = open(template3000());
    second.nameField()->setFocus();
    second.nameField()->setText("never saved");
    // QDialog answers Escape with reject(), so the typed name goes nowhere and saved_ keeps its
    // single entry.
    QTest::keyClick(second.nameField(), Qt::Key_Escape);
    EXPECT_EQ(second.result(), QDialog::Rejected);
    EXPECT_FALSE(second.isVisible());
    EXPECT_EQ(saved_.size(), 1u);
    EXPECT_TRUE(second.saveButton()->isDefault());
    EXPECT_EQ(second.cancelButton()->text(), qtext("取消"));
}

} // namespace
} // namespace nerim
