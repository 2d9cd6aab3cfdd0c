// The files pane end to end: a real window over a real workspace connected to the Nerim test
// server over real QUIC; the server counts the list, Git, watch and file requests.
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>

#include <core/text/nerim_language_preferences.h>
#include <support/case_names.h>
#include <support/file_replacements.h>
#include <ui/files/views/nerim_file_preview_dialog.h>
#include <ui/files/views/nerim_remote_text_viewer.h>

#include "../../ui/files/views/src/nerim_files_banner.h"
#include "files_pane_fixture.h"

namespace nerim::testing {
namespace {

using nerim::test::FileReplacements;
using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls): prints cases by name

// Matches the shown text exactly, so callers pass the localized title. The result is null when
// nothing matches, and the callers here use it unchecked, so a wrong title crashes the test
// instead of failing it.
QPushButton* buttonTitled(QWidget& dialog, const std::string& title) {
    for (auto* button : dialog.findChildren<QPushButton*>()) {
        if (button->text().toStdString() == title) {
            return button;
        }
    }
    return nullptr;
}

class FilesPane : public FilesPaneFixture {
protected:
    // The listing of the project's root, loaded.
    const std::vector<NerimRemoteFile>& rootListing(NerimRemoteFilesView& pane) {
        // ASSERT_TRUE needs a function returning void, so a timeout is recorded here and the
        // lookup on the next line then throws.
        EXPECT_TRUE(waitFor([&] { return pane.model()->childrenByDirectory().contains("/proj"); }));
        return pane.model()->childrenByDirectory().at("/proj");
    }
    // Returns a copy, which stays valid when a later refresh replaces the listing. A missing name
    // records a failure and yields an empty entry, so the test runs on.
    NerimRemoteFile entryNamed(NerimRemoteFilesView& pane, const std::string& name) {
        for (const auto& entry : rootListing(pane)) {
            if (entry.name() == name) {
                return entry;
            }
        }
        ADD_FAILURE() << "no entry " << name;
        return {};
    }
};

// The server's request counts show how often the pane reloaded, and the generation of a cached
// text shows that it was marked. List requests are compared relatively, since a reload may send
// several, while Git status is counted exactly.
TEST_F(FilesPane, ReloadsOncePerConnectionAndMarksTheOpenTexts) {
    startHost();
    const auto path = openFile("a.txt");
    auto& pane = showPane();
    // The first connection's reload: the tree, the Git status, then the open texts marked.
    ASSERT_TRUE(waitFor([&] { return requestsOf(C::kGitStatus) == 1; }));
    // The Git request is counted before the texts are marked. Reading the generation without this
    // wait could record the value from before the mark, and the comparison after the reconnect
    // would then pass on the first reload's mark.
    ASSERT_TRUE(waitFor([&] {
        return !pane.connectReload().task() || pane.connectReload().task().isCancelled() ||
               cache_->state(path)->generation() > 0;
    }));
    EXPECT_FALSE(panePart<NerimFilesBanner>(pane, "connectionBanner").isVisible());
    const auto generation = cache_->state(path)->generation();
    const auto lists = requestsOf(C::kFileList);
    EXPECT_GE(lists, 1u);

    // Disconnecting leaves the pane and its listing in place, so the banner has to say that the
    // content is cached, give the workspace's status and offer to connect.
    ASSERT_EQ(onGui([this] { return workspace->disconnect(); }), "ok");
    ASSERT_TRUE(
        waitFor([&] { return panePart<NerimFilesBanner>(pane, "connectionBanner").isVisible(); }));
    EXPECT_EQ(panePart<NerimFilesBanner>(pane, "connectionBanner").heading().text().toStdString(),
              text("显示缓存内容"));
    EXPECT_EQ(panePart<NerimFilesBanner>(pane, "connectionBanner").text().text().toStdString(),
              title(workspace->status(), *localization));
    ASSERT_TRUE(panePart<NerimFilesBanner>(pane, "connectionBanner").button().isVisible());
    EXPECT_EQ(panePart<NerimFilesBanner>(pane, "connectionBanner").button().text().toStdString(),
              text("连接"));
    keepShots(*window_, "pane-disconnected");

    // The banner's button connects; the new connection reloads once.
    panePart<NerimFilesBanner>(pane, "connectionBanner").button().click();
    ASSERT_TRUE(
        waitFor([&] { return !panePart<NerimFilesBanner>(pane, "connectionBanner").isVisible(); }));
    ASSERT_TRUE(waitFor([&] { return requestsOf(C::kGitStatus) == 2; }));
    // The generation must pass the one noted before the disconnect, which shows that the new
    // connection marked the text again.
    ASSERT_TRUE(waitFor([&] { return cache_->state(path)->generation() > generation; }));
    EXPECT_GT(requestsOf(C::kFileList), lists);
    // Refresh as a barrier: a second reload of the same connection would have asked again.
    ASSERT_TRUE(waitFor([&] { return panePart<QToolButton>(pane, "refreshButton").isEnabled(); }));
    panePart<QToolButton>(pane, "refreshButton").click();
    ASSERT_TRUE(waitFor([&] { return requestsOf(C::kGitStatus) >= 3; }));
    settle();
    // One from the first connection, one from the second and one from the refresh make 3. A
    // doubled reload would make 4, and the settle before this gives a late one time to arrive.
    EXPECT_EQ(requestsOf(C::kGitStatus), 3u);
}

TEST_F(FilesPane, OpenFilesChangesRestartTheWatchAndGoingAwayCancelsEveryTask) {
    startHost();
    auto& pane = showPane();
    ASSERT_TRUE(waitFor([&] { return pane.openFileWatch().task().operator bool(); }));
    // No open files: the watch task runs and returns without a request.
    const auto first = pane.openFileWatch().task();
    // The handle is a copy, so it goes on reporting the first task after the pane has replaced it.
    // Either a cancellation or the reload's Git request shows that the connect work has got under
    // way.
    ASSERT_TRUE(waitFor([&] { return first.isCancelled() || requestsOf(C::kGitStatus) >= 1; }));

    openFile("a.txt");
    ASSERT_TRUE(waitFor([&] { return requestsOf(C::kWatchFiles) >= 1; }));
    EXPECT_TRUE(first.isCancelled());
    // Opening one file may lead to more than one watch request, so the next step compares with
    // this count instead of expecting a fixed number.
    const auto watches = requestsOf(C::kWatchFiles);
    openFile("b.txt");
    ASSERT_TRUE(waitFor([&] { return requestsOf(C::kWatchFiles) > watches; }));

    // Watches restart on a new order of the same files too.
    const auto before = pane.openFileWatch().task();
    // Closing and reopening moves the file to the end: a, b becomes b, then b, a. The set of files
    // is the same but the watch's key is not, so the task has to be replaced.
    workspace->closeOpenFile(projectID_, "/proj/a.txt");
    workspace->openRemoteFile(projectID_, "/proj/a.txt");
    settle();
    EXPECT_EQ(openPaths(), (std::vector<std::string>{"/proj/b.txt", "/proj/a.txt"}));
    EXPECT_TRUE(before.isCancelled());

    // Copies of the handles, taken while the pane exists. Once it is destroyed its members can no
    // longer be asked, but these still tell whether the tasks were cancelled.
    const std::vector<Task<void>> tasks{pane.openFileWatch().task(), pane.treeWatch().task(),
                                        pane.connectReload().task(),
                                        pane.currentDirectoryTask().task()};
    auto model = pane.model();
    // Puts a directory refresh in flight by hand, so that destroying the pane has both a task to
    // cancel and a queue to empty. The model is held separately and can be checked afterwards.
    model->queuedDirectoryRefreshes().insert("/proj");
    model->scheduleDirectoryRefresh(workspace);
    ASSERT_TRUE(model->hasDirectoryRefreshTask());
    pane_.reset();
    for (const auto& task : tasks) {
        EXPECT_TRUE(task.isCancelled());
    }
    EXPECT_FALSE(model->hasDirectoryRefreshTask());
    EXPECT_TRUE(model->queuedDirectoryRefreshes().empty());
}

// Covers the host type without file watching. Listings are keyed here by the served folder's full
// path, not by the "/proj" of the other tests.
TEST_F(FilesPane, AnSSHHostListsOverSFTPAndNeverWatches) {
    startSSHHost();
    openFile("a.txt");
    auto& pane = showPane();
    const auto root = served("proj").string();
    ASSERT_TRUE(waitFor([&] { return pane.model()->childrenByDirectory().contains(root); }));
    ASSERT_TRUE(pane.openFileWatch().task());
    // Both watches end at once on an SSH host, without being cancelled.
    ASSERT_TRUE(waitFor([&] {
        return pane.openFileWatch().task().isFinished() && pane.treeWatch().task().isFinished();
    }));
    // A finished task that was not cancelled ended by itself. A cancelled one would mean that the
    // pane had stopped or replaced it.
    EXPECT_FALSE(pane.openFileWatch().task().isCancelled());
    EXPECT_FALSE(panePart<NerimFilesBanner>(pane, "connectionBanner").isVisible());
}

TEST_F(FilesPane, EmptyNamesChangeNothingAndCancelledRenameKeepsItsText) {
    startHost();
    // Written before the pane is shown, so that the first listing already holds the entry the
    // rename needs.
    writeFile(served("proj/old.txt"), "x");
    auto& pane = showPane();
    const auto old = entryNamed(pane, "old.txt");

    panePart<QToolButton>(pane, "newFolderButton").click();
    ASSERT_NE(paneOpenDialog(pane), nullptr);
    // Confirming with an empty field closes the dialog like a cancel, with no error shown. The
    // request counts at the end prove that nothing was sent.
    buttonTitled(*paneOpenDialog(pane), text("创建"))->click();
    EXPECT_EQ(paneOpenDialog(pane), nullptr);

    pane.beginRename(old);
    auto* field = paneOpenDialog(pane)->findChild<QLineEdit*>();
    // The field starts with the current name, so it has to be cleared to reach the empty case.
    EXPECT_EQ(field->text().toStdString(), "old.txt");
    field->clear();
    buttonTitled(*paneOpenDialog(pane), text("保存"))->click();
    EXPECT_FALSE(pane.renameTarget().has_value());

    pane.beginRename(old);
    field = paneOpenDialog(pane)->findChild<QLineEdit*>();
    field->clear();
    QTest::keyClicks(field, "kept");
    // Cancelling drops the target, which is what marks a rename as open, but leaves the typed text
    // in the pane's state.
    buttonTitled(*paneOpenDialog(pane), text("取消"))->click();
    EXPECT_FALSE(pane.renameTarget().has_value());
    EXPECT_EQ(pane.renameName(), "kept");

    // A named folder as the barrier: the empty ones asked nothing before it.
    panePart<QToolButton>(pane, "newFolderButton").click();
    field = paneOpenDialog(pane)->findChild<QLineEdit*>();
    QTest::keyClicks(field, "made");
    EXPECT_EQ(pane.newFolderName(), "made");
    QTest::keyClick(field, Qt::Key_Return);
    // The name is cleared on confirming, before the server has answered, so the next dialog would
    // start empty.
    EXPECT_EQ(pane.newFolderName(), "");
    ASSERT_TRUE(waitFor([&] { return std::filesystem::is_directory(served("proj/made")); }));
    // Just the named folder was asked for: a request from the empty dialog would make this 2. The
    // rename count stays 0 through both the emptied and the cancelled rename.
    EXPECT_EQ(requestsOf(C::kMakeDirectory), 1u);
    EXPECT_EQ(requestsOf(C::kRenameFile), 0u);
    EXPECT_TRUE(std::filesystem::exists(served("proj/old.txt")));
}

TEST_F(FilesPane, DeleteConfirmationWarnsByKindAndReturnNeverDeletes) {
    startHost();
    // A file, a folder and a link to the file are made before the pane lists the project, so the
    // first listing contains all three.
    writeFile(served("proj/doomed.txt"), "x");
    std::filesystem::create_directories(served("proj/folder"));
    std::filesystem::create_symlink("doomed.txt", served("proj/link"));
    auto& pane = showPane();
    rootListing(pane);

    struct Case {
        const char* name;
        const char* message;
    };
    // The folder gets the warning that it must be empty, and the link and the file the one that
    // deletion cannot be undone. The plain file comes last because the real deletion below uses it
    // again.
    for (const Case c : {Case{"folder", "只能删除空文件夹。"}, Case{"link", "此操作无法撤销。"},
                         Case{"doomed.txt", "此操作无法撤销。"}}) {
        pane.beginDelete(entryNamed(pane, c.name));
        auto* box = qobject_cast<QMessageBox*>(paneOpenDialog(pane));
        ASSERT_NE(box, nullptr) << c.name;
        EXPECT_EQ(box->informativeText().toStdString(), text(c.message)) << c.name;
        EXPECT_EQ(box->text().toStdString(), localization->format("删除 %@？", {c.name}));
        // Cancel is the default button, and that is what makes the Return key below harmless: it
        // closes the box and clears the target.
        EXPECT_EQ(box->defaultButton()->text().toStdString(), text("取消")) << c.name;
        if (std::string(c.name) == "doomed.txt") {
            keepShots(*box, "pane-delete-confirmation");
        }
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_EQ(paneOpenDialog(pane), nullptr) << c.name;
        EXPECT_FALSE(pane.deleteTarget().has_value()) << c.name;
    }

    pane.beginDelete(entryNamed(pane, "doomed.txt"));
    buttonTitled(*paneOpenDialog(pane), text("删除"))->click();
    ASSERT_TRUE(waitFor([&] { return !std::filesystem::exists(served("proj/doomed.txt")); }));
    // A count of 1 after three confirmations dismissed with Return and one real deletion shows
    // that Return sent no request.
    EXPECT_EQ(requestsOf(C::kRemoveFile), 1u);
}

TEST_F(FilesPane, MarkupInANameOrAnErrorShowsAsText) {
    // A slash cannot be part of a file name, so the address is written without its slashes and no
    // closing tag follows. The opening tag alone is enough for Qt to take the text for rich text.
    const std::string link = "<a href=https:evil.example>CLICK ME";
    const std::string font = "<font size=7 color=red>big";
    startHost();
    writeFile(served("proj/" + link), "x");
    auto& pane = showPane();
    rootListing(pane);
    pane.beginDelete(entryNamed(pane, link));
    auto* box = qobject_cast<QMessageBox*>(paneOpenDialog(pane));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), localization->format("删除 %@？", {link}));
    // The labels are built by the message box itself, so they are found by their content. The
    // count must come to 1, because with no match the checks inside the loop would never run.
    int shown = 0;
    for (auto* label : box->findChildren<QLabel*>()) {
        if (label->text().contains(QString::fromStdString(link))) {
            ++shown;
            // A label left on automatic format would detect the tag and render it. Plain text has
            // to be set explicitly.
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_FALSE(label->openExternalLinks());
        }
    }
    EXPECT_EQ(shown, 1);
    keepShots(*box, "pane-delete-markup-name");
    QTest::keyClick(box, Qt::Key_Escape);

    pane.model()->setErrorMessage(font);
    ASSERT_TRUE(
        waitFor([&] { return panePart<NerimFilesBanner>(pane, "errorBanner").isVisible(); }));
    EXPECT_EQ(panePart<NerimFilesBanner>(pane, "errorBanner").text().text().toStdString(), font);
    // The label's text is returned as it was set even when it is drawn as markup, so the
    // comparison above proves little without this check of the format.
    EXPECT_EQ(panePart<NerimFilesBanner>(pane, "errorBanner").text().textFormat(), Qt::PlainText);
}

TEST_F(FilesPane, DroppedFilesUploadWhileTheStripShowsProgressAndTheToolbarWaits) {
    startHost();
    const auto local = knownHostsFile.parent_path() / "local";
    std::filesystem::create_directories(local);
    writeFile(local / "one.txt", patternBytes(300'000));
    writeFile(local / "two.txt", patternBytes(200'000, 3));
    auto& pane = showPane();
    rootListing(pane);

    // The strip and the buttons as they stood at one change of the transfer. Values are copied
    // because the widgets have moved on by the time the test checks them.
    struct Seen {
        std::string title;
        std::string counts;
        std::uint64_t total = 0;
        bool stripShown = false;
        bool upEnabled = false, refreshEnabled = false, newFolderEnabled = false,
             uploadEnabled = false;
    };
    std::vector<Seen> seen;
    // Sampling inside the change signal catches states that a waiting test would miss. The checks
    // below hold only if the pane has updated its widgets for the same change before this handler
    // runs.
    auto subscription = pane.model()->changes().transfer.connect([&] {
        const auto& transfer = pane.model()->transfer();
        // A change that leaves no transfer, as at the end of the upload, has nothing to record.
        if (!transfer) {
            return;
        }
        // Read with isHidden, which tells the strip's own state. isVisible would also depend on
        // its parents being shown.
        seen.push_back({panePart(pane, "transferStrip")
                            .findChild<QLabel*>("transferTitle")
                            ->toolTip()
                            .toStdString(),
                        panePart(pane, "transferStrip")
                            .findChild<QLabel*>("transferCounts")
                            ->text()
                            .toStdString(),
                        transfer->total, !panePart(pane, "transferStrip").isHidden(),
                        panePart<QToolButton>(pane, "upButton").isEnabled(),
                        panePart<QToolButton>(pane, "refreshButton").isEnabled(),
                        panePart<QToolButton>(pane, "newFolderButton").isEnabled(),
                        panePart<QPushButton>(pane, "uploadButton").isEnabled()});
        if (seen.size() == 3) {
            keepShots(*window_, "pane-uploading");
        }
    });

    QMimeData data;
    // Two local files and a web address in one drop. The address is no local file, and it must not
    // keep the drop from being accepted or the two files from being uploaded.
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString((local / "one.txt").string())),
                  QUrl::fromLocalFile(QString::fromStdString((local / "two.txt").string())),
                  QUrl(QStringLiteral("https://example.invalid/not-a-file"))});
    const QPointF middle(pane.width() / 2.0, pane.height() / 2.0);
    QDragEnterEvent enter(middle.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Events are delivered straight to the pane without a real drag, and sendEvent returns after
    // handling, so the accepted flag can be read on the next line.
    QApplication::sendEvent(&pane, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&pane, &drop);
    EXPECT_TRUE(drop.isAccepted());

    // Files on disk are not yet the end: the model clears its transfer afterwards, and the strip
    // and the buttons follow that.
    ASSERT_TRUE(waitFor([&] {
        return std::filesystem::exists(served("proj/one.txt")) &&
               std::filesystem::exists(served("proj/two.txt")) && !pane.model()->transfer();
    }));
    settle();
    EXPECT_TRUE(panePart(pane, "transferStrip").isHidden());
    EXPECT_TRUE(panePart<QPushButton>(pane, "uploadButton").isEnabled());
    // Without a snapshot the loop below would check nothing and pass.
    ASSERT_FALSE(seen.empty());
    bool sawOne = false, sawTwo = false;
    for (const auto& s : seen) {
        // The titles are compared as English literals, so this test depends on the interface
        // language being English.
        sawOne = sawOne || s.title == "Uploading one.txt";
        sawTwo = sawTwo || s.title == "Uploading two.txt";
        EXPECT_TRUE(s.stripShown);
        // Fails if even one of the four buttons was enabled at a snapshot, not just if all of them
        // were.
        EXPECT_FALSE(s.upEnabled || s.refreshEnabled || s.newFolderEnabled || s.uploadEnabled);
        // A total of 0 shows the preparing text. Once the total is known the counts read like "1.2
        // MB / 3.4 MB", recognised here by the separator.
        if (s.total == 0) {
            EXPECT_EQ(s.counts, text("准备中"));
        } else {
            EXPECT_NE(s.counts.find(" / "), std::string::npos) << s.counts;
        }
    }
    EXPECT_TRUE(sawOne);
    EXPECT_TRUE(sawTwo);
    EXPECT_EQ(fileContent(served("proj/one.txt")), patternBytes(300'000));
}

TEST_F(FilesPane, BreadcrumbsFollowTheCurrentFolderAndRefreshWaitsForLoading) {
    startHost();
    std::filesystem::create_directories(served("proj/a/b"));
    auto& pane = showPane();
    rootListing(pane);
    auto model = pane.model();
    // The project's root has no parent to go up to within the pane.
    EXPECT_FALSE(panePart<QToolButton>(pane, "upButton").isEnabled());

    // Despite the name, an entry is true when any of the three buttons was in the wrong state
    // during loading: refresh enabled, new folder disabled or upload disabled. Loading ends too
    // soon to look from outside, so the handler collects the states.
    std::vector<bool> refreshWhileLoading;
    auto subscription = model->changes().loading.connect([&] {
        if (model->loading()) {
            refreshWhileLoading.push_back(
                panePart<QToolButton>(pane, "refreshButton").isEnabled() ||
                !panePart<QToolButton>(pane, "newFolderButton").isEnabled() ||
                !panePart<QPushButton>(pane, "uploadButton").isEnabled());
        }
    });
    // Each call adds a location to the trail, so two calls on top of the root give the crumbs
    // proj, a and b.
    model->showDirectory("/proj/a", "a");
    model->showDirectory("/proj/a/b", "b");
    settle();
    auto crumbs = paneBreadcrumbButtons(pane);
    ASSERT_EQ(crumbs.size(), 3u);
    EXPECT_EQ(crumbs[0]->text(), QStringLiteral("proj"));
    EXPECT_EQ(crumbs[2]->text(), QStringLiteral("b"));
    // Just the current folder, the last crumb, is set in the heavier weight.
    EXPECT_EQ(crumbs[2]->font().weight(), QFont::DemiBold);
    EXPECT_EQ(crumbs[0]->font().weight(), QFont::Normal);
    EXPECT_EQ(
        panePart<QScrollArea>(pane, "breadcrumbArea").widget()->findChildren<QLabel*>().size(),
        2u); // chevrons
    EXPECT_EQ(panePart<QScrollArea>(pane, "breadcrumbArea").horizontalScrollBarPolicy(),
              Qt::ScrollBarAlwaysOff);
    ASSERT_TRUE(waitFor([&] { return model->childrenByDirectory().contains("/proj/a/b"); }));
    keepShots(*window_, "pane-breadcrumbs");

    // Clicking a crumb cuts the trail after it: of proj, a, b the first two remain and a becomes
    // current.
    crumbs[1]->click();
    settle();
    ASSERT_EQ(model->locations().size(), 2u);
    EXPECT_EQ(model->currentLocation().path, "/proj/a");
    EXPECT_TRUE(panePart<QToolButton>(pane, "upButton").isEnabled());
    // Going up drops the last location again, which leaves the root as the single crumb.
    panePart<QToolButton>(pane, "upButton").click();
    settle();
    EXPECT_EQ(paneBreadcrumbButtons(pane).size(), 1u);
    // Every listing ran with refresh disabled and the other buttons enabled.
    for (const bool wrong : refreshWhileLoading) {
        EXPECT_FALSE(wrong);
    }
}

// Deep in a project, at the default window size and with the narrowest sidebar, the trail
// shows the folder that uploads go to: its name in view (cut from its start only when it must
// be), its full path on hover; a dropped file lands there.
TEST_F(FilesPane, TheTrailNamesTheFolderThatReceivesAnUpload) {
    startHost();
    const std::string deep = "proj/src/components/widgets/navigation-breadcrumbs";
    std::filesystem::create_directories(served(deep));
    window_->resize(1220, 780);
    auto& pane = showPane();
    rootListing(pane);
    auto model = pane.model();
    std::string path = "/proj";
    // Descends one level per pass, from "/proj/src" down to the deepest folder, so the trail ends
    // up with five crumbs. No listing has to arrive for that.
    for (const auto* name : {"src", "components", "widgets", "navigation-breadcrumbs"}) {
        path += "/" + std::string(name);
        model->showDirectory(path, name);
    }
    const auto current = QStringLiteral("navigation-breadcrumbs");
    // 260 is the default sidebar width and 200 the narrowest, which leaves the trail the least
    // room.
    for (const int width : {260, 200}) {
        SCOPED_TRACE(width);
        panePart<QSplitter>(pane, "filesSplitter").setSizes({width, 1220 - width});
        // Resizing can post further layout events, which the first pass may leave pending. The
        // second pass takes those, so the positions below are final.
        settle();
        settle();
        auto* button = paneBreadcrumbButtons(pane).back();
        const auto& area = panePart<QScrollArea>(pane, "breadcrumbArea");
        // The button's rectangle in the viewport's coordinates, after scrolling. Being contained
        // means that the whole button is in view, not just a part of it.
        const QRect shown(button->mapTo(area.viewport(), QPoint(0, 0)), button->size());
        EXPECT_TRUE(area.viewport()->rect().contains(shown))
            << shown.x() << "+" << shown.width() << " in " << area.viewport()->width() << " bar "
            << area.horizontalScrollBar()->value() << "/" << area.horizontalScrollBar()->maximum()
            << " upload " << panePart<QPushButton>(pane, "uploadButton").text().toStdString() << " "
            << panePart<QPushButton>(pane, "uploadButton").width() << " sidebar "
            << panePart(pane, "filesSidebar").width();
        const auto text = button->text();
        // Either the full name or a shortened one: an ellipsis followed by the name's own ending,
        // with at least three characters kept. "…crumbs" passes, since "crumbs" ends the full
        // name. A name cut at its end would fail.
        EXPECT_TRUE(text == current || (text.startsWith(QChar(0x2026)) &&
                                        current.endsWith(text.mid(1)) && text.size() >= 4))
            << text.toStdString();
        EXPECT_EQ(area.toolTip().toStdString(), "/" + deep);
        EXPECT_EQ(button->toolTip().toStdString(), "/" + deep);
        keepShots(*window_, "pane-deep-trail-" + std::to_string(width));
    }

    const auto local = knownHostsFile.parent_path() / "local";
    std::filesystem::create_directories(local);
    writeFile(local / "dropped.txt", "d");
    // Calls the upload directly, without drag events. No destination is passed, so the pane has to
    // take the current folder.
    pane.dropFiles({local / "dropped.txt"});
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(served(deep + "/dropped.txt")); }));
    // Checked after the file has arrived in the deep folder, when a copy sent to the root instead
    // would have been noticed by the wait failing.
    EXPECT_FALSE(std::filesystem::exists(served("proj/dropped.txt")));
}

// The pane as a user meets it: a deep folder current, many files open, at the default window
// size and at the pane's smallest, in both languages (screenshots to look at).
TEST_F(FilesPane, DeepFolderAndManyTabsAtTheDefaultAndSmallestSizes) {
    startHost();
    const std::string deep = "proj/src/components/widgets/navigation-breadcrumbs";
    std::filesystem::create_directories(served(deep));
    for (int index = 0; index < 12; ++index) {
        writeFile(served(deep + "/part-" + std::to_string(index) + ".txt"), "x\n");
    }
    std::vector<std::string> paths;
    paths.reserve(12);
    for (int index = 0; index < 12; ++index) {
        // Opening selects the file, so the last of the twelve is the selected tab and the one that
        // must stay in view below.
        paths.push_back(openFile("module-" + std::to_string(index) + ".cpp", "int x;\n"));
    }
    NerimLanguagePreferences languages(*defaults, *localization);
    for (const auto language : {NerimAppLanguage::english, NerimAppLanguage::simplifiedChinese}) {
        // Set before the pane is built, so that its first layout already uses the texts of this
        // language, whose lengths differ.
        languages.setLanguage(language);
        const std::string suffix = language == NerimAppLanguage::english ? "en" : "zh";
        window_->resize(1220, 780);
        auto& pane = showPane();
        rootListing(pane);
        std::string parent = "/proj";
        for (const auto* name : {"src", "components", "widgets", "navigation-breadcrumbs"}) {
            const auto child = parent + "/" + name;
            // A reference to the model's own map, so the wait on the next line sees listings
            // arrive. A level is expanded only once its parent is listed, since the folder's entry
            // comes from there.
            const auto& listings = pane.model()->childrenByDirectory();
            ASSERT_TRUE(waitFor([&] { return listings.contains(parent); }));
            NerimRemoteFile folder;
            for (const auto& entry : listings.at(parent)) {
                // Keeps the entry whose path matches. Without a match the folder stays empty and
                // the assertion after the loop stops the test.
                folder = entry.path == child ? entry : folder;
            }
            ASSERT_EQ(folder.path, child);
            // The browser outlives the pane: the second pane finds the folders expanded.
            if (!pane.model()->expandedDirectories().contains(child)) {
                ASSERT_EQ(onGui([&] { return pane.model()->toggleDirectory(folder, workspace); }),
                          "ok");
            }
            parent = child;
        }
        pane.model()->showDirectory(parent, "navigation-breadcrumbs");
        // The viewer is created on demand, so it is looked up with the variant that may return
        // null and tested before its page is read. The screenshot needs both the text and the
        // listing to be there.
        ASSERT_TRUE(waitFor([&] {
            return findPanePart<NerimRemoteTextViewer>(pane, "textViewer") &&
                   findPanePart<NerimRemoteTextViewer>(pane, "textViewer")->page() ==
                       NerimRemoteTextViewer::Page::code &&
                   !pane.model()->loading();
        }));
        settle();
        settle();
        EXPECT_EQ(paneBreadcrumbButtons(pane).back()->toolTip().toStdString(), "/" + deep);
        keepShots(*window_, "pane-deep-default-" + suffix);
        // The narrowest the pane goes, at the height of the smallest window.
        window_->resize(pane.minimumSizeHint().width(), 620);
        settle();
        settle();
        // At the pane's minimum width the sidebar has shrunk to its lower bound.
        EXPECT_EQ(panePart(pane, "filesSidebar").width(), 200);
        // The visible part of the strip in the coordinates of its content, which are those of the
        // tabs' geometry. Scrolled by 300, it covers x from 300 to 300 plus the viewport's width.
        const QRect strip(
            QPoint(panePart<QScrollArea>(pane, "tabStrip").horizontalScrollBar()->value(), 0),
            panePart<QScrollArea>(pane, "tabStrip").viewport()->size());
        EXPECT_TRUE(strip.contains(paneTabFor(pane, paths.back())->geometry()));
        keepShots(*window_, "pane-deep-smallest-" + suffix);
        // Ends this language's pane, so the reference to it is dead from here on and the next pass
        // has to take a new one from showPane.
        pane_.reset();
    }
}

// One tab action and its outcome. File names are given without their folder, which the test adds,
// and an empty selectedAfter means that no file is selected any more.
struct TabCase {
    const char* name;
    std::vector<std::string> open;
    std::string selected;
    const char* action; // "close", "others", "right"
    std::string target;
    std::vector<std::string> tabsAfter;
    std::optional<std::string> selectedAfter;
};

// The base fixture takes no parameters, so the parameter interface is mixed in here instead of
// deriving from TestWithParam.
class TabRules : public FilesPane, public ::testing::WithParamInterface<TabCase> {};

TEST_P(TabRules, CloseAsTheTabActionsSay) {
    const auto& c = GetParam();
    startHost();
    for (const auto& name : c.open) {
        openFile(name);
    }
    // Opening the files has left the last one selected, so the case's own selection is set
    // afterwards and before the pane is shown.
    workspace->selectOpenFile(projectID_, "/proj/" + c.selected);
    auto& pane = showPane();
    const auto target = "/proj/" + c.target;
    auto* tab = paneTabFor(pane, target);
    ASSERT_NE(tab, nullptr);
    const std::string action = c.action;
    if (action == "close") {
        // Closing goes through the tab's own button, the other two actions through the tab's menu,
        // so both ways a user has are covered.
        tab->findChild<QToolButton*>("closeTab")->click();
    } else {
        auto menu = pane.tabMenu(target);
        const auto key = action == "others" ? "关闭其他" : "关闭右侧标签";
        for (auto* entry : menu->actions()) {
            // The entry is found by its localized text. If none matches, nothing is triggered and
            // the comparison of the open files fails.
            if (entry->text().toStdString() == text(key)) {
                entry->trigger();
            }
        }
    }
    settle();
    std::vector<std::string> expected;
    expected.reserve(c.tabsAfter.size());
    for (const auto& name : c.tabsAfter) {
        expected.push_back("/proj/" + name);
    }
    // The workspace's list is compared in order and the number of tab widgets separately, so a tab
    // left behind after its file was closed is noticed too.
    EXPECT_EQ(openPaths(), expected);
    EXPECT_EQ(paneTabs(pane).size(), expected.size());
    const auto selected =
        c.selectedAfter ? std::optional("/proj/" + *c.selectedAfter) : std::nullopt;
    EXPECT_EQ(project().selectedFilePath, selected);
    // The viewer and the placeholder exclude each other: without a selection the viewer must be
    // gone, not merely hidden.
    if (selected) {
        ASSERT_NE(findPanePart<NerimRemoteTextViewer>(pane, "textViewer"), nullptr);
        EXPECT_TRUE(panePart(pane, "noFileSelected").isHidden());
    } else {
        EXPECT_EQ(findPanePart<NerimRemoteTextViewer>(pane, "textViewer"), nullptr);
        EXPECT_FALSE(panePart(pane, "noFileSelected").isHidden());
    }
}

// Closing the selected tab selects its right neighbour, or the left one if it was last: of a, b,
// c, closing b gives c and closing c gives b. If closing to the right of b removes the selected d,
// the selection falls on b. A selection that survives stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, TabRules,
    ::testing::Values(
        TabCase{"SelectedMiddle", {"a", "b", "c"}, "b", "close", "b", {"a", "c"}, "c"},
        TabCase{"SelectedLast", {"a", "b", "c"}, "c", "close", "c", {"a", "b"}, "b"},
        TabCase{"OnlyTab", {"a"}, "a", "close", "a", {}, std::nullopt},
        TabCase{"Unselected", {"a", "b", "c"}, "a", "close", "c", {"a", "b"}, "a"},
        TabCase{
            "RightOfSelectionRemoved", {"a", "b", "c", "d"}, "d", "right", "b", {"a", "b"}, "b"},
        TabCase{"RightKeepsSelection", {"a", "b", "c", "d"}, "a", "right", "b", {"a", "b"}, "a"},
        TabCase{"OthersSelectsTheTab", {"a", "b", "c"}, "a", "others", "c", {"c"}, "c"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilesPane, TabMenuReloadsAnUnselectedTabAndClosingToTheRightEndsAtTheLast) {
    startHost();
    const auto a = openFile("a.txt", "first\n");
    const auto b = openFile("b.txt");
    auto& pane = showPane();
    ASSERT_TRUE(waitFor([&] { return cache_->state(b)->document().has_value(); }));
    keepShots(*window_, "pane-tabs");

    auto lastMenu = pane.tabMenu(b);
    const auto entries = lastMenu->actions();
    // The positions used below count the separator at index 1. Index 0 reloads, and index 4 closes
    // the tabs to the right, so it is disabled for b, the last tab, and enabled for a.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0]->text().toStdString(), text("重新加载"));
    EXPECT_TRUE(entries[1]->isSeparator());
    EXPECT_FALSE(entries[4]->isEnabled());
    EXPECT_TRUE(pane.tabMenu(a)->actions()[4]->isEnabled());

    const auto begins = requestsOf(C::kBeginDownload);
    // Changes the file on the server behind the cache. The tab would go on showing its first text
    // unless the reload fetches it again.
    writeFile(served("proj/a.txt"), "second\n");
    pane.tabMenu(a)->actions()[0]->trigger();
    // Checked without waiting: reloading an unselected tab also selects it, at once, before the
    // new text has arrived.
    EXPECT_EQ(project().selectedFilePath, std::optional(a));
    ASSERT_TRUE(waitFor([&] {
        // The document may be missing while the reload runs, so it is tested before its line is
        // read. Lines come without their newline.
        const auto& document = cache_->state(a)->document();
        return document && document->line(0) == "second";
    }));
    EXPECT_GT(requestsOf(C::kBeginDownload), begins);
}

TEST_F(FilesPane, SelectingAHiddenTabCentresItAndClearingDoesNotScroll) {
    startHost();
    std::vector<std::string> paths;
    paths.reserve(14);
    for (int index = 0; index < 14; ++index) {
        paths.push_back(openFile("a-rather-long-file-name-" + std::to_string(index) + ".txt"));
    }
    workspace->selectOpenFile(projectID_, paths.front());
    // Fourteen long names cannot fit this width, so the strip has to scroll. With the first tab
    // selected it starts at the left end.
    window_->resize(760, 420);
    auto& pane = showPane();
    auto* bar = panePart<QScrollArea>(pane, "tabStrip").horizontalScrollBar();
    ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0; }));
    EXPECT_EQ(bar->value(), 0);

    const auto centred = [&](const std::string& path) {
        auto* tab = paneTabFor(pane, path);
        // The scroll value that puts the tab's centre in the middle of the viewport, limited to
        // the bar's range. With a viewport of 400, a centre at 1000 needs 800, and a centre at 100
        // would need -100 and gets 0.
        const int wanted =
            std::clamp(tab->geometry().center().x() -
                           panePart<QScrollArea>(pane, "tabStrip").viewport()->width() / 2,
                       bar->minimum(), bar->maximum());
        return tab && bar->value() == wanted;
    };
    workspace->selectOpenFile(projectID_, paths[9]);
    // Requires a moved bar as well as the centred tab, so the wait cannot end on the starting
    // position.
    ASSERT_TRUE(waitFor([&] { return bar->value() > 0 && centred(paths[9]); }));
    keepShots(*window_, "pane-tabs-scrolled");

    const auto value = bar->value();
    // With no selection there is no tab to bring into view, so the strip has to stay where the
    // user last saw it.
    workspace->selectOpenFile(projectID_, std::nullopt);
    settle();
    EXPECT_EQ(bar->value(), value);
    EXPECT_FALSE(panePart(pane, "noFileSelected").isHidden());
}

// Tabs beyond the strip stay within reach: a pane shown with the last of many tabs selected
// shows that tab, and the wheel over the strip moves it sideways.
TEST_F(FilesPane, OverflowingTabsKeepTheSelectedOneInViewAndFollowTheWheel) {
    startHost();
    std::vector<std::string> paths;
    paths.reserve(14);
    for (int index = 0; index < 14; ++index) {
        paths.push_back(openFile("a-rather-long-file-name-" + std::to_string(index) + ".txt"));
    }
    // The starting point of the test: the selected tab lies at the far end, outside the first
    // screenful.
    ASSERT_EQ(project().selectedFilePath, paths.back());
    window_->resize(760, 420);
    auto& pane = showPane();
    auto* bar = panePart<QScrollArea>(pane, "tabStrip").horizontalScrollBar();
    // Tests the two top corners, so the tab has to be in view over its full width, while its
    // height does not matter.
    const auto inView = [&](const std::string& path) {
        auto* tab = paneTabFor(pane, path);
        const QRect shown(QPoint(bar->value(), 0),
                          panePart<QScrollArea>(pane, "tabStrip").viewport()->size());
        return tab && shown.contains(tab->geometry().topLeft()) &&
               shown.contains(tab->geometry().topRight());
    };
    ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0 && inView(paths.back()); }));

    auto* viewport = panePart<QScrollArea>(pane, "tabStrip").viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    // One notch is 120 in the vertical angle, upwards, and must move the strip to the left. The
    // limit of 200 notches ends the loop if the wheel has no effect, and the check after it then
    // fails.
    for (int notch = 0; notch < 200 && bar->value() > 0; ++notch) {
        QWheelEvent wheel(at, viewport->mapToGlobal(at), {}, {0, 120}, Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &wheel);
    }
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(inView(paths.front()));
}

TEST_F(FilesPane, DividerDragStoresTheWidthOnceItEndsAndHidingDropsTheMinimum) {
    startHost();
    auto& pane = showPane();
    settle();
    EXPECT_EQ(panePart(pane, "filesSidebar").width(), 260);
    EXPECT_EQ(panePart(pane, "detailColumn").minimumWidth(), 420);

    // Counts how often the defaults file is replaced, and is set up before the drag so that no
    // write escapes it. If watching failed, the counts of 0 below would mean nothing, hence the
    // assertion.
    FileReplacements writes(defaults->path());
    ASSERT_TRUE(writes.watching());
    // Handle 1 lies between the first and the second column. Qt keeps handle 0 hidden at the left
    // edge.
    auto* handle = panePart<QSplitter>(pane, "filesSplitter").handle(1);
    const QPoint start = handle->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, start, handle->mapToGlobal(start), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &press);
    // The divider follows the moves, so each new point is mapped from where the handle has got to
    // and the offsets build on each other. The resulting width is therefore read from the sidebar,
    // not expected to be 40 more.
    for (int step = 1; step <= 4; ++step) {
        const QPoint at = start + QPoint(10 * step, 0);
        QMouseEvent move(QEvent::MouseMove, at, handle->mapToGlobal(at), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
    }
    const int dragged = panePart(pane, "filesSidebar").width();
    EXPECT_GT(dragged, 260);
    // Nothing written while the divider moves.
    EXPECT_FALSE(defaults->value(NerimFilesPaneLayout::sidebarWidthKey).has_value());
    EXPECT_EQ(writes.count(), 0u);
    const QPoint end = start + QPoint(40, 0);
    QMouseEvent release(QEvent::MouseButtonRelease, end, handle->mapToGlobal(end), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &release);
    // Read right after the release, so the width has to be stored while that event is handled, not
    // later.
    EXPECT_EQ(defaults->value(NerimFilesPaneLayout::sidebarWidthKey),
              nlohmann::json(static_cast<double>(dragged)));
    EXPECT_EQ(writes.count(), 1u) << "the drag of four moves wrote the defaults file so often";

    // A drag whose release was not seen is stored once it rests.
    const QPoint again = handle->rect().center();
    QMouseEvent press2(QEvent::MouseButtonPress, again, handle->mapToGlobal(again), Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &press2);
    // Back to the left, so the new width is smaller than the stored one by more than the point
    // that a write needs.
    const QPoint further = again - QPoint(30, 0);
    QMouseEvent move2(QEvent::MouseMove, further, handle->mapToGlobal(further), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move2);
    const int rested = panePart(pane, "filesSidebar").width();
    EXPECT_LT(rested, dragged);
    // No release has been sent, so only a delayed store can write this width.
    ASSERT_TRUE(waitFor([&] {
        return defaults->value(NerimFilesPaneLayout::sidebarWidthKey) ==
               nlohmann::json(static_cast<double>(rested));
    }));
    EXPECT_EQ(writes.count(), 2u);
    // The late release measures the width that is already stored, a move of 0 points, which the
    // width rule refuses. Storing regardless would make a third write.
    QMouseEvent release2(QEvent::MouseButtonRelease, further, handle->mapToGlobal(further),
                         Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &release2);
    // Released where it rested: the stored width stands, nothing is written again.
    EXPECT_EQ(writes.count(), 2u);

    const auto toggle = panePart<QToolButton>(pane, "fileListToggle").toolTip().toStdString();
    EXPECT_EQ(toggle, text("隐藏文件列表"));
    QTest::mouseClick(&panePart<QToolButton>(pane, "fileListToggle"), Qt::LeftButton);
    EXPECT_TRUE(panePart(pane, "filesSidebar").isHidden());
    // The detail column gives up its minimum of 420 while the sidebar is hidden, so the pane can
    // become narrower, and takes it back when the sidebar returns.
    EXPECT_EQ(panePart(pane, "detailColumn").minimumWidth(), 0);
    EXPECT_EQ(panePart<QToolButton>(pane, "fileListToggle").toolTip().toStdString(),
              text("显示文件列表"));
    EXPECT_EQ(panePart<QToolButton>(pane, "fileListToggle").accessibleName().toStdString(),
              text("显示文件列表"));
    // The visibility is written with the click, so another pane reading the same defaults sees it.
    EXPECT_EQ(defaults->value(NerimFilesPaneLayout::sidebarVisibleKey), nlohmann::json(false));
    keepShots(*window_, "pane-sidebar-hidden");
    panePart<QToolButton>(pane, "fileListToggle").click();
    EXPECT_FALSE(panePart(pane, "filesSidebar").isHidden());
    EXPECT_EQ(panePart(pane, "detailColumn").minimumWidth(), 420);
}

TEST_F(FilesPane, PreviewShowsImagesAndOpensOtherFilesOnlyByTheButton) {
    startHost();
    auto& pane = showPane();
    settle();
    const auto folder = knownHostsFile.parent_path() / "previews";
    std::filesystem::create_directories(folder);
    QImage image(64, 40, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const auto png = folder / "picture.png";
    ASSERT_TRUE(image.save(QString::fromStdString(png.string())));
    // Data that does not load as an image, for the other branch of the dialog.
    writeFile(folder / "archive.bin", std::string(1500, '\x7f'));
    // U+202E turns the text after it right to left, so this name would be displayed as
    // "clipnib.jpg", as if it were a picture.
    writeFile(folder / "clip\u202Egpj.bin", "x");

    pane.model()->setPreviewURL(png);
    ASSERT_TRUE(waitFor([&] { return panePreviewDialog(pane) != nullptr; }));
    EXPECT_TRUE(panePreviewDialog(pane)->showsImage());
    // The picture appears in its own size, not scaled. An image needs no other application, so the
    // dialog has no open button for it.
    EXPECT_EQ(panePreviewDialog(pane)->imageLabel().pixmap().size(), QSize(64, 40));
    EXPECT_EQ(panePreviewDialog(pane)->openButton(), nullptr);
    keepShots(*panePreviewDialog(pane), "pane-preview-image");
    // Closing the dialog has to clear the model's preview path. The wait checks that way back,
    // from the dialog to the model.
    panePreviewDialog(pane)->reject();
    ASSERT_TRUE(waitFor([&] { return !pane.model()->previewURL(); }));
    EXPECT_EQ(panePreviewDialog(pane), nullptr);

    pane.model()->setPreviewURL(folder / "archive.bin");
    ASSERT_TRUE(waitFor([&] { return panePreviewDialog(pane) != nullptr; }));
    EXPECT_FALSE(panePreviewDialog(pane)->showsImage());
    ASSERT_NE(panePreviewDialog(pane)->openButton(), nullptr);
    EXPECT_EQ(panePreviewDialog(pane)->openButton()->text().toStdString(), text("用默认应用打开"));
    EXPECT_FALSE(panePreviewDialog(pane)->noHandlerNote()->isVisible());
    // A desktop without any opener (none on the search path): the click says so.
    const auto searchPath = qgetenv("PATH");
    const auto nowhere = knownHostsFile.parent_path() / "no-openers";
    std::filesystem::create_directories(nowhere);
    // The search path points at an empty folder for the length of one click, so looking up a
    // program to open the file finds none. It is restored right after, because the environment
    // belongs to the whole process and later tests share it.
    qputenv("PATH", QByteArray::fromStdString(nowhere.string()));
    QTest::mouseClick(panePreviewDialog(pane)->openButton(), Qt::LeftButton);
    qputenv("PATH", searchPath);
    EXPECT_TRUE(panePreviewDialog(pane)->noHandlerNote()->isVisible());
    EXPECT_EQ(panePreviewDialog(pane)->noHandlerNote()->text().toStdString(),
              text("没有可以打开此文件的应用。"));
    keepShots(*panePreviewDialog(pane), "pane-preview-file");
    QTest::keyClick(panePreviewDialog(pane), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !pane.model()->previewURL(); }));

    // A name with a direction control shows it, in the title and in the dialog.
    pane.model()->setPreviewURL(folder / "clip\u202Egpj.bin");
    ASSERT_TRUE(waitFor([&] { return panePreviewDialog(pane) != nullptr; }));
    // The control appears as the readable <U+202E>, and the name is enclosed in the isolating
    // marks U+2068 and U+2069, which keep its direction from affecting the text around it.
    EXPECT_EQ(panePreviewDialog(pane)->windowTitle().toStdString(),
              "\u2068clip<U+202E>gpj.bin\u2069");
    QTest::keyClick(panePreviewDialog(pane), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !pane.model()->previewURL(); }));
}

TEST_F(FilesPane, ErrorBannerShowsTheMessageUntilClosed) {
    startHost();
    auto& pane = showPane();
    // After the connect-time reload, whose listing clears an earlier message.
    ASSERT_TRUE(
        waitFor([&] { return requestsOf(C::kGitStatus) == 1 && !pane.model()->loading(); }));
    settle();
    // As the watch sends it: in the interface language.
    const auto notice = text(NerimHostWorkspace::watchInterruptedNotice);
    pane.model()->setErrorMessage(notice);
    ASSERT_TRUE(
        waitFor([&] { return panePart<NerimFilesBanner>(pane, "errorBanner").isVisible(); }));
    // The banner repeats the model's message unchanged, so whoever sets it has to translate it
    // first.
    EXPECT_EQ(panePart<NerimFilesBanner>(pane, "errorBanner").text().text().toStdString(), notice);
    // An error is no claim of cached content: the message stands alone.
    EXPECT_FALSE(panePart<NerimFilesBanner>(pane, "errorBanner").heading().isVisible());
    EXPECT_FALSE(panePart<NerimFilesBanner>(pane, "connectionBanner").isVisible());
    keepShots(*window_, "pane-error-banner");
    panePart<NerimFilesBanner>(pane, "errorBanner").button().click();
    // The button clears the message in the model at once, while the banner may take another turn
    // of the event loop to disappear.
    EXPECT_FALSE(pane.model()->errorMessage().has_value());
    ASSERT_TRUE(
        waitFor([&] { return !panePart<NerimFilesBanner>(pane, "errorBanner").isVisible(); }));
}

// What the pane shows: its pixels, and the text colours of every part, hidden ones too (the
// transfer strip's texts), one line per part.
struct PaneLook {
    QImage image;
    std::vector<std::string> colours;
};

PaneLook paneLook(QWidget& pane) {
    // Renders the pane with its children into an image, independently of what else is on the
    // screen.
    PaneLook look{pane.grab().toImage(), {}};
    // The order of the children is that of the widget tree, so two looks at the same pane can be
    // compared line by line. Class and object name show which part differs.
    for (const auto* part : pane.findChildren<QWidget*>()) {
        std::string line = std::string(part->metaObject()->className()) + " " +
                           part->objectName().toStdString() + ":";
        // The three roles that texts are drawn with, for labels, views and buttons. The colour is
        // written with its alpha, so a change in transparency counts too.
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
            line += " " + part->palette().color(role).name(QColor::HexArgb).toStdString();
        }
        look.colours.push_back(std::move(line));
    }
    return look;
}

// The pane fills its surfaces with the dark look's colours whatever palette hosts it, so its
// texts, dividers and controls are the dark look's too: the desktop's light palette changes
// nothing of it. Shown in a folder below the root, where no control is disabled: Qt tints a
// disabled icon from the application's palette, which the application keeps dark.
TEST_F(FilesPane, LooksTheSameUnderTheDesktopsLightPalette) {
    startHost();
    std::filesystem::create_directories(served("proj/src/lib"));
    // Together with the folder lib this makes two entries, the number the wait below looks for
    // before the first picture is taken.
    writeFile(served("proj/src/README.md"), "# src\n");
    auto& pane = showPane();
    rootListing(pane);
    pane.model()->showDirectory("/proj/src", "src");
    ASSERT_TRUE(waitFor([&] {
        const auto& listed = pane.model()->childrenByDirectory();
        const auto folder = listed.find("/proj/src");
        return folder != listed.end() && folder->second.size() == 2 && !pane.model()->loading();
    }));
    settle();
    // Shows that the pane really is below the root, the precondition for comparing the icons.
    ASSERT_TRUE(panePart<QToolButton>(pane, "upButton").isEnabled());
    const auto dark = paneLook(pane);
    // A copy of the current palette. It is put back before the checks, since a failed assertion
    // leaves the test early and would pass the light palette on to later tests.
    const auto application = QApplication::palette();
    QApplication::setPalette(QApplication::style()->standardPalette());
    settle();
    const auto light = paneLook(pane);
    QApplication::setPalette(application);
    EXPECT_EQ(light.colours, dark.colours);
    // Stops the test if the sizes differ, because the loops read both images with the coordinates
    // of the dark one.
    ASSERT_EQ(light.image.size(), dark.image.size());
    // Differences are summed up and checked once, which gives a single number instead of a failure
    // for each pixel.
    int differing = 0;
    for (int y = 0; y < dark.image.height(); ++y) {
        for (int x = 0; x < dark.image.width(); ++x) {
            differing += light.image.pixel(x, y) != dark.image.pixel(x, y) ? 1 : 0;
        }
    }
    EXPECT_EQ(differing, 0);
}

} // namespace
} // namespace nerim::testing
