/*
 * Drives the key sheet with simulated clicks and keystrokes, then checks its rows, prompts, error
 * reports and pictures, and the records in the keyring. A test first writes its seeds and sets its
 * look, then open() builds the model over them and shows the sheet. Work started by a click ends
 * later on the executors, so the tests wait with waitFor(), which keeps events flowing, before
 * they look at a result. Outcomes are read from the sheet, from the model's error message and from
 * the keychain itself, while the shared store can hold or refuse a write to make short-lived
 * states visible.
 */
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <core/identity/nerim_keychain_error.h>
#include <support/case_names.h>
#include <support/gui_shots.h>
#include <ui/hosts/nerim_key_manager_view.h>
#include <ui/nerim_alert_width.h>

#include "hosts_fixture.h"

namespace nerim::test {
namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls): the case printer, found by lookup

// view_ is null until open() has run, and row() and choose() use it unchecked, so a test calls
// open() before either of them.
class KeyManagerTest : public HostsFixture {
protected:
    // Seeds have to be in the defaults file before this call, because makeModel() creates the
    // UserDefaults, the texts and the model from that file.
    NerimKeyManagerView& open() {
        // A test that needs the model before the sheet calls makeModel() itself. Making it again
        // here would replace the model, the keychain and the texts that test already uses.
        if (!model_) {
            makeModel();
        }
        // Owned by the window.
        view_ = new NerimKeyManagerView( // NOLINT(cppcoreguidelines-owning-memory)
            {model_, *localization_, *follower_, *symbols_, gui_->executor(), pool_},
            window_.get());
        view_->open();
        // An EXPECT, since the ASSERT macros return without a value and cannot be used in a
        // function that returns a reference.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view_));
        return *view_;
    }

    // Returns the first row whose name matches exactly, or null while there is none, so it can
    // serve as a waitFor() condition while a reload is still under way.
    NerimKeyRow* row(const std::string& name) const {
        for (auto* row : view_->rows()) {
            if (row->record().name == name) {
                return row;
            }
        }
        return nullptr;
    }

    // The file name matters: an imported key's row takes it as its name, so two keys in one test
    // need different names.
    std::filesystem::path keyFile(const std::vector<std::string>& options,
                                  const std::string& name = "id_test") {
        return sshKeygen(folder_, name, options);
    }

    // Reads the first line of the .pub file beside the private key. If that file cannot be opened
    // the result is an empty string.
    static std::string publicKeyOf(const std::filesystem::path& file) {
        std::ifstream in(file.string() + ".pub");
        std::string line;
        std::getline(in, line);
        return line;
    }

    // Chooses the file in the importer the view shows.
    void choose(const std::filesystem::path& file) {
        // The importer appears some time after the click, so its visibility is awaited first. A
        // failed ASSERT leaves only this helper; the calling test goes on to its next line.
        ASSERT_TRUE(
            waitFor([&] { return view_->fileImporter() && view_->fileImporter()->isVisible(); }));
        auto* importer = view_->fileImporter();
        EXPECT_EQ(importer->fileMode(), QFileDialog::ExistingFile);
        // The call below is virtual, so the file dialog's own accept still runs; the cast only
        // changes which access rule the compiler applies.
        importer->selectFile(QString::fromStdString(file.string()));
        static_cast<QDialog*>(importer)->accept(); // QFileDialog's own is protected
    }

    // Reads the message from the model, not from a label in the sheet; no value means that nothing
    // has been reported.
    std::optional<std::string> error() const { return model_->errorMessage(); }

    // Names the keys in the keyring's own records, read afresh.
    std::vector<std::string> keyringNames() {
        // Filled through a reference captured by the coroutine, which stays valid because run()
        // returns only after the awaitable has ended.
        std::vector<std::string> names;
        run([&]() -> asio::awaitable<void> {
            for (const auto& record : co_await keychain_->records()) {
                names.push_back(record.name);
            }
        });
        // Sorted so that comparisons do not depend on the order in which the keychain returns its
        // records.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Turns null by itself when window_, the view's parent, is destroyed in TearDown().
    QPointer<NerimKeyManagerView> view_;
};

TEST_F(KeyManagerTest, EmptyListShowsTheEmptyStateAndTheHeaderStillWorks) {
    auto& view = open();
    EXPECT_TRUE(view.emptyState().isVisible());
    EXPECT_TRUE(view.rows().empty());
    EXPECT_EQ(view.generateButton().text().toStdString(), "生成");
    EXPECT_EQ(view.importButton().text().toStdString(), "导入");
    EXPECT_GE(view.width(), 620);
    EXPECT_GE(view.height(), 460);
    QTest::mouseClick(&view.importButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return view.fileImporter() && view.fileImporter()->isVisible(); }));
    EXPECT_EQ(view.fileImporter()->windowModality(), Qt::WindowModal);
    // Cancelling has to drop the importer and count as no error, hence the check on the message
    // below.
    view.fileImporter()->reject();
    ASSERT_TRUE(waitFor([&] { return view.fileImporter() == nullptr; }));
    EXPECT_FALSE(error());
}

TEST_F(KeyManagerTest, TheImporterStartsInTheSSHFolderWhenThereIsOne) {
    const auto home = folder_.path() / "home";
    std::filesystem::create_directories(home);
    // HOME for this test only.
    struct HomeOfTest {
        // The old value is copied into a string, because the pointer from getenv may no longer be
        // valid once setenv has run.
        explicit HomeOfTest(const std::filesystem::path& path) {
            if (const char* was = std::getenv("HOME")) {
                previous = was;
            }
            setenv("HOME", path.c_str(), 1);
        }
        // Runs on early returns from a failed ASSERT too, so later tests in the process get their
        // HOME back. A HOME that was not set is removed again, not left as an empty string.
        ~HomeOfTest() {
            if (previous) {
                setenv("HOME", previous->c_str(), 1);
            } else {
                unsetenv("HOME");
            }
        }
        std::optional<std::string> previous;
    } homeOfTest(home);
    auto& view = open();
    // Opens a new importer, notes its folder and cancels it. The folder is copied out before
    // reject(), since the importer is gone afterwards, and the wait for null makes sure the next
    // call does not see the old one.
    const auto directoryOfNextImporter = [&] {
        QTest::mouseClick(&view.importButton(), Qt::LeftButton);
        EXPECT_TRUE(
            waitFor([&] { return view.fileImporter() && view.fileImporter()->isVisible(); }));
        auto directory = view.fileImporter()->directory().absolutePath().toStdString();
        view.fileImporter()->reject();
        EXPECT_TRUE(waitFor([&] { return view.fileImporter() == nullptr; }));
        return std::filesystem::path(directory);
    };
    // The new home has no .ssh folder yet, so the importer is expected in the process's working
    // directory.
    EXPECT_EQ(directoryOfNextImporter(), std::filesystem::current_path());
    // The folder is created while the sheet is already open, so the second importer finds it only
    // if the check is made at each click.
    std::filesystem::create_directories(home / ".ssh");
    EXPECT_EQ(directoryOfNextImporter(), home / ".ssh");
}

TEST_F(KeyManagerTest, GenerateShowsBusyUntilTheKeyIsStored) {
    auto& view = open();
    QTest::mouseClick(&view.generateButton(), Qt::LeftButton);
    ASSERT_TRUE(
        waitFor([&] { return view.generatePrompt() && view.generatePrompt()->isVisible(); }));
    auto* prompt = view.generatePrompt();
    EXPECT_EQ(prompt->windowTitle().toStdString(), "生成新密钥");
    EXPECT_TRUE(waitFor([&] { return prompt->nameField().hasFocus(); }));
    EXPECT_FALSE(prompt->confirmButton().isEnabled());
    QTest::keyClicks(&prompt->nameField(), "    ");
    EXPECT_FALSE(prompt->confirmButton().isEnabled());
    // A name of four spaces counts as blank: the button stays disabled, and Return must not submit
    // the prompt either.
    QTest::keyClick(&prompt->nameField(), Qt::Key_Return);
    EXPECT_TRUE(prompt->isVisible());
    // Typed after the four spaces, so the field now holds "    Work Laptop ". The row awaited
    // below is "Work Laptop", which shows that both ends are trimmed.
    QTest::keyClicks(&prompt->nameField(), "Work Laptop ");

    // Armed before Return is pressed, since the key may reach the store at any moment after that.
    store_->holdNextAdd();
    QTest::keyClick(&prompt->nameField(), Qt::Key_Return);
    // Once this is true the private key's add is waiting inside the store and cannot finish before
    // release(), so the busy state checked below cannot end under the checks.
    ASSERT_TRUE(waitFor([&] { return store_->holding(); }));
    EXPECT_TRUE(view.generating());
    EXPECT_FALSE(view.generateButton().isEnabled());
    EXPECT_EQ(view.generateButton().text().toStdString(), "生成中…");
    // The rest of the sheet stays usable meanwhile.
    EXPECT_TRUE(view.importButton().isEnabled());
    // The checks between the confirmed hold and this line are EXPECTs, so a failed one still gets
    // here and the waiting add is let go.
    store_->release();

    ASSERT_TRUE(waitFor([&] { return !view.generating(); }));
    EXPECT_EQ(view.generateButton().text().toStdString(), "生成");
    EXPECT_TRUE(view.generateButton().isEnabled());
    // The end of the busy state and the arrival of the row are awaited separately, so the test
    // does not depend on which comes first.
    ASSERT_TRUE(waitFor([&] { return row("Work Laptop") != nullptr; }));
    auto* added = row("Work Laptop");
    ASSERT_NE(added->badge(), nullptr);
    EXPECT_EQ(added->badge()->text().toStdString(), "Ed25519");
    EXPECT_TRUE(added->record().biometricProtected);
    EXPECT_EQ(added->storageLabel().text().toStdString(), "系统密钥环 · 连接时验证本机身份");
    ASSERT_NE(added->publicKeyText(), nullptr);
    EXPECT_EQ(added->publicKeyText()->toPlainText().toStdString(), added->record().publicKey);
    EXPECT_TRUE(added->publicKeyText()->isReadOnly());
    EXPECT_FALSE(view.emptyState().isVisible());
    // The sheet could show a key that was never stored; this reads the keyring again through the
    // keychain.
    EXPECT_EQ(keyringNames(), std::vector<std::string>{"Work Laptop"});
    EXPECT_FALSE(error());
}

TEST_F(KeyManagerTest, RefusedGenerationReportsAndClearsTheBusyLabel) {
    auto& view = open();
    // The store throws this error once, on the next private key, and then forgets it. The throw
    // comes before the real store is called, so that key is never written.
    store_->refuseNextAdd(NerimKeychainError(NerimKeychainError::Kind::authenticationFailed));
    QTest::mouseClick(&view.generateButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return view.generatePrompt() != nullptr; }));
    QTest::keyClicks(&view.generatePrompt()->nameField(), "Refused");
    QTest::mouseClick(&view.generatePrompt()->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return error().has_value(); }));
    EXPECT_EQ(*error(), "本地身份验证失败");
    ASSERT_TRUE(waitFor([&] { return !view.generating(); }));
    EXPECT_EQ(view.generateButton().text().toStdString(), "生成");
    EXPECT_TRUE(view.rows().empty());
    // No record may be left behind for a key whose private part was refused.
    EXPECT_TRUE(keyringNames().empty());
}

// One file format to import. The name serves as the test's suffix and as part of the file name, so
// "rsa_pkcs8" imports id_rsa_pkcs8; it may hold only letters, digits and underscores, as
// GoogleTest requires.
struct ImportCase {
    std::string name;
    std::vector<std::string> options;
    std::string badge;
};

class KeyManagerImportTest : public KeyManagerTest,
                             public ::testing::WithParamInterface<ImportCase> {};

TEST_P(KeyManagerImportTest, ImportedFileBecomesARowUnderItsFileName) {
    const auto& c = GetParam();
    const auto file = keyFile(c.options, "id_" + c.name);
    auto& view = open();
    QTest::mouseClick(&view.importButton(), Qt::LeftButton);
    choose(file);
    // If the row never comes, the model's error message is printed with the failure, which tells a
    // refused import from a slow one.
    ASSERT_TRUE(waitFor([&] { return row("id_" + c.name) != nullptr; })) << error().value_or("");
    auto* added = row("id_" + c.name);
    ASSERT_NE(added->badge(), nullptr);
    EXPECT_EQ(added->badge()->text().toStdString(), c.badge);
    // Compares type and key data without the trailing comment: rfind(' ') finds the last space, so
    // "ssh-ed25519 AAAA... user@host" is cut to "ssh-ed25519 AAAA...". Both sides are cut at the
    // length taken from the file, and the record's own comment may differ.
    EXPECT_EQ(added->record().publicKey.substr(0, publicKeyOf(file).rfind(' ')),
              publicKeyOf(file).substr(0, publicKeyOf(file).rfind(' ')));
    EXPECT_FALSE(error());

    // Copy puts the authorized-key line on the clipboard.
    QTest::mouseClick(&added->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), added->record().publicKey);
}

// The two RSA cases differ only in how the private key is wrapped: -m PKCS8 changes the file
// format, not the kind of key, so the badge is the same.
INSTANTIATE_TEST_SUITE_P(
    Formats, KeyManagerImportTest,
    ::testing::Values(ImportCase{"ed25519", {"-t", "ed25519"}, "Ed25519"},
                      ImportCase{"rsa", {"-t", "rsa", "-b", "2048"}, "RSA"},
                      ImportCase{"rsa_pkcs8", {"-t", "rsa", "-b", "2048", "-m", "PKCS8"}, "RSA"}),
    [](const auto& info) { return info.param.name; });

TEST_F(KeyManagerTest, EncryptedKeyIsRefusedWithTheImporterText) {
    // The -N option sets a passphrase, so the private key in this file is encrypted.
    const auto file = sshKeygen(folder_, "id_locked", {"-t", "ed25519", "-N", "secret"});
    auto& view = open();
    QTest::mouseClick(&view.importButton(), Qt::LeftButton);
    choose(file);
    ASSERT_TRUE(waitFor([&] { return error().has_value(); }));
    EXPECT_EQ(*error(), "当前版本暂不支持加密的 OpenSSH 私钥");
    EXPECT_TRUE(view.rows().empty());
}

TEST_F(KeyManagerTest, OversizedFileIsRefusedUnreadWithoutBlockingTheWindow) {
    const auto file = folder_.path() / "disk.img";
    {
        std::ofstream out(file, std::ios::binary);
        // 32 blocks of 64 KiB make a file of 2 MiB, all of it the letter x.
        const std::string block(64 * 1024, 'x');
        for (int i = 0; i < 32; ++i) {
            out << block;
        }
    }
    auto& view = open();
    QTest::mouseClick(&view.importButton(), Qt::LeftButton);
    // Waiting here keeps the time the importer needs to open out of the measurement; the same wait
    // inside choose() then passes at once.
    ASSERT_TRUE(waitFor([&] { return view.fileImporter() && view.fileImporter()->isVisible(); }));
    QElapsedTimer blocked;
    blocked.start();
    choose(file);
    // The choice hands the file to the blocking pool and returns; generous for a loaded host.
    EXPECT_LT(blocked.elapsed(), 5000) << "the choice returned only after a long read";
    ASSERT_TRUE(waitFor([&] { return error().has_value(); }));
    EXPECT_EQ(*error(), "请选择 Ed25519 或 RSA OpenSSH 私钥，或者 PKCS#1/PKCS#8 RSA 私钥");
    EXPECT_TRUE(view.rows().empty());
}

TEST_F(KeyManagerTest, UnreadableFileReportsTheReadError) {
    auto& view = open();
    QTest::mouseClick(&view.importButton(), Qt::LeftButton);
    // This process's own memory: it opens, but its first page cannot be read, also by root.
    choose("/proc/self/mem");
    // The expected text takes its reason from EIO through the standard error category, so it
    // follows the C library's wording, commonly "Input/output error".
    ASSERT_TRUE(waitFor([&] { return error().has_value(); }));
    // What failed in the interface language, the system's reason and the file after it.
    EXPECT_EQ(*error(),
              "文件操作失败：" + std::generic_category().message(EIO) + " (/proc/self/mem)");
    EXPECT_TRUE(view.rows().empty());
}

TEST_F(KeyManagerTest, ReimportFillsAPlaceholderUnderItsIDAndName) {
    // A record with an ID and a name but an empty public key stands for a key whose private part
    // is not on this device.
    NerimKeyRecord placeholder;
    placeholder.id = UUID::random();
    placeholder.name = "Old Laptop";
    // Written before open(), because the model takes its first list of keys from this entry of the
    // defaults.
    seed(std::string(NerimAppModel::keysKey), nlohmann::json::array({placeholder}));
    auto& view = open();
    ASSERT_TRUE(waitFor([&] { return row("Old Laptop") != nullptr; }));
    auto* empty = row("Old Laptop");
    EXPECT_EQ(empty->badge(), nullptr);
    EXPECT_FALSE(empty->copyButton().isEnabled());
    ASSERT_NE(empty->missingKeyLabel(), nullptr);
    EXPECT_EQ(empty->missingKeyLabel()->text().toStdString(),
              "这台设备尚未找到私钥；可使用上方恢复按钮重新导入");
    EXPECT_EQ(empty->storageLabel().text().toStdString(), "等待迁移");

    // An abandoned re-import, then the header's import: a new key, not the placeholder.
    QTest::mouseClick(&empty->reimportButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return view.fileImporter() != nullptr; }));
    // The sheet remembers which record the next chosen file is meant for.
    EXPECT_EQ(view.recoveringKey(), placeholder);
    view.fileImporter()->reject();
    QTest::mouseClick(&view.importButton(), Qt::LeftButton);
    // The header's import has to clear that target at the click. Otherwise id_new would be put
    // into "Old Laptop" instead of getting a row of its own.
    EXPECT_FALSE(view.recoveringKey());
    choose(keyFile({"-t", "ed25519"}, "id_new"));
    ASSERT_TRUE(waitFor([&] { return row("id_new") != nullptr; })) << error().value_or("");

    QTest::mouseClick(&row("Old Laptop")->reimportButton(), Qt::LeftButton);
    const auto file = keyFile({"-t", "ed25519"}, "id_old");
    choose(file);
    // The row exists all along, so its presence proves nothing; the filled public key is what
    // shows that the import has ended.
    ASSERT_TRUE(waitFor([&] {
        auto* found = row("Old Laptop");
        return found && !found->record().publicKey.empty();
    })) << error().value_or("");
    // The placeholder keeps its ID and its name: the file is called id_old, yet the row is still
    // "Old Laptop".
    EXPECT_EQ(row("Old Laptop")->record().id, placeholder.id);
    // The two rows are id_new and the filled placeholder; the re-import added none.
    EXPECT_EQ(view.rows().size(), 2u);
    EXPECT_FALSE(error());
}

TEST_F(KeyManagerTest, ReimportOfADifferentKeyIsRefused) {
    auto& view = open();
    QTest::mouseClick(&view.importButton(), Qt::LeftButton);
    choose(keyFile({"-t", "ed25519"}, "id_first"));
    ASSERT_TRUE(waitFor([&] { return row("id_first") != nullptr; }));
    // A copy of the whole record, so the last check covers the ID, name and public key alike and
    // not just the number of rows.
    const auto before = row("id_first")->record();
    QTest::mouseClick(&row("id_first")->reimportButton(), Qt::LeftButton);
    choose(keyFile({"-t", "ed25519"}, "id_other"));
    ASSERT_TRUE(waitFor([&] { return error().has_value(); }));
    EXPECT_EQ(*error(), NerimKeychainError(NerimKeychainError::Kind::importedKeyMismatch).what());
    ASSERT_EQ(view.rows().size(), 1u);
    EXPECT_EQ(view.rows()[0]->record(), before);
}

TEST_F(KeyManagerTest, RenameKeepsTheIDAndTrimsTheName) {
    auto& view = open();
    QTest::mouseClick(&view.importButton(), Qt::LeftButton);
    choose(keyFile({"-t", "ed25519"}, "id_named"));
    ASSERT_TRUE(waitFor([&] { return row("id_named") != nullptr; }));
    const auto id = row("id_named")->record().id;

    QTest::mouseClick(&row("id_named")->renameButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return view.renamePrompt() != nullptr; }));
    auto* prompt = view.renamePrompt();
    EXPECT_EQ(prompt->nameField().text().toStdString(), "id_named");
    EXPECT_EQ(prompt->confirmButton().text().toStdString(), "保存");
    // Selecting everything makes the typed text replace the old name; without it the blanks would
    // be added to "id_named" and the name would not be blank.
    prompt->nameField().selectAll();
    QTest::keyClicks(&prompt->nameField(), "   ");
    EXPECT_FALSE(prompt->confirmButton().isEnabled());
    QTest::keyClick(&prompt->nameField(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return view.renamePrompt() == nullptr; }));

    QTest::mouseClick(&row("id_named")->renameButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return view.renamePrompt() != nullptr; }));
    prompt = view.renamePrompt();
    // The reopened prompt starts from the stored name, not from the blanks typed before Escape.
    EXPECT_EQ(prompt->nameField().text().toStdString(), "id_named");
    prompt->nameField().selectAll();
    QTest::keyClicks(&prompt->nameField(), "  Deploy key  ");
    QTest::keyClick(&prompt->nameField(), Qt::Key_Return);
    // The name was typed as "  Deploy key  " and is looked up without the outer spaces; the inner
    // one stays.
    ASSERT_TRUE(waitFor([&] { return row("Deploy key") != nullptr; }));
    EXPECT_EQ(row("Deploy key")->record().id, id);
    EXPECT_EQ(keyringNames(), std::vector<std::string>{"Deploy key"});
}

TEST_F(KeyManagerTest, DeleteAsksFirst) {
    auto& view = open();
    QTest::mouseClick(&view.importButton(), Qt::LeftButton);
    choose(keyFile({"-t", "ed25519"}, "id_precious"));
    ASSERT_TRUE(waitFor([&] { return row("id_precious") != nullptr; }));

    QTest::mouseClick(&row("id_precious")->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor(
        [&] { return view.deleteConfirmation() && view.deleteConfirmation()->isVisible(); }));
    auto* box = view.deleteConfirmation();
    EXPECT_EQ(box->text().toStdString(), "删除密钥“id_precious”？");
    EXPECT_EQ(box->informativeText().toStdString(),
              "私钥会从系统密钥环中永久删除；引用它的 Host 将无法登录。");
    // The message wraps at a readable width, not in a column of a few words.
    auto* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    // The label is found by the object name Qt gives it inside QMessageBox, so a null here means
    // that Qt's inner layout has changed.
    ASSERT_NE(message, nullptr);
    EXPECT_GE(message->width(), nerimAlertTextWidth);
    EXPECT_TRUE(keepShotsAtRatios(*box, shotFolder("NERIM_VIEW_SHOTS", folder_.path()),
                                  "delete-key-question-Chinese"));
    // Escape is "取消".
    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return view.deleteConfirmation() == nullptr; }));
    // Nothing visible marks a deletion that did not happen, so the model is flushed before the row
    // and the keyring are checked.
    run([model = model_] { return model->flush(); });
    EXPECT_NE(row("id_precious"), nullptr);
    EXPECT_EQ(keyringNames(), std::vector<std::string>{"id_precious"});

    // Closing the window also keeps the key.
    QTest::mouseClick(&row("id_precious")->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return view.deleteConfirmation() != nullptr; }));
    view.deleteConfirmation()->close();
    ASSERT_TRUE(waitFor([&] { return view.deleteConfirmation() == nullptr; }));
    run([model = model_] { return model->flush(); });
    EXPECT_EQ(keyringNames(), std::vector<std::string>{"id_precious"});

    QTest::mouseClick(&row("id_precious")->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return view.deleteConfirmation() != nullptr; }));
    // Found by its text among the box's buttons, after which its role is checked as well.
    QAbstractButton* remove = nullptr;
    for (auto* button : view.deleteConfirmation()->buttons()) {
        if (button->text() == QStringLiteral("删除密钥")) {
            remove = button;
        }
    }
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(view.deleteConfirmation()->buttonRole(remove), QMessageBox::DestructiveRole);
    QTest::mouseClick(remove, Qt::LeftButton);
    // Rows leave the sheet only after the confirmed click has been worked through, so this wait
    // comes before the keyring is read.
    ASSERT_TRUE(waitFor([&] { return view.rows().empty(); }));
    EXPECT_TRUE(keyringNames().empty());
    EXPECT_TRUE(view.emptyState().isVisible());
}

TEST_F(KeyManagerTest, ReloadsTheKeyringWhenShown) {
    makeModel();
    // A key another window stored after this model's start.
    run([this]() -> asio::awaitable<void> {
        co_await keychain_->generateKey("Elsewhere", NerimKeyAlgorithm::ed25519);
    });
    // makeModel() has already waited for a reload, and the key was stored after it. The model
    // still does not know the key, so the row awaited below has to come from opening the sheet.
    EXPECT_TRUE(model_->keys().empty());
    auto& view = open();
    EXPECT_TRUE(waitFor([&] { return row("Elsewhere") != nullptr; }));
    (void)view;
}

TEST_F(KeyManagerTest, FollowsTheLanguageWhileOpen) {
    NerimKeyRecord placeholder;
    placeholder.id = UUID::random();
    placeholder.name = "Old Laptop";
    seed(std::string(NerimAppModel::keysKey), nlohmann::json::array({placeholder}));
    auto& view = open();
    ASSERT_TRUE(waitFor([&] { return row("Old Laptop") != nullptr; }));
    // Only the preference is changed; the sheet is neither reopened nor told directly, and its
    // header and its existing row both have to switch.
    languagePreferences_->setLanguage(NerimAppLanguage::english);
    EXPECT_TRUE(waitFor([&] { return view.generateButton().text() == "Generate"; }));
    EXPECT_EQ(view.importButton().text().toStdString(), "Import");
    EXPECT_EQ(row("Old Laptop")->storageLabel().text().toStdString(), "Awaiting migration");
}

// The name is both the test's suffix and part of the picture's: "keys_dark" is compared with
// key_manager_keys_dark_1x, _1_5x and _2x.
struct KeyManagerLookCase {
    std::string name;
    Look look;
    bool empty;
};

class KeyManagerLookTest : public KeyManagerTest,
                           public ::testing::WithParamInterface<KeyManagerLookCase> {};

TEST_P(KeyManagerLookTest, LooksAsCommitted) {
    const auto& c = GetParam();
    // Chosen after SetUp() has pinned the default look and before open(), so the sheet is built in
    // the look under test.
    useLook(c.look);
    if (!c.empty) {
        // Fixed records, so that the picture is the same on every run: keys this device holds
        // would carry fresh public keys.
        auto record = [](std::string name, std::string publicKey, bool biometric) {
            NerimKeyRecord r;
            // The ID differs on each run, which the pictures allow only as long as no row draws
            // it.
            r.id = UUID::random();
            r.name = std::move(name);
            r.publicKey = std::move(publicKey);
            r.biometricProtected = biometric;
            return r;
        };
        // Three kinds of row: a key checked against the user's identity, a long key without that
        // check which has to wrap and elide, and a placeholder without a public key.
        seed(std::string(NerimAppModel::keysKey),
             nlohmann::json::array(
                 {record("Build Server",
                         "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKq0Hy5cWJ8nN3Ra4xU4mOTfFqbWcB3LvmpQ"
                         "1r6Zx9Ad nerim@build",
                         true),
                  record(
                      "Legacy RSA",
                      "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7vbqajDhA2ExAmpLeKeYwhichIsLong"
                      "EnoughToWrapOntoASecondLineOfTheRowAndThenSomeMoreTextSoItElides== old@rsa",
                      false),
                  record("Old Laptop", "", false)}));
    }
    auto& view = open();
    // For the empty case this holds at once; otherwise all three seeded rows must be there before
    // the picture is taken.
    ASSERT_TRUE(waitFor([&] { return view.rows().size() == (c.empty ? 0u : 3u); }));
    // One more turn of the event loop lets pending layout and paint events run before the widget
    // is drawn.
    QTest::qWait(1);
    expectLooksAsCommitted(view, "key_manager_" + c.name);
}

INSTANTIATE_TEST_SUITE_P(Looks, KeyManagerLookTest,
                         ::testing::Values(KeyManagerLookCase{"keys_dark", Look::dark, false},
                                           KeyManagerLookCase{"empty_dark", Look::dark, true},
                                           KeyManagerLookCase{"keys_light", Look::light, false},
                                           KeyManagerLookCase{"empty_light", Look::light, true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(KeyManagerTest, PromptsLookAsCommitted) {
    NerimKeyRecord placeholder;
    placeholder.id = UUID::random();
    placeholder.name = "Old Laptop";
    seed(std::string(NerimAppModel::keysKey), nlohmann::json::array({placeholder}));
    auto& view = open();
    QTest::mouseClick(&view.generateButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return view.generatePrompt() != nullptr; }));
    // A name is typed first, so the picture shows the prompt with its confirm button enabled.
    QTest::keyClicks(&view.generatePrompt()->nameField(), "Work Laptop");
    expectLooksAsCommitted(*view.generatePrompt(), "generate_prompt_dark");
    view.generatePrompt()->reject();
    // Each prompt has to be gone before the next is opened, so that none lies over the sheet when
    // the next button is clicked.
    ASSERT_TRUE(waitFor([&] { return view.generatePrompt() == nullptr; }));

    ASSERT_TRUE(waitFor([&] { return row("Old Laptop") != nullptr; }));
    QTest::mouseClick(&row("Old Laptop")->renameButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return view.renamePrompt() != nullptr; }));
    expectLooksAsCommitted(*view.renamePrompt(), "rename_prompt_dark");
    view.renamePrompt()->reject();
    ASSERT_TRUE(waitFor([&] { return view.renamePrompt() == nullptr; }));

    QTest::mouseClick(&row("Old Laptop")->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return view.deleteConfirmation() != nullptr; }));
    // The box is drawn only once it is exposed, when its final size and layout are settled.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.deleteConfirmation()));
    expectLooksAsCommitted(*view.deleteConfirmation(), "delete_confirmation_dark");
    view.deleteConfirmation()->reject();
}

} // namespace
} // namespace nerim::test
