// The remote folder picker in a real window-modal sheet over a real workspace connected to the
// Nerim test server over real QUIC; the server's folder is filled per test.
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <condition_variable>
#include <mutex>

#include <ui/files/views/nerim_remote_directory_picker.h>

#include "files_pane_fixture.h"
#include "listing_gate.h"

namespace nerim::testing {
namespace {

using Picked = std::pair<std::string, std::string>;

// Drives the remote folder picker by mouse and keyboard and checks the rows, breadcrumb trail,
// state areas and picked folder it shows for real server listings. A test calls startWith first,
// then openPicker, and waits with listed before it touches rows, since listings arrive
// asynchronously. The gate is shared with the server's reply hook, so a test can hold a listing
// halfway and look at the picker meanwhile. Confirmed folders collect in picked_ as path and name
// pairs, which shows both what was reported and how often.
class FolderPicker : public FilesPaneFixture {
protected:
    void TearDown() override {
        // Opened first because a test that stops early may leave the gate closed, and a server
        // thread waiting in pass would otherwise hang on until its one-minute limit.
        gate_->open();
        // The picker is a child of window_ and works on the fixture's workspace, so it goes before
        // the fixture takes those down. Deleting it here also unhooks it from its Qt parent, which
        // would otherwise delete it a second time.
        picker_.reset();
        FilesPaneFixture::TearDown();
    }

    // The server with its listings passing the gate, and the folders made below its root.
    void startWith(const std::vector<std::string>& folders) {
        test::NerimTestServerConfig config;
        // The hook captures its own shared pointer to the gate, so the gate lives as long as the
        // server may call it. It returns an empty optional and so supplies no reply of its own; it
        // just delays listings while the gate is closed.
        config.replyOverride = [gate = gate_](const v1::Request& request) {
            gate->pass(request);
            return std::optional<v1::Response>();
        };
        startHost(std::move(config));
        for (const auto& folder : folders) {
            // Missing parents are made too, so "a/b/c" alone yields a, a/b and a/b/c.
            std::filesystem::create_directories(served(folder));
        }
    }

    NerimRemoteDirectoryPicker& openPicker() {
        // The parent window must be on screen before the window-modal sheet is opened over it.
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        picker_ = std::make_unique<NerimRemoteDirectoryPicker>(
            NerimRemoteDirectoryPickerContext{*workspaceExecutor, *localization, *symbols_},
            workspace,
            [this](std::string path, std::string name) {
                // Appends rather than overwrites, so a second, unwanted report would show up in
                // the size of picked_.
                picked_.emplace_back(std::move(path), std::move(name));
            },
            window_.get());
        // Unlike exec(), open() returns at once, which leaves the test free to drive the dialog.
        picker_->open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(picker_.get()));
        return *picker_;
    }

    static QStringList rows(const NerimRemoteDirectoryPicker& picker) {
        QStringList names;
        for (int row = 0; row < picker.folderList()->count(); ++row) {
            names << picker.folderList()->item(row)->text();
        }
        return names;
    }
    // Waits until the shown folder's listing ended with these rows.
    static bool listed(const NerimRemoteDirectoryPicker& picker, const QStringList& names) {
        const bool done =
            waitFor([&] { return !picker.model()->loading() && rows(picker) == names; });
        if (!done) {
            ADD_FAILURE() << "rows " << rows(picker).join(",").toStdString() << " loading "
                          << picker.model()->loading() << " error "
                          << picker.model()->errorMessage().value_or("none");
        }
        return done;
    }
    static void tapRow(NerimRemoteDirectoryPicker& picker, const QString& name) {
        auto* list = picker.folderList();
        const auto found = list->findItems(name, Qt::MatchExactly);
        // A failed assertion leaves just this helper, not the calling test; the caller's next
        // listed then fails because the folder was not opened.
        ASSERT_EQ(found.size(), 1) << name.toStdString();
        // The click goes to the viewport because visualItemRect gives its rectangle in viewport
        // coordinates.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(found.front()).center());
    }
    // Gives the first button from the start of the trail with this exact title, or null if there
    // is none. Callers click the result unchecked, so the title must be in the current trail.
    static QPushButton* crumb(const NerimRemoteDirectoryPicker& picker, const QString& title) {
        for (auto* button : picker.breadcrumbButtons()) {
            if (button->text() == title) {
                return button;
            }
        }
        return nullptr;
    }

    std::shared_ptr<ListingGate> gate_ = std::make_shared<ListingGate>();
    std::unique_ptr<NerimRemoteDirectoryPicker> picker_;
    std::vector<Picked> picked_;
};

TEST_F(FolderPicker, StartsAtHomeAndConfirmingThereGivesDotAndTilde) {
    startWith({"a", "b"});
    auto& picker = openPicker();
    EXPECT_EQ(picker.windowTitle().toStdString(), text("打开远程文件夹"));
    EXPECT_GE(picker.width(), 560);
    EXPECT_GE(picker.height(), 440);
    EXPECT_TRUE(picker.isModal());
    // "proj" is in the served root without startWith naming it, so root listings in these tests
    // include it.
    ASSERT_TRUE(listed(picker, {"a", "b", "proj"}));
    EXPECT_EQ(picker.breadcrumbTrail(), QString("~"));
    EXPECT_FALSE(picker.upButton()->isEnabled());
    EXPECT_EQ(picker.shownFolderArea(), picker.folderList());
    EXPECT_EQ(picker.confirmButton()->text().toStdString(), text("打开此文件夹"));
    EXPECT_EQ(picker.cancelButton()->text().toStdString(), text("取消"));
    keepShots(picker, "picker-home");

    picker.confirmButton()->click();
    // The starting folder is reported as path "." under the name "~", not as an empty path.
    EXPECT_EQ(picked_, (std::vector<Picked>{{".", "~"}}));
    // Closing is the presenter's part.
    EXPECT_TRUE(picker.isVisible());
    picker.cancelButton()->click();
    EXPECT_FALSE(picker.isVisible());
    EXPECT_EQ(picker.result(), QDialog::Rejected);
    // Still one entry: cancelling reports nothing to the callback.
    EXPECT_EQ(picked_.size(), 1u);
}

TEST_F(FolderPicker, WalksDownThroughRowsAndBackThroughTheTrail) {
    // "notes.d" is a folder with a file-like name, so it must appear while readme.txt beside it
    // must not: rows depend on the entry's type, not on a dot in its name.
    startWith({"a/b/c", "a/b/notes.d", "a/x"});
    writeFile(served("a/b/readme.txt"), "text");
    auto& picker = openPicker();
    ASSERT_TRUE(listed(picker, {"a", "proj"}));
    tapRow(picker, "a");
    ASSERT_TRUE(listed(picker, {"b", "x"}));
    EXPECT_EQ(picker.breadcrumbTrail(), QString("~ › a"));
    EXPECT_TRUE(picker.upButton()->isEnabled());
    tapRow(picker, "b");
    ASSERT_TRUE(listed(picker, {"c", "notes.d"})); // the file is left out
    EXPECT_EQ(picker.breadcrumbTrail(), QString("~ › a › b"));
    keepShots(picker, "picker-deep");

    crumb(picker, "a")->click();
    ASSERT_TRUE(listed(picker, {"b", "x"}));
    EXPECT_EQ(picker.breadcrumbTrail(), QString("~ › a"));
    crumb(picker, "~")->click();
    ASSERT_TRUE(listed(picker, {"a", "proj"}));
    EXPECT_EQ(picker.breadcrumbTrail(), QString("~"));
    EXPECT_FALSE(picker.upButton()->isEnabled());

    tapRow(picker, "a");
    ASSERT_TRUE(listed(picker, {"b", "x"}));
    picker.confirmButton()->click();
    // A folder directly below the start has equal path and name, here "a" and "a"; the path is
    // relative, with no leading "./" or "~".
    EXPECT_EQ(picked_, (std::vector<Picked>{{"a", "a"}}));
    // Confirming left the picker open on a, so Up can still lead from there to the start.
    picker.upButton()->click();
    ASSERT_TRUE(listed(picker, {"a", "proj"}));
    EXPECT_EQ(picker.breadcrumbTrail(), QString("~"));
}

TEST_F(FolderPicker, KeyboardOpensGoesUpConfirmsAndCancels) {
    startWith({"a/b", "z"});
    auto& picker = openPicker();
    ASSERT_TRUE(listed(picker, {"a", "proj", "z"}));
    auto* list = picker.folderList();
    // The list has the keys, its first row current (not selected) after each listing.
    EXPECT_EQ(picker.focusWidget(), list)
        << (picker.focusWidget() ? picker.focusWidget()->metaObject()->className() : "none");
    ASSERT_EQ(list->currentRow(), 0);
    // Down moves to row 1 and Up back to row 0, so the Return below opens "a" and arrow keys are
    // shown to work on the list.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Up);
    ASSERT_EQ(list->currentRow(), 0);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(listed(picker, {"b"}));
    EXPECT_EQ(picker.breadcrumbTrail(), QString("~ › a"));
    EXPECT_TRUE(picked_.empty()); // Enter on a folder opens it, nothing more

    QTest::keyClick(list, Qt::Key_Return); // the new listing's first row is current
    ASSERT_TRUE(waitFor([&] { return picker.breadcrumbTrail() == "~ › a › b"; }));
    ASSERT_TRUE(listed(picker, {}));
    // Sent to the dialog rather than the list, as is Alt+Up below. Backspace leads from a/b to a,
    // then Alt+Up from a to the start.
    QTest::keyClick(&picker, Qt::Key_Backspace);
    ASSERT_TRUE(listed(picker, {"b"}));
    QTest::keyClick(&picker, Qt::Key_Up, Qt::AltModifier);
    ASSERT_TRUE(listed(picker, {"a", "proj", "z"}));
    EXPECT_EQ(picker.breadcrumbTrail(), QString("~"));

    QTest::keyClick(list, Qt::Key_Return, Qt::ControlModifier);
    // With Control held, Return confirms the shown folder instead of opening a row: the result is
    // the start folder, not "a".
    EXPECT_EQ(picked_, (std::vector<Picked>{{".", "~"}}));
    QTest::keyClick(&picker, Qt::Key_Escape);
    EXPECT_FALSE(picker.isVisible());
    EXPECT_EQ(picked_.size(), 1u);
}

TEST_F(FolderPicker, ReadingShowsOnlyWhileNoFoldersAreHeldAndFilesAloneLeaveItEmpty) {
    startWith({"a", "a/b", "files"});
    writeFile(served("files/one.txt"), "1");
    // Closed after the server has started but before the picker opens, so the picker's first
    // listing is the one held.
    gate_->close();
    const auto first = requestsOf(C::kFileList);
    auto& picker = openPicker();
    // Waiting for the count to pass the earlier value proves that the listing was requested and is
    // now held, so the reading state can't vanish during the checks.
    ASSERT_TRUE(waitFor([&] { return requestsOf(C::kFileList) > first; }));
    EXPECT_EQ(picker.shownFolderArea(), picker.readingIndicator());
    EXPECT_EQ(picker.readingIndicator()->findChild<QLabel*>("readingLabel")->text().toStdString(),
              text("正在读取目录…"));
    keepShots(picker, "picker-reading");
    gate_->open();
    ASSERT_TRUE(listed(picker, {"a", "files", "proj"}));

    // The earlier rows stay while the next folder is read.
    gate_->close();
    const auto before = requestsOf(C::kFileList);
    tapRow(picker, "files");
    ASSERT_TRUE(waitFor([&] { return requestsOf(C::kFileList) > before; }));
    EXPECT_TRUE(picker.model()->loading());
    EXPECT_EQ(picker.shownFolderArea(), picker.folderList());
    EXPECT_EQ(rows(picker), (QStringList{"a", "files", "proj"}));
    gate_->open();
    // The folder holds just one.txt, which is not a folder, so the finished listing has zero rows
    // and the empty state replaces the list.
    ASSERT_TRUE(listed(picker, {}));
    EXPECT_EQ(picker.shownFolderArea(), picker.emptyState());
    EXPECT_EQ(picker.emptyState()->findChild<QLabel*>("emptyTitle")->text().toStdString(),
              text("没有子文件夹"));
    keepShots(picker, "picker-empty");
}

TEST_F(FolderPicker, AFailedListingKeepsTheEarlierRowsUnderTheAlert) {
    startWith({"a", "gone"});
    auto& picker = openPicker();
    ASSERT_TRUE(listed(picker, {"a", "gone", "proj"}));
    // Removed after the root was listed, so its row is still there to click but reading it fails
    // on the server.
    std::filesystem::remove_all(served("gone"));
    tapRow(picker, "gone");
    ASSERT_TRUE(waitFor([&] { return picker.errorAlert() != nullptr; }));
    auto* alert = picker.errorAlert();
    EXPECT_EQ(alert->text().toStdString(), text("无法读取目录"));
    EXPECT_FALSE(alert->informativeText().isEmpty());
    EXPECT_EQ(alert->informativeText().toStdString(), *picker.model()->errorMessage());
    // The trail has already moved to the folder that failed while the rows are still those of its
    // parent.
    EXPECT_EQ(picker.breadcrumbTrail(), QString("~ › gone"));
    EXPECT_EQ(rows(picker), (QStringList{"a", "gone", "proj"}));
    EXPECT_EQ(picker.shownFolderArea(), picker.folderList());
    keepShots(*alert, "picker-alert");

    auto buttons = alert->buttons();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons.front()->text().toStdString(), text("好"));
    buttons.front()->click();
    ASSERT_TRUE(waitFor([&] { return picker.errorAlert() == nullptr; }));
    EXPECT_EQ(picker.model()->errorMessage(), std::nullopt);

    // Escape dismisses the alert just as well and clears the text.
    std::filesystem::create_directories(served("gone"));
    crumb(picker, "~")->click();
    ASSERT_TRUE(listed(picker, {"a", "gone", "proj"}));
    std::filesystem::remove_all(served("gone"));
    tapRow(picker, "gone");
    ASSERT_TRUE(waitFor([&] { return picker.errorAlert() != nullptr; }));
    QTest::keyClick(picker.errorAlert(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return picker.errorAlert() == nullptr; }));
    EXPECT_EQ(picker.model()->errorMessage(), std::nullopt);
    // Escape was consumed by the alert; without an alert the same key closes the picker, as the
    // keyboard test shows.
    EXPECT_TRUE(picker.isVisible());
}

} // namespace
} // namespace nerim::testing
