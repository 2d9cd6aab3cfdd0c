// The files pane's tree and Git row in a real window against the Nerim test server (and an
// OpenSSH sshd for an SSH host): states, rows, their actions and menu, the scroll anchor and
// long folders.
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QToolButton>

#include <support/case_names.h>
#include <ui/files/views/remote_file_row_style.h>
#include <ui/shared/nerim_empty_state_page.h>
#include <ui/shared/nerim_widget_context.h>

#include "../../ui/files/views/src/nerim_elided_label.h"
#include "../../ui/files/views/src/nerim_git_status_content.h"
#include "tree_fixture.h"

namespace nerim::testing {
namespace {

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls): prints cases by name

// Whether the image has a pixel near `colour` inside `rect` (antialiased glyphs keep a few
// pixels at full ink).
bool inks(const QImage& image, const QRect& rect, const QColor& colour, int tolerance = 40) {
    // The rectangle is in logical pixels and the image in device pixels. At a ratio of 2, rows 10
    // to 11 become image rows 20 to 23. An empty rectangle has its bottom above its top, so
    // nothing is scanned and the answer is false.
    const auto scale = image.devicePixelRatio();
    for (int y = static_cast<int>(rect.top() * scale); y < (rect.bottom() + 1) * scale; ++y) {
        for (int x = static_cast<int>(rect.left() * scale); x < (rect.right() + 1) * scale; ++x) {
            // Parts of a row can lie outside the grabbed viewport; those pixels are skipped
            // instead of read.
            if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) {
                continue;
            }
            const QColor pixel = image.pixelColor(x, y);
            // The distance is the sum over the three channels: 13 off in each gives 39 and matches
            // at the default tolerance, 14 in each gives 42 and does not.
            if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                    std::abs(pixel.blue() - colour.blue()) <
                tolerance) {
                return true;
            }
        }
    }
    return false;
}

// Grabs the viewport, not the whole list, so the image has the same origin as the row rectangles
// and the delegate's geometry.
QImage grabList(NerimRemoteFilesView& pane) {
    auto& viewport = *panePart<NerimFileTreeList>(pane, "fileTree").list().viewport();
    viewport.repaint();
    return viewport.grab().toImage();
}

class FileTree : public FileTreeFixture {};

TEST_F(FileTree, ReadingIndicatorComesOnlyBeforeTheFirstListingThenTheEmptyState) {
    // The gate closes before the host starts, so the first listing is asked for but not answered,
    // and the indicator stays up long enough to inspect.
    gate_->close();
    startGatedHost();
    auto& pane = showPane();
    auto& list = tree(pane);
    ASSERT_TRUE(waitFor([&] { return requestsOf(C::kFileList) >= 1; }));
    settle();
    // States are compared by address: shownState() points at the one widget of the three that is
    // on show.
    ASSERT_EQ(list.shownState(), &list.loadingState());
    EXPECT_TRUE(list.loadingState().isVisible());
    EXPECT_FALSE(list.emptyState().isVisible());
    EXPECT_FALSE(list.list().isVisible());
    auto* label = list.loadingState().findChild<QLabel*>("treeLoadingLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), text("正在读取目录…"));
    keepShots(*window_, "tree-reading");

    gate_->open();
    ASSERT_TRUE(waitFor([&] { return list.shownState() == &list.emptyState(); }));
    EXPECT_EQ(list.emptyState().titleLabel().text().toStdString(), text("空文件夹"));
    EXPECT_EQ(list.emptyState().descriptionLabel().text().toStdString(),
              text("上传文件，或把文件管理器中的文件拖到这里。"));
    EXPECT_EQ(list.emptyUploadButton().text().toStdString(), text("上传文件"));
    EXPECT_TRUE(list.emptyUploadButton().isVisible());
    keepShots(*window_, "tree-empty");

    // A refresh of the listed root keeps what it shows while the listing is on its way.
    const auto lists = requestsOf(C::kFileList);
    gate_->close();
    panePart<QToolButton>(pane, "refreshButton").click();
    ASSERT_TRUE(waitFor([&] { return requestsOf(C::kFileList) > lists; }));
    ASSERT_TRUE(waitFor([&] { return pane.model()->loading(); }));
    settle();
    // The reply is still held back here, so a return to the reading indicator would be caught.
    EXPECT_EQ(list.shownState(), &list.emptyState());
    gate_->open();
    ASSERT_TRUE(waitFor([&] { return !pane.model()->loading(); }));
}

TEST_F(FileTree, EmptyStateButtonOpensTheImporter) {
    startHost();
    auto& pane = showPane();
    auto& list = tree(pane);
    ASSERT_TRUE(waitFor([&] { return list.shownState() == &list.emptyState(); }));
    list.emptyUploadButton().click();
    ASSERT_TRUE(waitFor([&] { return pane.findChild<QWidget*>("fileImporter") != nullptr; }));
    pane.findChild<QWidget*>("fileImporter")->close();
}

TEST_F(FileTree, RootWithOnlyALoadMoreRowShowsThatRow) {
    test::NerimTestServerConfig config;
    // A first page with no entries but a next page: the server's own folders never give one.
    config.replyOverride = [](const v1::Request& request) -> std::optional<v1::Response> {
        if (request.command_case() == v1::Request::kFileList &&
            request.file_list().path() == "/proj" && request.file_list().cursor().empty()) {
            v1::Response response;
            response.mutable_file_list()->set_next_cursor("a");
            return response;
        }
        return std::nullopt;
    };
    startHost(std::move(config));
    auto& pane = showPane();
    ASSERT_TRUE(waitForRow(pane, "/proj", Kind::loadMore));
    auto& list = tree(pane);
    EXPECT_EQ(list.shownState(), &list.list());
    // An empty page with a cursor must not count as an empty folder, or the user could never reach
    // the next page.
    EXPECT_EQ(list.rows().rowCount(), 1);
    const auto state = list.delegate().stateOf(row(pane, 0));
    // A load-more row starts 14 pixels further in than a file of the same depth, so at depth 0 its
    // leading is 14.
    EXPECT_EQ(list.delegate().geometry(row(pane, 0), rowRect(pane, 0), state).leading, 14);
    EXPECT_EQ(rowRect(pane, 0).height(), 22);
    keepShots(*window_, "tree-load-more-only");
}

struct IconCase {
    const char* name;
    const char* entry;
    const char* symbol;
};

TEST_F(FileTree, RowsShowTheirIconsIndentsAndDisclosure) {
    startHost();
    for (const auto* name : {"photo.JPG", "archive.tar.gz", "Makefile", "notes.txt", "clip.mov",
                             "song.flac", "paper.pdf", "main.rs", ".bashrc"}) {
        writeFile(served("proj/" + std::string(name)), "x");
    }
    std::filesystem::create_directories(served("proj/assets.zip"));
    // The target is relative to the link's own folder, so it means the sibling assets.zip wherever
    // the served root lies.
    std::filesystem::create_symlink("assets.zip", served("proj/linked"));
    std::filesystem::create_directories(served("proj/d/e"));
    writeFile(served("proj/d/e/deep.txt"), "x");
    // With deep.txt this makes 502 entries, more than one page of 500, so the folder ends in a
    // load-more row. "deep.txt" sorts before "f1000" and is therefore on the first page.
    for (int index = 0; index < 501; ++index) {
        writeFile(served("proj/d/e/f" + std::to_string(1000 + index)), "x");
    }
    auto& pane = showPane();
    ASSERT_TRUE(waitForRow(pane, "/proj/linked"));
    auto& list = tree(pane);
    EXPECT_EQ(list.shownState(), &list.list());

    const std::vector<IconCase> cases{
        {"image by upper-case extension", "/proj/photo.JPG", "photo"},
        {"last extension decides", "/proj/archive.tar.gz", "archivebox"},
        {"no extension", "/proj/Makefile", "doc"},
        {"plain text", "/proj/notes.txt", "doc"},
        {"film", "/proj/clip.mov", "film"},
        {"sound", "/proj/song.flac", "waveform"},
        {"pdf", "/proj/paper.pdf", "doc.richtext"},
        {"source", "/proj/main.rs", "doc.text"},
        {"hidden file has no extension", "/proj/.bashrc", "doc"},
        {"folder named like an archive", "/proj/assets.zip", "folder.fill"},
        {"link to a folder", "/proj/linked", "link"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // rowOf gives a negative number for a row that is not there, so the index is checked
        // before it is used.
        const auto index = rowOf(pane, entry.entry);
        ASSERT_GE(index, 0);
        EXPECT_EQ(remoteFileIconName(row(pane, index).file), entry.symbol);
    }
    // A link to a folder stays a link: no disclosure arrow, no accent.
    auto image = grabList(pane);
    const auto& delegate = list.delegate();
    // Asks the delegate for the geometry on every call, since a row's index changes once folders
    // above it expand.
    auto partsOf = [&](int index) {
        return delegate.geometry(row(pane, index), rowRect(pane, index),
                                 delegate.stateOf(row(pane, index)));
    };
    const auto folder = rowOf(pane, "/proj/assets.zip");
    const auto link = rowOf(pane, "/proj/linked");
    EXPECT_TRUE(inks(image, partsOf(folder).icon, NerimPalette::accent()));
    EXPECT_FALSE(inks(image, partsOf(link).icon, NerimPalette::accent()));
    EXPECT_TRUE(inks(image, partsOf(link).icon, nerimSecondaryColor(list.list().palette()), 60));
    // For an absence, a wider tolerance makes the check stricter: even a faint arrow would be
    // found.
    EXPECT_FALSE(
        inks(image, partsOf(link).disclosure, nerimSecondaryColor(list.list().palette()), 120));
    EXPECT_EQ(row(pane, link).file.kind, NerimRemoteFileKind::symbolicLink);

    // Depths 0 and 2, files and load-more rows.
    clickRow(pane, rowOf(pane, "/proj/d"));
    // The row of "e" exists only once the listing of "d" has arrived, so the folders have to be
    // opened one after the other.
    ASSERT_TRUE(waitForRow(pane, "/proj/d/e"));
    clickRow(pane, rowOf(pane, "/proj/d/e"));
    ASSERT_TRUE(waitForQuietTree(pane));
    ASSERT_TRUE(waitForRow(pane, "/proj/d/e", Kind::loadMore));
    const auto deep = rowOf(pane, "/proj/d/e/deep.txt");
    ASSERT_GE(deep, 0);
    EXPECT_EQ(row(pane, deep).depth, 2);
    // Each level adds 12 pixels, so depth 2 gives 24. The load-more row in the same folder adds
    // its own 14 and comes to 38.
    EXPECT_EQ(partsOf(rowOf(pane, "/proj/notes.txt")).leading, 0);
    EXPECT_EQ(partsOf(deep).leading, 24);
    EXPECT_EQ(partsOf(rowOf(pane, "/proj/d/e", Kind::loadMore)).leading, 38);
    // The icons of one depth stand in one column, folders and files alike.
    EXPECT_EQ(partsOf(rowOf(pane, "/proj/d")).icon.left(),
              partsOf(rowOf(pane, "/proj/notes.txt")).icon.left());
    EXPECT_EQ(partsOf(deep).icon.left() - partsOf(rowOf(pane, "/proj/notes.txt")).icon.left(), 24);
    // Other tests turn row numbers into scroll positions by multiplying by 22, which works only
    // while every row has this height.
    for (int index = 0; index < list.rows().rowCount(); ++index) {
        ASSERT_EQ(rowRect(pane, index).height(), 22) << index;
    }
    list.list().scrollTo(list.list().model()->index(0, 0), QAbstractItemView::PositionAtTop);
    settle(); // the scroll bar shows on the next turn
    keepShots(*window_, "tree-rows");
    auto& loadMore = list.list();
    loadMore.scrollTo(loadMore.model()->index(rowOf(pane, "/proj/d/e", Kind::loadMore), 0));
    keepShots(*window_, "tree-load-more");
}

// The project as an absolute path and as the folder picker gives it, relative to the start
// folder: the server's repository root must join with the rows' paths either way.
class GitLetters : public FileTreeFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(GitLetters, TakeTheirColoursOnTheRowsOfARealRepository) {
    // Has to be set before the host starts, so that the project is opened under the spelling being
    // tested.
    projectRoot_ = GetParam();
    startHost();
    // Builds row paths on the project root as it was given, so the same checks serve the absolute
    // and the relative form.
    const auto at = [this](const char* name) { return projectRoot_ + "/" + name; };
    std::filesystem::create_directories(served("proj/lib"));
    for (const auto* name : {"kept.txt", "edited.txt", "conflict.txt", "lib/a.c", "lib/b.c",
                             "lib/c.c", "lib/same.c"}) {
        writeFile(served("proj/" + std::string(name)), "one\n");
    }
    ASSERT_TRUE(git("init -q"));
    ASSERT_TRUE(git("add -A"));
    ASSERT_TRUE(git("commit -qm one"));
    // A conflict gives "U": the same line changed on two branches.
    ASSERT_TRUE(git("checkout -qb other"));
    writeFile(served("proj/conflict.txt"), "other\n");
    ASSERT_TRUE(git("commit -qam other"));
    ASSERT_TRUE(git("checkout -q main"));
    writeFile(served("proj/conflict.txt"), "main\n");
    ASSERT_TRUE(git("commit -qam main"));
    // The merge is meant to fail: that leaves conflict.txt unmerged in the index, the state that
    // gives "U".
    EXPECT_FALSE(git("merge other"));
    writeFile(served("proj/edited.txt"), "two\n");
    writeFile(served("proj/new.txt"), "new\n");
    // Three of the four files in lib change and same.c does not, so the folder's "3" is a count of
    // changes, not of files.
    for (const auto* name : {"lib/a.c", "lib/b.c", "lib/c.c"}) {
        writeFile(served("proj/" + std::string(name)), "two\n");
    }
    // An untracked folder is one entry, "fresh/", whatever it holds.
    std::filesystem::create_directories(served("proj/fresh"));
    writeFile(served("proj/fresh/one.txt"), "1\n");
    writeFile(served("proj/fresh/two.txt"), "2\n");

    auto& pane = showPane();
    ASSERT_TRUE(waitFor([&] { return pane.model()->gitStatus().has_value(); }));
    // Listing and Git status arrive separately and in no fixed order, so both are awaited before
    // the image is taken.
    ASSERT_TRUE(waitForRow(pane, at("new.txt")));
    settle();
    auto& list = tree(pane);
    const auto& delegate = list.delegate();
    auto image = grabList(pane);
    struct Marker {
        std::string path;
        const char* text;
        QColor colour;
    };
    const QColor red = remoteSystemRed();
    // A file shows its letter and a folder the number of changes inside it. The untracked folder
    // is a single entry of its own and so shows "?" instead of 2.
    const std::vector<Marker> markers{
        {at("edited.txt"), "M", NerimPalette::pending()}, {at("conflict.txt"), "U", red},
        {at("new.txt"), "?", NerimPalette::live()},       {at("lib"), "3", NerimPalette::pending()},
        {at("fresh"), "?", NerimPalette::live()},         {at("kept.txt"), "", {}},
    };
    for (const auto& marker : markers) {
        SCOPED_TRACE(marker.path);
        const auto index = rowOf(pane, marker.path);
        ASSERT_GE(index, 0);
        const auto state = delegate.stateOf(row(pane, index));
        EXPECT_EQ(NerimFileTreeDelegate::markerText(state).toStdString(), marker.text);
        const auto parts = delegate.geometry(row(pane, index), rowRect(pane, index), state);
        if (*marker.text) {
            EXPECT_TRUE(inks(image, parts.marker, marker.colour));
            // Markers end 6 pixels before the row's right edge whatever their text, so they line
            // up in one column.
            EXPECT_EQ(parts.marker.right(), rowRect(pane, index).right() - 6);
        } else {
            // A row without a marker reserves no space for one.
            EXPECT_TRUE(parts.marker.isEmpty());
        }
    }
    // Colours of the letters no folder here shows.
    EXPECT_EQ(remoteGitBadgeColor("A"), NerimPalette::live());
    EXPECT_EQ(remoteGitBadgeColor("D"), red);
    EXPECT_EQ(remoteGitBadgeColor("R"), NerimPalette::pending());
    keepShots(*window_, projectRoot_.starts_with('/') ? "tree-git" : "tree-git-relative");
}

// The parameter becomes part of the test's name, where a slash is not allowed, so each spelling is
// given a word.
INSTANTIATE_TEST_SUITE_P(ProjectRoots, GitLetters, ::testing::Values("/proj", "proj"),
                         [](const auto& info) {
                             return std::string(info.param).starts_with('/') ? "Absolute"
                                                                             : "Relative";
                         });

// A name holding a right-to-left override cannot pass for another: the row, the tab, the
// breadcrumb and the delete confirmation show the control and keep its reordering inside.
TEST_F(FileTree, NamesWithDirectionControlsShowThemIsolated) {
    startHost();
    const std::string override = "\u202E";
    // Spells the control out as visible text and puts the name between a first-strong isolate and
    // its closing mark. "dir", the control and "txt" become "dir<U+202E>txt" inside the isolate.
    // The name has to contain the control, otherwise replace would throw.
    const auto shown = [](const std::string& name) {
        auto text = name;
        text.replace(text.find("\u202E"), std::string("\u202E").size(), "<U+202E>");
        return "\u2068" + text + "\u2069";
    };
    // Drawn without protection, the part after the override runs backwards and the name reads as
    // "photoexe.jpg", although it ends in ".exe".
    const auto disguised = "photo" + override + "gpj.exe";
    const auto folderName = "dir" + override + "txt";
    std::filesystem::create_directories(served("proj/" + folderName));
    writeFile(served("proj/" + disguised), "x");
    const auto textFile = "notes" + override + "hs.txt";
    const auto opened = openFile(textFile);
    auto& pane = showPane();
    ASSERT_TRUE(waitForRow(pane, "/proj/" + disguised));
    settle();

    const auto index = rowOf(pane, "/proj/" + disguised);
    const auto& file = row(pane, index).file;
    const auto& name = tree(pane).delegate().nameText(file, tree(pane).list().font(), 400);
    EXPECT_EQ(name.text().toStdString(), shown(disguised));

    auto* tab = paneTabFor(pane, opened);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->findChild<QPushButton*>(QStringLiteral("selectTab"))->text().toStdString(),
              shown(textFile));

    panePart<QSplitter>(pane, "filesSplitter").setSizes({480, 420}); // room for the whole name
    pane.model()->showDirectory("/proj/" + folderName, folderName);
    settle();
    settle();
    // The last breadcrumb is the folder on show, so its label has to be the guarded name.
    EXPECT_EQ(paneBreadcrumbButtons(pane).back()->text().toStdString(), shown(folderName));

    pane.beginDelete(file);
    ASSERT_TRUE(waitFor([&] { return paneOpenDialog(pane) != nullptr; }));
    // Searched for instead of compared, because the title has other words around the name.
    EXPECT_NE(paneOpenDialog(pane)->windowTitle().toStdString().find(shown(disguised)),
              std::string::npos);
    keepShots(*window_, "tree-direction-controls");
    paneOpenDialog(pane)->reject();
}

TEST_F(FileTree, WithoutARepositoryNoRowShowsALetterOrCount) {
    startHost();
    std::filesystem::create_directories(served("proj/lib"));
    writeFile(served("proj/lib/a.c"), "x");
    writeFile(served("proj/a.txt"), "x");
    auto& pane = showPane();
    ASSERT_TRUE(waitForRow(pane, "/proj/a.txt"));
    // Without this wait the checks could pass simply because the status had not been asked for
    // yet.
    ASSERT_TRUE(waitFor([&] { return requestsOf(C::kGitStatus) >= 1; }));
    settle();
    EXPECT_FALSE(findPanePart(pane, "gitRow")->isVisible());
    for (int index = 0; index < tree(pane).rows().rowCount(); ++index) {
        const auto state = tree(pane).delegate().stateOf(row(pane, index));
        EXPECT_TRUE(NerimFileTreeDelegate::markerText(state).isEmpty());
    }
}

TEST_F(FileTree, AnSSHHostShowsItsTreeWithoutGitAndOpensTexts) {
    startSSHHost();
    // On the SSH host, rows carry the real absolute path below the SSH root, not the short "/proj"
    // of the test server.
    const auto root = (sshRoot_ / "proj").string();
    std::filesystem::create_directories(served("proj/lib"));
    writeFile(served("proj/lib/a.c"), "int a;\n");
    writeFile(served("proj/readme.md"), "# r\n");
    auto& pane = showPane();
    ASSERT_TRUE(waitForRow(pane, root + "/readme.md"));
    EXPECT_FALSE(findPanePart(pane, "gitRow")->isVisible());
    clickRow(pane, rowOf(pane, root + "/lib"));
    ASSERT_TRUE(waitForRow(pane, root + "/lib/a.c"));
    EXPECT_EQ(row(pane, rowOf(pane, root + "/lib/a.c")).depth, 1);
    for (int index = 0; index < tree(pane).rows().rowCount(); ++index) {
        EXPECT_TRUE(
            NerimFileTreeDelegate::markerText(tree(pane).delegate().stateOf(row(pane, index)))
                .isEmpty());
    }
    // The open file is checked right after the click with no wait between, so opening a text has
    // to take effect synchronously.
    clickRow(pane, rowOf(pane, root + "/readme.md"));
    EXPECT_EQ(openPaths(), std::vector<std::string>{root + "/readme.md"});
}

struct ActivationCase {
    const char* name;
    const char* entry;
    bool opensAsText;
};

class RowActivation : public FileTreeFixture,
                      public ::testing::WithParamInterface<ActivationCase> {};

// Links are opened by their own name, never followed: "src" points at a folder and still
// opens as a text.
TEST_P(RowActivation, ClickAndEnterOpenTextsAndPreviewTheRest) {
    const auto& param = GetParam();
    startHost();
    // The link names and their targets disagree on purpose: "clip.mov" points at a .bin file and
    // "src" at a folder. Only a decision based on the link's own name gives the expected results.
    writeFile(served("proj/target.md"), "# notes\n");
    writeFile(served("proj/movie.bin"), std::string(64, 'm'));
    std::filesystem::create_directories(served("proj/folder"));
    std::filesystem::create_symlink("target.md", served("proj/notes.md"));
    std::filesystem::create_symlink("movie.bin", served("proj/clip.mov"));
    std::filesystem::create_symlink("folder", served("proj/src"));
    auto& pane = showPane();
    const auto path = "/proj/" + std::string(param.entry);
    ASSERT_TRUE(waitForRow(pane, path));
    const auto downloads = requestsOf(C::kBeginDownload);
    for (const bool byKeyboard : {false, true}) {
        SCOPED_TRACE(byKeyboard ? "Enter" : "click");
        if (byKeyboard) {
            // Undoes what the click round did. A file still open or a preview still set would
            // satisfy the checks below even if Enter did nothing.
            workspace->closeOpenFile(projectID_, path);
            pane.model()->setPreviewURL(std::nullopt);
            settle();
            pressOnRow(pane, rowOf(pane, path), Qt::Key_Return);
        } else {
            clickRow(pane, rowOf(pane, path));
        }
        if (param.opensAsText) {
            // At once, before the event loop turns.
            ASSERT_EQ(openPaths(), std::vector<std::string>{path});
            EXPECT_EQ(project().selectedFilePath, path);
            // Opening as a text sends no download request of the kind a preview needs.
            EXPECT_EQ(requestsOf(C::kBeginDownload), downloads);
        } else {
            EXPECT_TRUE(openPaths().empty());
            // A preview has to be fetched first, so unlike a text it appears only after the event
            // loop has run.
            ASSERT_TRUE(waitFor([&] { return pane.model()->previewURL().has_value(); }));
            EXPECT_GT(requestsOf(C::kBeginDownload), downloads);
        }
    }
}

// The printed case name becomes the test's suffix, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Entries, RowActivation,
                         ::testing::Values(ActivationCase{"LinkNamedMarkdown", "notes.md", true},
                                           ActivationCase{"LinkNamedMovie", "clip.mov", false},
                                           ActivationCase{"LinkToAFolderNamedSrc", "src", true}),
                         ::testing::PrintToStringParamName());

TEST_F(FileTree, FolderMenuFollowsTheExpansionAndKeyboardOpensIt) {
    startHost();
    std::filesystem::create_directories(served("proj/lib"));
    writeFile(served("proj/lib/a.c"), "x");
    auto& pane = showPane();
    ASSERT_TRUE(waitForRow(pane, "/proj/lib"));
    auto& list = tree(pane);
    // A copy, not a reference, so it stays valid while expanding and collapsing change the rows.
    const auto folder = row(pane, rowOf(pane, "/proj/lib")).file;

    // A menu reflects the expansion at the moment it is built, so a new one is requested after
    // each change. In the expected texts "-" stands for a separator.
    auto menu = list.fileMenu(folder);
    EXPECT_EQ(menuTexts(*menu),
              (std::vector<std::string>{text("展开"), text("重命名"), "-", text("删除")}));
    menu->actions().front()->trigger();
    ASSERT_TRUE(waitForRow(pane, "/proj/lib/a.c"));
    // Expansion is recorded in the model as well as being visible in the rows.
    EXPECT_TRUE(pane.model()->expandedDirectories().contains("/proj/lib"));
    menu = list.fileMenu(folder);
    EXPECT_EQ(menuTexts(*menu).front(), text("折叠"));

    // Shift+F10 and the Menu key open the same menu on the current row; Enter toggles it.
    for (const auto key : {Qt::Key_F10, Qt::Key_Menu}) {
        pressOnRow(pane, rowOf(pane, "/proj/lib"), key,
                   key == Qt::Key_F10 ? Qt::ShiftModifier : Qt::NoModifier);
        ASSERT_NE(list.openMenu(), nullptr);
        ASSERT_TRUE(waitFor([&] { return list.openMenu()->isVisible(); }));
        EXPECT_EQ(menuTexts(*list.openMenu()).front(), text("折叠"));
        list.openMenu()->close();
    }
    keepShots(*window_, "tree-expanded");
    // Enter on an expanded folder collapses it, seen here by its child's row going away.
    pressOnRow(pane, rowOf(pane, "/proj/lib"), Qt::Key_Enter);
    ASSERT_TRUE(waitFor([&] { return rowOf(pane, "/proj/lib/a.c") < 0; }));
    EXPECT_EQ(menuTexts(*list.fileMenu(folder)).front(), text("展开"));
}

TEST_F(FileTree, FileMenusOfferOpenOrPreviewAndOnlyNameTheTargets) {
    startHost();
    writeFile(served("proj/report.pdf"), "%PDF");
    writeFile(served("proj/notes.txt"), "x");
    auto& pane = showPane();
    ASSERT_TRUE(waitForRow(pane, "/proj/report.pdf"));
    ASSERT_TRUE(waitForRow(pane, "/proj/notes.txt"));
    auto& list = tree(pane);
    // Both files are copied out of their rows, since the menus are built again after dialogs have
    // opened and closed.
    const auto report = row(pane, rowOf(pane, "/proj/report.pdf")).file;
    const auto notes = row(pane, rowOf(pane, "/proj/notes.txt")).file;
    EXPECT_EQ(menuTexts(*list.fileMenu(notes)),
              (std::vector<std::string>{text("只读打开"), text("重命名"), "-", text("删除")}));
    auto menu = list.fileMenu(report);
    EXPECT_EQ(menuTexts(*menu),
              (std::vector<std::string>{text("预览"), text("重命名"), "-", text("删除")}));
    // The delete entry is marked by a property, so its style does not depend on its translated
    // text.
    EXPECT_TRUE(menu->actions().back()->property("destructive").toBool());

    // Entry 1 is rename. Triggering it only sets the target and fills in the current name; the
    // change itself is left to the dialog.
    menu->actions()[1]->trigger();
    ASSERT_TRUE(pane.renameTarget().has_value());
    EXPECT_EQ(pane.renameTarget()->path, "/proj/report.pdf");
    EXPECT_EQ(pane.renameName(), "report.pdf");
    ASSERT_NE(paneOpenDialog(pane), nullptr);
    // The rename dialog has to go first, otherwise the check for an open dialog after the delete
    // entry could find this one.
    paneOpenDialog(pane)->reject();
    settle();

    // Delete names the target and asks; nothing is removed until the pane's dialog says so.
    list.fileMenu(report)->actions().back()->trigger();
    ASSERT_TRUE(pane.deleteTarget().has_value());
    EXPECT_EQ(pane.deleteTarget()->path, "/proj/report.pdf");
    ASSERT_NE(paneOpenDialog(pane), nullptr);
    settle();
    // Both the server's request count and the file on disk are checked, before the dialog is
    // rejected and, for the count, again afterwards.
    EXPECT_EQ(requestsOf(C::kRemoveFile), 0u);
    EXPECT_TRUE(std::filesystem::exists(served("proj/report.pdf")));
    paneOpenDialog(pane)->reject();
    settle();
    EXPECT_EQ(requestsOf(C::kRemoveFile), 0u);

    // The menu's first entry is the click's action.
    list.fileMenu(notes)->actions().front()->trigger();
    EXPECT_EQ(openPaths(), std::vector<std::string>{"/proj/notes.txt"});
}

TEST_F(FileTree, LoadingLoadMoreRowIgnoresClicks) {
    startGatedHost();
    // 501 files make one full page, f1000 to f1499, and leave f1500 alone on the second.
    for (int index = 0; index < 501; ++index) {
        writeFile(served("proj/f" + std::to_string(1000 + index)), "x");
    }
    auto& pane = showPane();
    ASSERT_TRUE(waitForRow(pane, "/proj", Kind::loadMore));
    // Requests still under way would upset the exact count taken below.
    ASSERT_TRUE(waitForQuietTree(pane));
    auto& list = tree(pane);
    const auto lists = requestsOf(C::kFileList);
    // Holding back the reply keeps the row in its loading state while it is clicked again.
    gate_->close();
    clickRow(pane, rowOf(pane, "/proj", Kind::loadMore));
    ASSERT_TRUE(waitFor([&] { return pane.model()->loadingDirectories().contains("/proj"); }));
    ASSERT_TRUE(waitFor([&] { return requestsOf(C::kFileList) == lists + 1; }));
    // Looked up again, because the change to loading may have published the rows anew.
    const auto loadMore = rowOf(pane, "/proj", Kind::loadMore);
    EXPECT_TRUE(list.delegate().stateOf(row(pane, loadMore)).loading);
    // Mouse and keyboard are both tried, as either could start a second request for the same page.
    clickRow(pane, loadMore);
    pressOnRow(pane, loadMore, Qt::Key_Return);
    settle();
    keepShots(*window_, "tree-load-more-loading");
    gate_->open();
    ASSERT_TRUE(waitFor([&] { return rowOf(pane, "/proj/f1500") >= 0; }))
        << pane.model()->errorMessage().value_or("no error") << " rows "
        << tree(pane).rows().rowCount() << " listed "
        << pane.model()->childrenByDirectory().at("/proj").size();
    ASSERT_TRUE(waitFor([&] { return pane.model()->loadingDirectories().empty(); }));
    settle();
    // One page was asked for, not two.
    EXPECT_EQ(requestsOf(C::kFileList), lists + 1);
    // The second page is the last one, so the load-more row has to disappear with it.
    EXPECT_LT(rowOf(pane, "/proj", Kind::loadMore), 0);
}

TEST_F(FileTree, SwitchingProjectsAndBackKeepsTheTopRow) {
    startHost();
    for (int index = 0; index < 200; ++index) {
        writeFile(served("proj/f" + std::to_string(1000 + index)), "x");
    }
    std::filesystem::create_directories(served("other"));
    writeFile(served("other/o.txt"), "x");
    auto& pane = showPane();
    ASSERT_TRUE(waitForRow(pane, "/proj/f1199"));
    auto& list = tree(pane).list();
    // This is 1765 pixels: 80 whole rows of 22 and 5 pixels of the next, so row 80 is on top and
    // partly cut off.
    list.verticalScrollBar()->setValue(80 * 22 + 5);
    settle();
    const auto top = topRow(pane);
    ASSERT_EQ(top, 80);
    const auto anchor = row(pane, top).id();
    // The model, not the view, remembers the top row, which is how the position outlives the
    // change of pane.
    ASSERT_TRUE(pane.model()->treeTopItem().has_value());
    EXPECT_EQ(*pane.model()->treeTopItem(), anchor);

    // Another project's pane in its place, then this project's again.
    const auto mine = projectID_;
    // showPane() shows the project named by projectID_, so changing that value and calling it
    // again is what switches projects.
    projectID_ = workspace->openRemoteProject("/other", "other");
    auto& other = showPane();
    ASSERT_TRUE(waitForRow(other, "/other/o.txt"));
    EXPECT_NE(other.model(), nullptr);
    projectID_ = mine;
    auto& again = showPane();
    // All 200 rows have to be back before the old position can be compared.
    ASSERT_TRUE(waitForRow(again, "/proj/f1199"));
    settle();
    // The row's identity is compared, not the scroll value, so the 5 pixels of offset are not part
    // of the promise.
    EXPECT_EQ(row(again, topRow(again)).id(), anchor);
    EXPECT_EQ(*again.model()->treeTopItem(), anchor);
}

TEST_F(FileTree, FortyPagesKeepTheTopRowAndTheScrollPosition) {
    startHost();
    const auto folder = served("proj");
    // 20,000 files are 40 pages of 500. Starting at 100000 gives every name six digits, so order
    // by name and order by number agree.
    for (int index = 0; index < 20'000; ++index) {
        writeFile(folder / ("f" + std::to_string(100'000 + index)), "");
    }
    auto& pane = showPane();
    ASSERT_TRUE(waitForRow(pane, "/proj", Kind::loadMore));
    ASSERT_TRUE(waitForQuietTree(pane));
    auto& list = tree(pane).list();
    // The spies start after the first page, so they count only what the other 39 pages cause.
    QSignalSpy resets(list.model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(list.model(), &QAbstractItemModel::rowsInserted);
    // Row 120 lies within the first 500, so each later page is added below the visible part and
    // has no reason to move it.
    list.verticalScrollBar()->setValue(120 * 22);
    settle();
    const auto anchor = row(pane, topRow(pane)).id();
    const auto position = list.verticalScrollBar()->value();
    for (int page = 1; page < 40; ++page) {
        SCOPED_TRACE(page);
        const auto loadMore = rowOf(pane, "/proj", Kind::loadMore);
        // With that many files listed, at indexes 0 to page * 500 - 1, the load-more row comes
        // directly after them.
        ASSERT_EQ(loadMore, page * 500);
        // Activated by index, as the row is far below the visible part and the view must not
        // scroll to reach it.
        tree(pane).activate(loadMore);
        ASSERT_TRUE(waitFor(
            [&] {
                // Before the page arrives there are page * 500 + 1 rows, counting the load-more
                // row. More rows mean it has arrived; the last page may also be recognised by that
                // row being gone.
                return tree(pane).rows().rowCount() > page * 500 + 1 ||
                       rowOf(pane, "/proj", Kind::loadMore) < 0;
            },
            60000));
        ASSERT_TRUE(waitFor([&] { return pane.model()->loadingDirectories().empty(); }, 60000));
        settle();
        EXPECT_EQ(row(pane, topRow(pane)).id(), anchor);
        EXPECT_EQ(list.verticalScrollBar()->value(), position);
    }
    EXPECT_EQ(tree(pane).rows().rowCount(), 20'000);
    // A reset would make the view drop its current row and scroll state, so pages have to come in
    // as insertions.
    EXPECT_EQ(resets.count(), 0);
    // At least one insertion for each of the 39 later pages; a page may be reported in more than
    // one run.
    EXPECT_GE(inserts.count(), 39);
    list.scrollToBottom();
    settle();
    keepShots(*window_, "tree-long");
}

struct GitRowCase {
    const char* name;
    bool detached;
    int ahead;
    int behind;
    int changes;
    // A detached head has no branch name, so that case states its own text.
    const char* summary; // empty: the branch
};

class GitRow : public FileTreeFixture, public ::testing::WithParamInterface<GitRowCase> {};

TEST_P(GitRow, ShowsTheBranchCountsAndChanges) {
    const auto& param = GetParam();
    startHost();
    // A clone of a repository: its upstream gives the ahead and behind counts.
    const auto origin = served("origin");
    std::filesystem::create_directories(origin);
    // Discards the output and is true only if the command exits with status 0.
    const auto run = [](const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    };
    // Identity and default branch are passed on the command line, so the result does not depend on
    // the Git settings of whoever runs the test.
    const std::string identity = "-c user.name=t -c user.email=t@t -c init.defaultBranch=main ";
    ASSERT_TRUE(run("git " + identity + "init -q '" + origin.string() + "'"));
    writeFile(origin / "base.txt", "base\n");
    ASSERT_TRUE(run("git -C '" + origin.string() + "' " + identity + "add -A"));
    ASSERT_TRUE(run("git -C '" + origin.string() + "' " + identity + "commit -qm base"));
    // git clone refuses a destination that exists and is not empty.
    std::filesystem::remove_all(served("proj"));
    ASSERT_TRUE(run("git " + identity + "clone -q '" + origin.string() + "' '" +
                    served("proj").string() + "'"));
    // These commits are made in the origin after the clone, so the clone lacks them and is behind
    // by that number.
    for (int commit = 0; commit < param.behind; ++commit) {
        writeFile(origin / "base.txt", "origin " + std::to_string(commit) + "\n");
        ASSERT_TRUE(run("git -C '" + origin.string() + "' " + identity + "commit -qam o"));
    }
    if (param.behind > 0) {
        // Git compares with its local record of the upstream branch, so without a fetch the behind
        // count would stay 0.
        ASSERT_TRUE(git("fetch -q"));
    }
    // Each commit adds a file of its own. base.txt stays untouched here, since only the origin
    // changes it.
    for (int commit = 0; commit < param.ahead; ++commit) {
        writeFile(served("proj/mine" + std::to_string(commit)), "x\n");
        ASSERT_TRUE(git("add -A"));
        ASSERT_TRUE(git("commit -qm mine"));
    }
    // Detaching comes after the commits, so it only takes HEAD off the branch. Without a branch
    // there is no upstream and no count to show.
    if (param.detached) {
        ASSERT_TRUE(git("checkout -q --detach"));
    }
    // Written last: the "add -A" above would otherwise commit these files, and they would count as
    // ahead instead of as changes.
    for (int change = 0; change < param.changes; ++change) {
        writeFile(served("proj/change" + std::to_string(change)), "x\n");
    }
    auto& pane = showPane();
    ASSERT_TRUE(waitFor([&] { return pane.model()->gitStatus().has_value(); }));
    settle();
    auto& content = panePart<NerimGitStatusContent>(pane, "gitStatusContent");
    ASSERT_TRUE(findPanePart(pane, "gitRow")->isVisible());
    EXPECT_EQ(content.symbolName(), "arrow.triangle.branch");
    EXPECT_EQ(content.summary().fullText().toStdString(),
              *param.summary ? std::string(param.summary) : std::string("main"));
    // Shown whole where there is room.
    EXPECT_EQ(content.summary().text(), content.summary().fullText())
        << content.summary().width() << " " << content.summary().maximumWidth() << " "
        << content.width();
    // A count of zero hides its part of the row altogether instead of showing "0".
    EXPECT_EQ(content.ahead().isVisible(), param.ahead > 0);
    EXPECT_EQ(content.behind().isVisible(), param.behind > 0);
    if (param.ahead > 0) {
        EXPECT_EQ(content.aheadCount().text().toInt(), param.ahead);
    }
    if (param.behind > 0) {
        EXPECT_EQ(content.behindCount().text().toInt(), param.behind);
    }
    // The expected text comes from the same localised format, so it holds in any language. With no
    // changes the label still says 0.
    EXPECT_EQ(content.changes().text().toStdString(),
              localization->format("%lld 个更改", {param.changes}));
    // The change text stands at the trailing edge.
    EXPECT_EQ(content.changes().geometry().right(), content.width() - 1);
    keepShots(*findPanePart(pane, "gitRow"), std::string("git-row-") + param.name);
}

INSTANTIATE_TEST_SUITE_P(States, GitRow,
                         ::testing::Values(GitRowCase{"OnItsBranchWithNothing", false, 0, 0, 0, ""},
                                           GitRowCase{"AheadAndBehind", false, 2, 1, 2, ""},
                                           GitRowCase{"Detached", true, 0, 0, 2, "Detached HEAD"}),
                         ::testing::PrintToStringParamName());

TEST_F(FileTree, FailedGitStatusShowsTheWarningAndItsText) {
    test::NerimTestServerConfig config;
    config.replyOverride = [](const v1::Request& request) -> std::optional<v1::Response> {
        // Only the Git status fails. Listings keep their normal replies, so the pane works apart
        // from this row.
        if (request.command_case() != v1::Request::kGitStatus) {
            return std::nullopt;
        }
        v1::Response response;
        response.mutable_error()->set_code("git_failed");
        response.mutable_error()->set_message("git exited with status 128");
        return response;
    };
    startHost(std::move(config));
    auto& pane = showPane();
    ASSERT_TRUE(waitFor([&] { return pane.model()->gitStatusError().has_value(); }));
    settle();
    auto& content = panePart<NerimGitStatusContent>(pane, "gitStatusContent");
    EXPECT_TRUE(findPanePart(pane, "gitRow")->isVisible());
    EXPECT_EQ(content.symbolName(), "exclamationmark.triangle");
    // The row shows the model's error text itself; the server's message is not compared directly.
    EXPECT_EQ(content.summary().fullText().toStdString(), *pane.model()->gitStatusError());
    EXPECT_FALSE(content.changes().isVisible());
    EXPECT_EQ(content.summary().palette().color(QPalette::WindowText), NerimPalette::pending());
    keepShots(*findPanePart(pane, "gitRow"), "git-row-failed");
}

// The rows follow a publication by identity. Built from real listings of the model's record
// type; the list model is the one the view shows. "+p" is the load-more row of "/p/p".
struct PublishCase {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> after;
    // Rows that are next to each other and go together count as one run, whatever their number.
    int removals;   // runs removed
    int insertions; // runs inserted
};

class RowPublication : public ::testing::TestWithParam<PublishCase> {
protected:
    using Kind = NerimRemoteFileBrowserModel::TreeItem::Kind;
};

TEST_P(RowPublication, ReportsRunsAndEndsEqual) {
    const auto& param = GetParam();
    // The plus sign is only a mark in the test data: it is dropped from the path but kept in the
    // name. "+p" gives the path "/p/p" and the name "+p", by which itemsOf knows a load-more row.
    auto filesOf = [](const std::vector<std::string>& names) {
        std::vector<NerimRemoteFile> files;
        files.reserve(names.size());
        for (const auto& name : names) {
            const auto path = "/p/" + (name.starts_with('+') ? name.substr(1) : name);
            files.push_back({path, name, NerimRemoteFileKind::regular, 0, 0, 0});
        }
        return files;
    };
    // The items point into the vector they are built from, so that vector must outlive the call to
    // publish. This is why both lists are named variables below and not temporaries.
    auto itemsOf = [](const std::vector<NerimRemoteFile>& files) {
        std::vector<NerimRemoteFileBrowserModel::TreeItem> items;
        items.reserve(files.size());
        for (const auto& file : files) {
            if (file.nameBytes.starts_with('+')) {
                items.push_back({Kind::loadMore, nullptr, file.path, 0});
            } else {
                items.push_back({Kind::file, &file, file.path, 0});
            }
        }
        return items;
    };
    const auto before = filesOf(param.before);
    const auto after = filesOf(param.after);
    NerimFileTreeRows rows;
    rows.publish(itemsOf(before));
    // The spies are attached after the first publication, so they record only the step from the
    // old list to the new.
    QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    rows.publish(itemsOf(after));
    std::vector<std::string> names;
    for (int index = 0; index < rows.rowCount(); ++index) {
        const auto& row = rows.row(index);
        // Turns a row back into the notation of the case: for the directory "/p/p", dropping the
        // three characters of "/p/" leaves "p", shown as "+p".
        names.push_back(row.kind == Kind::loadMore ? "+" + row.directory().substr(3)
                                                   : row.file.nameBytes);
    }
    EXPECT_EQ(names, param.after);
    // The signals are counted as well as the final rows, because a full replacement would give the
    // right rows and still lose the view's place.
    EXPECT_EQ(removed.count(), param.removals);
    EXPECT_EQ(inserted.count(), param.insertions);
    // Holds even when the list starts or ends empty, where a reset would be the easy way out.
    EXPECT_EQ(resets.count(), 0);
}

// A survivor that changes its place counts as one removal and one insertion: for a, b, c, d to a,
// c, b, d one row leaves and returns elsewhere. Identity covers the kind as well as the path, so
// "+a" and "a", both with the path "/p/a", are different rows. A middle page goes in before the
// load-more row, which stays and needs no removal.
INSTANTIATE_TEST_SUITE_P(
    Publications, RowPublication,
    ::testing::Values(
        PublishCase{"Unchanged", {"a", "b", "c"}, {"a", "b", "c"}, 0, 0},
        PublishCase{"ExpansionInsertsOneRun", {"a", "d"}, {"a", "b", "c", "d"}, 0, 1},
        PublishCase{"CollapseRemovesOneRun", {"a", "b", "c", "d"}, {"a", "d"}, 1, 0},
        PublishCase{"FromNothing", {}, {"a", "b"}, 0, 1},
        PublishCase{"ToNothing", {"a", "b"}, {}, 1, 0},
        PublishCase{"TwoPlacesAtOnce", {"a", "c", "e", "g"}, {"a", "b", "c", "e", "f", "g"}, 0, 2},
        PublishCase{"RenameInTheMiddle", {"a", "b", "c"}, {"a", "x", "c"}, 1, 1},
        PublishCase{
            "RemovedAndAddedApart", {"a", "b", "c", "d", "e"}, {"a", "c", "d", "e", "f"}, 1, 1},
        PublishCase{"ReorderedSurvivors", {"a", "b", "c", "d"}, {"a", "c", "b", "d"}, 1, 1},
        PublishCase{
            "PageInPlaceOfTheLoadMoreRow", {"a", "b", "+p"}, {"a", "b", "c", "d", "+p"}, 0, 1},
        PublishCase{"LastPageTakesTheLoadMoreRow", {"a", "b", "+p"}, {"a", "b", "c", "d"}, 1, 1},
        PublishCase{"FolderOfTheSameNameAsALoadMoreRow", {"+a", "b"}, {"a", "b"}, 1, 1}),
    ::testing::PrintToStringParamName());

} // namespace
} // namespace nerim::testing
