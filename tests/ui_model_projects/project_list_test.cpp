#include <support/case_names.h>

#include "projects_fixture.h"

namespace nerim::testing {
namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL
using W = NerimHostWorkspace;

class ProjectList : public ProjectsFixture {
protected:
    void SetUp() override {
        ProjectsFixture::SetUp();
        openOfflineHost();
    }
};

// A root already open is brought back as it was: unhidden, selected, its name kept.
TEST_F(ProjectList, OpeningAnOpenRootAgainBringsItBackUnchanged) {
    auto first = on([](W& w) { return w.openRemoteProject("/srv/app", "App"); });
    on([&](W& w) { w.openRemoteProject("/srv/other", ""); });
    on([&](W& w) { w.closeRemoteProject(first); });
    ASSERT_TRUE(hidden().contains(first));
    auto again = on([](W& w) { return w.openRemoteProject("/srv/app", "Another name"); });
    EXPECT_EQ(again, first);
    EXPECT_TRUE(hidden().empty());
    EXPECT_EQ(selected(), first);
    auto snapshot = stored();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->projects.size(), 2u);
    EXPECT_EQ(snapshot->projects[0].displayName, "App");
    EXPECT_EQ(snapshot->selectedProjectID, first);
    EXPECT_EQ(storedJSON().value("version", 0), 1);
}

struct NamingCase {
    const char* name;
    std::string root;
    std::string given;
    std::string shown;
};

class ProjectNaming : public ProjectList, public ::testing::WithParamInterface<NamingCase> {};

// A new project takes the given name as it stands, else the root's last piece.
TEST_P(ProjectNaming, NewProjectsAreNamedAfterTheGivenNameOrTheRoot) {
    const auto& c = GetParam();
    auto id = on([&](W& w) { return w.openRemoteProject(c.root, c.given); });
    auto snapshot = stored();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->projects.size(), 1u);
    EXPECT_EQ(snapshot->projects[0].id, id);
    EXPECT_EQ(snapshot->projects[0].displayName, c.shown);
    EXPECT_EQ(snapshot->projects[0].rootPath, c.root);
    EXPECT_EQ(snapshot->projects[0].currentDirectory, c.root);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectNaming,
    ::testing::Values(NamingCase{"LastComponent", "/srv/app", "", "app"},
                      NamingCase{"TrailingSeparator", "/srv/app/", "", "app"},
                      NamingCase{"Root", "/", "", "/"}, NamingCase{"StartingFolder", ".", "", "~"},
                      NamingCase{"GivenNameUntrimmed", "/srv/app", " x ", " x "},
                      NamingCase{"RawBytesDecodedForDisplay", "/srv/caf\xe9", "",
                                 "caf\xef\xbf\xbd"}),
    [](const auto& info) { return std::string(info.param.name); });

// Paths are compared byte for byte: a trailing slash makes another root.
TEST_F(ProjectList, RootsDifferingByATrailingSlashAreTwoProjects) {
    auto ids = openProjects({"/srv/app", "/srv/app/"});
    EXPECT_NE(ids[0], ids[1]);
    auto snapshot = stored();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->projects.size(), 2u);
    EXPECT_EQ(snapshot->projects[1].rootPath, "/srv/app/");
    EXPECT_EQ(snapshot->selectedProjectID, ids[1]);
}

struct RenameCase {
    const char* name;
    std::string given;
    std::string shown;
};

class ProjectRenaming : public ProjectList, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(ProjectRenaming, NamesAreTrimmedAndBlanksFallBackToTheRoot) {
    auto id = on([](W& w) { return w.openRemoteProject("/srv/app", "App"); });
    on([&](W& w) { w.renameRemoteProject(id, GetParam().given); });
    auto snapshot = stored();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->projects.at(0).displayName, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectRenaming,
    ::testing::Values(RenameCase{"Blanks", " \t\n ", "app"}, RenameCase{"Empty", "", "app"},
                      RenameCase{"Padded", " x ", "x"},
                      RenameCase{"UnicodeSpaces", "\xe3\x80\x80x\xc2\x85", "x"},
                      RenameCase{"InnerSpacesKept", " a b ", "a b"}),
    [](const auto& info) { return std::string(info.param.name); });

// Closing hides a project for the run; the selection moves to the first visible project in
// list order, not to a neighbour.
TEST_F(ProjectList, ClosingMovesTheSelectionToTheFirstVisibleProject) {
    auto ids = openProjects({"/a", "/b", "/c"});
    on([&](W& w) { w.closeRemoteProject(ids[2]); }); // selected: the first visible is /a
    EXPECT_EQ(selected(), ids[0]);
    on([&](W& w) { w.closeRemoteProject(ids[1]); }); // unselected: the selection stays
    EXPECT_EQ(selected(), ids[0]);
    on([&](W& w) { w.closeRemoteProject(ids[0]); }); // the only visible one
    EXPECT_EQ(selected(), std::nullopt);
    EXPECT_EQ(hidden(), (std::set<UUID>{ids[0], ids[1], ids[2]}));
    // Hidden projects stay in the list and in the stored snapshot.
    auto snapshot = stored();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->projects.size(), 3u);
    EXPECT_EQ(projects().size(), 3u);
}

// Deleting the selected project selects the one that followed, hidden or not, else the new
// last one.
TEST_F(ProjectList, DeletingSelectsTheFollowingProjectEvenAHiddenOne) {
    auto ids = openProjects({"/a", "/b", "/c", "/d"});
    on([&](W& w) { w.closeRemoteProject(ids[1]); });
    on([&](W& w) { w.selectRemoteProject(ids[0]); });
    on([&](W& w) { w.deleteRemoteProject(ids[0]); });
    EXPECT_EQ(selected(), ids[1]);
    EXPECT_TRUE(hidden().contains(ids[1]));           // selected, still hidden
    on([&](W& w) { w.deleteRemoteProject(ids[2]); }); // unselected
    EXPECT_EQ(selected(), ids[1]);
    on([&](W& w) { w.selectRemoteProject(ids[3]); });
    on([&](W& w) { w.deleteRemoteProject(ids[3]); }); // the last one
    EXPECT_EQ(selected(), ids[1]);
    on([&](W& w) { w.deleteRemoteProject(ids[1]); });
    EXPECT_EQ(selected(), std::nullopt);
    auto snapshot = stored();
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->projects.empty());
}

// A view that passes the id it read from the list itself must not see it change under it.
TEST_F(ProjectList, AnIdReadFromTheListItselfCanBeDeleted) {
    auto ids = openProjects({"/a", "/b"});
    on([](W& w) { w.deleteRemoteProject(w.remoteProjects().back().id); });
    EXPECT_EQ(selected(), ids[0]);
    on([](W& w) {
        const auto& project = w.remoteProjects().front();
        w.openRemoteFile(project.id, "/a/x");
        w.openRemoteFile(project.id, "/a/y");
        w.closeOpenFile(project.id, w.remoteProjects().front().openFiles.front().path);
    });
    EXPECT_EQ(project(ids[0]).selectedFilePath, "/a/y");
}

// Selecting brings a project back; an unknown id clears the selection and is still saved.
TEST_F(ProjectList, SelectingUnhidesAndAnUnknownIdClearsTheSelection) {
    auto ids = openProjects({"/a", "/b"});
    on([&](W& w) { w.closeRemoteProject(ids[0]); });
    on([&](W& w) { w.selectRemoteProject(ids[0]); });
    EXPECT_TRUE(hidden().empty());
    EXPECT_EQ(selected(), ids[0]);
    const auto before = writes();
    on([](W& w) { w.selectRemoteProject(UUID::random()); });
    EXPECT_EQ(selected(), std::nullopt);
    EXPECT_EQ(writes(), before + 1);
    on([](W& w) { w.selectRemoteProject(std::nullopt); });
    EXPECT_EQ(writes(), before + 2);
}

// Unknown ids change and write nothing.
TEST_F(ProjectList, UnknownIdsWriteNothing) {
    openProjects({"/a"});
    const auto unknown = UUID::random();
    const auto before = writes();
    on([&](W& w) {
        w.renameRemoteProject(unknown, "x");
        w.closeRemoteProject(unknown);
        w.deleteRemoteProject(unknown);
        w.openRemoteFile(unknown, "/a/x");
        w.selectOpenFile(unknown, "/a/x");
        w.updateOpenFileState(unknown, "/a/x", 3);
        w.closeOpenFile(unknown, "/a/x");
        w.closeOtherOpenFiles(unknown, "/a/x");
        w.closeOpenFilesToRight(unknown, "/a/x");
        w.recordProjectDirectory(unknown, "/a");
        w.recordProjectExpansion(unknown, {"/a"});
        w.flushRemoteWorkspace();
    });
    EXPECT_EQ(writes(), before);
    EXPECT_TRUE(hidden().empty());
}

// The projects come back from the stored snapshot, every one visible again.
TEST_F(ProjectList, ARestartRestoresEveryProjectVisibleWithTheSelection) {
    auto ids = openProjects({"/a", "/b"});
    on([&](W& w) {
        w.openRemoteFile(ids[1], "/b/notes.txt");
        w.closeRemoteProject(ids[0]);
    });
    NerimHostWorkspaceServices services;
    services.mainExecutor = mainExecutor();
    services.projectStore =
        std::make_shared<NerimRemoteProjectStore>(std::make_shared<UserDefaults>(projectsFile));
    auto host = workspace->host();
    auto restarted = read([&] { return NerimHostWorkspace::make(host, services); });
    read([&] {
        EXPECT_EQ(restarted->remoteProjects(), workspace->remoteProjects());
        EXPECT_TRUE(restarted->hiddenRemoteProjectIDs().empty());
        EXPECT_EQ(restarted->selectedRemoteProjectID(), ids[1]);
        restarted.reset();
    });
}

// Hidden projects keep their files only in the snapshot: the text cache forgets a path as soon
// as no visible project has it open.
TEST_F(ProjectList, ClosingDropsTheCachedTextOfFilesOpenOnlyThere) {
    auto ids = openProjects({"/srv", "/srv/a", "/elsewhere"});
    on([&](W& w) {
        w.openRemoteFile(ids[0], "/srv/a/shared.txt");
        w.openRemoteFile(ids[1], "/srv/a/shared.txt");
        w.openRemoteFile(ids[2], "/elsewhere/only.txt");
        cache->state("/srv/a/shared.txt");
        cache->state("/elsewhere/only.txt");
    });
    on([&](W& w) { w.closeRemoteProject(ids[2]); });
    EXPECT_FALSE(read([&] { return cache->hasState("/elsewhere/only.txt"); }));
    on([&](W& w) { w.closeRemoteProject(ids[0]); });
    EXPECT_TRUE(read([&] { return cache->hasState("/srv/a/shared.txt"); }));
    on([&](W& w) { w.closeRemoteProject(ids[1]); });
    EXPECT_FALSE(read([&] { return cache->hasState("/srv/a/shared.txt"); }));
    auto snapshot = stored();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->projects.size(), 3u);
    EXPECT_EQ(snapshot->projects[2].openFiles.at(0).path, "/elsewhere/only.txt");
}

struct RecordCase {
    const char* name;
    std::string root;
    std::string directory;
    std::string expectedDirectory;
    std::set<std::string> expanded;
    std::set<std::string> expectedExpanded;
};

class ProjectRecords : public ProjectList, public ::testing::WithParamInterface<RecordCase> {};

// The browser's reports are kept only inside the root, the directory exactly as given.
TEST_P(ProjectRecords, OnlyPlacesInsideTheRootAreRecorded) {
    const auto& c = GetParam();
    auto id = on([&](W& w) { return w.openRemoteProject(c.root, ""); });
    on([&](W& w) {
        w.recordProjectDirectory(id, c.directory);
        w.recordProjectExpansion(id, c.expanded);
    });
    auto snapshot = stored();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->projects.at(0).currentDirectory, c.expectedDirectory);
    EXPECT_EQ(snapshot->projects.at(0).expandedDirectories, c.expectedExpanded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectRecords,
    ::testing::Values(RecordCase{"Inside",
                                 "/srv",
                                 "/srv/a/./b",
                                 "/srv/a/./b",
                                 {"/srv/a", "/srv/a/b"},
                                 {"/srv/a", "/srv/a/b"}},
                      RecordCase{"Outside",
                                 "/srv",
                                 "/etc",
                                 "/srv",
                                 {"/etc", "/srv/a", "/srvx", "/srv/../etc"},
                                 {"/srv/a"}},
                      RecordCase{"RelativeAgainstAbsolute", "/srv", "srv/a", "/srv", {"srv/a"}, {}},
                      RecordCase{
                          "StartingFolder", ".", "src", "src", {"src", "/abs", "../up"}, {"src"}},
                      RecordCase{"RootItself", "/srv/", "/srv", "/srv", {"/srv"}, {"/srv"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Expansion reports are saved even when nothing changed; directory reports outside the root
// are not.
TEST_F(ProjectList, RecordsWriteOnlyWhatTheyKeep) {
    auto id = on([](W& w) { return w.openRemoteProject("/srv", ""); });
    const auto before = writes();
    on([&](W& w) { w.recordProjectDirectory(id, "/etc"); });
    EXPECT_EQ(writes(), before);
    on([&](W& w) { w.recordProjectExpansion(id, {}); });
    EXPECT_EQ(writes(), before + 1);
}

} // namespace
} // namespace nerim::testing
