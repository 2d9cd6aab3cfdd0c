/*
 * Drives the host editor sheet through simulated key presses and mouse clicks, then checks what
 * the user would see and what the editor hands back. A test opens the sheet through the fixture's
 * open(), works its widgets, and reads either form() for the current state or saved_ for what
 * reached the save callback. Parameterized suites cover port parsing and the appearance in several
 * states. gtest builds a new fixture object for each test, so saved_ starts empty, but editors
 * opened within one test share it.
 */
#include <QApplication>
#include <QTest>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <support/case_names.h>
#include <ui/hosts/nerim_host_editor.h>

#include "hosts_fixture.h"

namespace nerim::test {
namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls): the case printer, found by lookup

NerimKeyRecord key(std::string name) {
    NerimKeyRecord record;
    record.id = UUID::random();
    record.name = std::move(name);
    // Reads record.name because the parameter name was moved from on the line above.
    record.publicKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFixed " + record.name;
    record.biometricProtected = true;
    return record;
}

// The caller picks the key ID, so a test can pass one that is in the editor's key list or one that
// matches no entry.
NerimHostProfile profile(UUID keyID) {
    NerimHostProfile host;
    host.id = UUID::random();
    host.name = "Home Server";
    host.host = "10.0.0.2";
    // Neither 4433 nor 22, the two ports the editor fills in by itself, so a protocol switch is
    // expected to leave it alone.
    host.port = 2222;
    host.username = "builder";
    host.keyID = keyID;
    host.connectionProtocol = NerimHostProtocol::nerim;
    return host;
}

class HostEditorTest : public HostsFixture {
protected:
    // The setup has to be finished before a test calls open(), which dereferences localization_
    // and follower_.
    void SetUp() override {
        HostsFixture::SetUp();
        makeTexts();
    }

    // Opens an editor and waits until it is exposed and active, so key events and focus checks
    // work at once. Leaving out editing gives the "add" form, passing a profile gives the "edit"
    // form. A second call points editor_ at the new sheet, while the earlier returned reference
    // still means the first. The waits use EXPECT because gtest's ASSERT macros need a function
    // that returns void.
    NerimHostEditor& open(std::vector<NerimKeyRecord> keys,
                          std::optional<NerimHostProfile> editing = std::nullopt) {
        // Owned by the window.
        editor_ = new NerimHostEditor( // NOLINT(cppcoreguidelines-owning-memory)
            *localization_, *follower_, std::move(keys), std::move(editing),
            [this](NerimHostProfile saved) { saved_.push_back(std::move(saved)); }, window_.get());
        editor_->open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(editor_));
        // Focus and Tab need the sheet to be the active window, which a fresh display takes a
        // moment to report.
        editor_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(editor_));
        return *editor_;
    }

    // Replaces the text with key events, as a user would, instead of calling setText(). The
    // separate Backspace matters for an empty text: keyClicks() then sends nothing, and the field
    // must still end up cleared.
    static void retype(QLineEdit& field, const QString& text) {
        field.setFocus();
        field.selectAll();
        QTest::keyClick(&field, Qt::Key_Backspace);
        QTest::keyClicks(&field, text);
    }

    // Turns null by itself when the editor is destroyed, so a test can ask whether the sheet is
    // still there.
    QPointer<NerimHostEditor> editor_;
    // One entry per call of the save callback, so its size also shows a save that ran twice or not
    // at all.
    std::vector<NerimHostProfile> saved_;
};

TEST_F(HostEditorTest, NewHostWithoutKeysShowsTheHintAndCannotBeSaved) {
    auto& editor = open({});
    ASSERT_EQ(editor.keyPicker(), nullptr);
    ASSERT_NE(editor.keyHint(), nullptr);
    EXPECT_TRUE(editor.keyHint()->isVisible());
    EXPECT_EQ(editor.keyHint()->text().toStdString(),
              "请先在密钥管理中生成或导入一把 Ed25519 或 RSA Key。");
    retype(editor.nameField(), "Lab");
    retype(editor.hostField(), "lab.example");
    retype(editor.usernameField(), "root");
    EXPECT_FALSE(editor.form().keyID);
    EXPECT_FALSE(editor.saveButton().isEnabled());
    // Return is a second way to submit, so it has to be refused just like the disabled button.
    QTest::keyClick(&editor.hostField(), Qt::Key_Return);
    EXPECT_TRUE(saved_.empty());
    EXPECT_TRUE(editor.isVisible());
}

TEST_F(HostEditorTest, NewHostStartsWithTheFirstKeyNerimPortAndLoginName) {
    const auto keys = std::vector{key("Laptop"), key("Backup")};
    auto& editor = open(keys);
    EXPECT_EQ(editor.windowTitle().toStdString(), "添加 Host");
    ASSERT_NE(editor.keyPicker(), nullptr);
    // Row 0 is the prompt, so key n of the list sits at row n + 1 and the first key is at row 1.
    EXPECT_EQ(editor.keyPicker()->currentIndex(), 1);
    EXPECT_EQ(editor.keyPicker()->itemText(0).toStdString(), "请选择");
    EXPECT_EQ(editor.form().keyID, keys[0].id);
    EXPECT_EQ(editor.portField().text().toStdString(), "4433");
    EXPECT_TRUE(editor.protocolButton(NerimHostProtocol::nerim).isChecked());
    EXPECT_FALSE(editor.protocolButton(NerimHostProtocol::ssh).isChecked());
    EXPECT_FALSE(editor.sshNote().isVisible());
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(editor.usernameField().text().toStdString(), user->pw_name);
    // Host still empty.
    EXPECT_FALSE(editor.saveButton().isEnabled());
    EXPECT_TRUE(editor.nameField().hasFocus());
}

TEST_F(HostEditorTest, TabWalksTheFormInReadingOrder) {
    auto& editor = open({key("Laptop")});
    std::vector<QWidget*> order{&editor.nameField(), &editor.hostField(), &editor.portField(),
                                &editor.usernameField(), editor.keyPicker()};
    editor.nameField().setFocus();
    for (std::size_t i = 1; i < order.size(); ++i) {
        // The key goes to whichever widget has focus now, not to order[i - 1], so one wrong stop
        // also shifts the steps after it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << "step " << i;
    }
    // Every control has a label.
    for (auto* field : order) {
        bool labelled = false;
        for (auto* label : editor.findChildren<QLabel*>()) {
            labelled = labelled || (label->buddy() == field && !label->text().isEmpty());
        }
        EXPECT_TRUE(labelled) << field->metaObject()->className();
    }
}

// The text typed into the port field and the port expected in the saved profile; no value means
// the editor must refuse to save.
struct PortCase {
    std::string name;
    std::string text;
    std::optional<std::uint16_t> saved;
};

class HostEditorPortTest : public HostEditorTest, public ::testing::WithParamInterface<PortCase> {};

// The key and user name are prefilled and a host is typed, so the port text alone decides. "+22"
// enables the button and Return saves port 22; "65536" leaves it disabled and Return does nothing.
TEST_P(HostEditorPortTest, PortTextDecidesWhetherTheHostCanBeSaved) {
    const auto& c = GetParam();
    const auto keys = std::vector{key("Laptop")};
    auto& editor = open(keys);
    retype(editor.hostField(), "example.net");
    retype(editor.portField(), QString::fromStdString(c.text));
    EXPECT_EQ(editor.saveButton().isEnabled(), c.saved.has_value());
    QTest::keyClick(&editor.portField(), Qt::Key_Return);
    if (!c.saved) {
        EXPECT_TRUE(saved_.empty());
        EXPECT_TRUE(editor.isVisible());
        return;
    }
    ASSERT_EQ(saved_.size(), 1u);
    EXPECT_EQ(saved_[0].port, *c.saved);
    // The sheet may close only after the callback has run, so this polls instead of checking once.
    EXPECT_TRUE(waitFor([&] { return !editor.isVisible(); }));
}

// The limits are those of a 16-bit port: 65535 passes and 65536 does not. "-0" counts as 0
// although "-1" is refused, and "huge" is too big even for a 64-bit integer. The names become part
// of the test names, so they must be unique and limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ports, HostEditorPortTest,
    ::testing::Values(PortCase{"largest", "65535", 65535}, PortCase{"plus_sign", "+22", 22},
                      PortCase{"minus_zero", "-0", 0}, PortCase{"zero", "0", 0},
                      PortCase{"leading_zeros", "00022", 22},
                      PortCase{"too_large", "65536", std::nullopt},
                      PortCase{"trailing_space", "22 ", std::nullopt},
                      PortCase{"negative", "-1", std::nullopt},
                      PortCase{"sign_only", "+", std::nullopt}, PortCase{"empty", "", std::nullopt},
                      PortCase{"huge", "99999999999999999999", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// A port still at the old protocol's default follows the switch, 4433 to 22 and back. Once 8443 is
// typed, it survives switches in both directions.
TEST_F(HostEditorTest, ProtocolSwitchMovesOnlyTheDefaultPort) {
    auto& editor = open({key("Laptop")});
    QTest::mouseClick(&editor.protocolButton(NerimHostProtocol::ssh), Qt::LeftButton);
    EXPECT_EQ(editor.portField().text().toStdString(), "22");
    EXPECT_EQ(editor.form().connectionProtocol, NerimHostProtocol::ssh);
    EXPECT_TRUE(editor.sshNote().isVisible());
    QTest::mouseClick(&editor.protocolButton(NerimHostProtocol::nerim), Qt::LeftButton);
    EXPECT_EQ(editor.portField().text().toStdString(), "4433");
    EXPECT_FALSE(editor.sshNote().isVisible());

    retype(editor.portField(), "8443");
    // The keyboard path: focus the button and press space.
    editor.protocolButton(NerimHostProtocol::ssh).setFocus();
    QTest::keyClick(&editor.protocolButton(NerimHostProtocol::ssh), Qt::Key_Space);
    EXPECT_EQ(editor.form().connectionProtocol, NerimHostProtocol::ssh);
    EXPECT_EQ(editor.portField().text().toStdString(), "8443");
    QTest::mouseClick(&editor.protocolButton(NerimHostProtocol::nerim), Qt::LeftButton);
    EXPECT_EQ(editor.portField().text().toStdString(), "8443");
}

TEST_F(HostEditorTest, EditingAHostWhoseKeyIsGoneKeepsItUntilTheProtocolChanges) {
    const auto keys = std::vector{key("Laptop"), key("Backup")};
    const auto gone = UUID::random();
    const auto stored = profile(gone);
    auto& editor = open(keys, stored);
    EXPECT_EQ(editor.windowTitle().toStdString(), "编辑 Host");
    // With the stored key missing from the list, no row is selected, not even the prompt at row 0,
    // yet the form still carries the old ID and can be saved.
    EXPECT_EQ(editor.keyPicker()->currentIndex(), -1);
    EXPECT_EQ(editor.form().keyID, gone);
    EXPECT_EQ(editor.portField().text().toStdString(), "2222");
    EXPECT_TRUE(editor.saveButton().isEnabled());

    QTest::mouseClick(&editor.protocolButton(NerimHostProtocol::ssh), Qt::LeftButton);
    // Switching the protocol drops the missing key and falls back to the first one in the list.
    EXPECT_EQ(editor.form().keyID, keys[0].id);
    EXPECT_EQ(editor.keyPicker()->currentIndex(), 1);
    EXPECT_EQ(editor.portField().text().toStdString(), "2222");
    QTest::mouseClick(&editor.saveButton(), Qt::LeftButton);
    ASSERT_EQ(saved_.size(), 1u);
    EXPECT_EQ(saved_[0].id, stored.id);
    EXPECT_EQ(saved_[0].keyID, keys[0].id);
    EXPECT_EQ(saved_[0].connectionProtocol, NerimHostProtocol::ssh);
}

TEST_F(HostEditorTest, EditedHostSavedWithItsStoredKeyKeepsItsID) {
    const auto gone = UUID::random();
    const auto stored = profile(gone);
    auto& editor = open({key("Laptop")}, stored);
    QTest::mouseClick(&editor.saveButton(), Qt::LeftButton);
    ASSERT_EQ(saved_.size(), 1u);
    // Compares the whole profile, so an untouched edit must return the missing key's ID and the
    // port 2222 unchanged too.
    EXPECT_EQ(saved_[0], stored);
}

TEST_F(HostEditorTest, EmptyNameSavesTheHostAsNameWithANewID) {
    const auto keys = std::vector{key("Laptop"), key("Backup")};
    auto& editor = open(keys);
    retype(editor.hostField(), "  spaced.host");
    editor.keyPicker()->setFocus();
    // Moves from row 1 to row 2, which is keys[1].
    QTest::keyClick(editor.keyPicker(), Qt::Key_Down);
    EXPECT_EQ(editor.form().keyID, keys[1].id);
    QTest::keyClick(editor.keyPicker(), Qt::Key_Return);
    ASSERT_EQ(saved_.size(), 1u);
    // The name was left empty and takes the host text, leading spaces included.
    EXPECT_EQ(saved_[0].name, "  spaced.host");
    EXPECT_EQ(saved_[0].host, "  spaced.host");
    EXPECT_EQ(saved_[0].keyID, keys[1].id);
    EXPECT_EQ(saved_[0].port, 4433);
    EXPECT_EQ(saved_[0].connectionProtocol, NerimHostProtocol::nerim);
    // The null check comes first so that an editor already destroyed is not dereferenced.
    EXPECT_TRUE(waitFor([&] { return editor_.isNull() || !editor_->isVisible(); }));
}

TEST_F(HostEditorTest, ChoosingPleaseChooseDisablesSave) {
    auto& editor = open({key("Laptop")});
    retype(editor.hostField(), "h");
    EXPECT_TRUE(editor.saveButton().isEnabled());
    editor.keyPicker()->setFocus();
    // Moves from row 1 up to the prompt at row 0, which clears the key.
    QTest::keyClick(editor.keyPicker(), Qt::Key_Up);
    EXPECT_FALSE(editor.form().keyID);
    EXPECT_FALSE(editor.saveButton().isEnabled());
}

TEST_F(HostEditorTest, EscapeAndCancelCloseWithoutOutput) {
    auto& editor = open({key("Laptop")});
    retype(editor.hostField(), "h");
    QTest::keyClick(&editor.hostField(), Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !editor.isVisible(); }));
    auto& second = open({key("Laptop")});
    QTest::mouseClick(&second.cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return !second.isVisible(); }));
    // Both editors report into saved_, so this one check covers Escape and Cancel.
    EXPECT_TRUE(saved_.empty());
}

TEST_F(HostEditorTest, FollowsTheLanguageWhileOpen) {
    auto& editor = open({key("Laptop")});
    languagePreferences_->setLanguage(NerimAppLanguage::english);
    EXPECT_TRUE(waitFor([&] { return editor.windowTitle() == "Add Host"; }));
    EXPECT_EQ(editor.saveButton().text().toStdString(), "Save");
    EXPECT_EQ(editor.keyPicker()->itemText(0).toStdString(), "Choose");
    // Translating the rows must not disturb the selected key.
    EXPECT_EQ(editor.keyPicker()->currentIndex(), 1);
}

struct EditorLookCase {
    std::string name;
    Look look;
    bool ssh;
    bool keys;
};

class HostEditorLookTest : public HostEditorTest,
                           public ::testing::WithParamInterface<EditorLookCase> {};

TEST_P(HostEditorLookTest, LooksAsCommitted) {
    const auto& c = GetParam();
    // Set before open(), so the editor is created with the look already in place.
    useLook(c.look);
    std::vector<NerimKeyRecord> keys;
    if (c.keys) {
        keys = {key("Laptop")};
    }
    // Without keys there is no keys[0] to read, so the profile gets an ID that matches nothing.
    auto stored = profile(keys.empty() ? UUID::random() : keys[0].id);
    stored.connectionProtocol = c.ssh ? NerimHostProtocol::ssh : NerimHostProtocol::nerim;
    auto& editor = open(keys, stored);
    editor.resize(editor.minimumSize());
    // Runs the event loop briefly so the resize can be handled before the comparison.
    QTest::qWait(1);
    expectLooksAsCommitted(editor, "host_editor_" + c.name);
}

// Each name also goes into the comparison name, "ssh_dark" giving "host_editor_ssh_dark", so
// renaming a case changes both.
INSTANTIATE_TEST_SUITE_P(Looks, HostEditorLookTest,
                         ::testing::Values(EditorLookCase{"nerim_dark", Look::dark, false, true},
                                           EditorLookCase{"ssh_dark", Look::dark, true, true},
                                           EditorLookCase{"no_keys_dark", Look::dark, false, false},
                                           EditorLookCase{"ssh_light", Look::light, true, true},
                                           EditorLookCase{"no_keys_light", Look::light, false,
                                                          false}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace nerim::test
