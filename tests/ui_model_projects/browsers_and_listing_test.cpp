/*
 * Exercises a workspace's remote file browsers and directory listings against hosts run by the
 * test: a Nerim server, and SFTP in the last test. A browser belongs to one project, records the
 * directory it shows in that project and counts its listings in a budget shared across the
 * workspace. Listing tests read the requests the server received to see how cursors pass from page
 * to page. Code that touches the workspace or a browser goes through the fixture's helpers, such
 * as onMain and read, which run it on the main thread.
 */
#include <ui/files/browser/nerim_remote_directory_budget.h>
#include <ui/files/browser/nerim_remote_file_browser_model.h>

#include "projects_fixture.h"

namespace nerim::testing {
namespace {

using C = v1::Request;
using W = NerimHostWorkspace;
using Browser = std::shared_ptr<NerimRemoteFileBrowserModel>;

// "f0007": names whose byte order is their number's order.
std::string numberedName(std::size_t number) {
    // std::min keeps the unsigned subtraction from wrapping when there are more than four digits.
    // The order holds up to 9999: 10000 gives "f10000", which sorts before "f9999".
    auto digits = std::to_string(number);
    return "f" + std::string(4 - std::min<std::size_t>(4, digits.size()), '0') + digits;
}

// A connected Nerim host whose file service serves the fixture's folder over real QUIC.
class ProjectsOnline : public ProjectsFixture {
protected:
    void SetUp() override {
        ProjectsFixture::SetUp();
        startNerimHost();
    }
    // Pass the path without its leading slash: operator/ drops the left side when the right side
    // is absolute. served("srv/a") is the folder the host shows as "/srv/a".
    std::filesystem::path served(const std::string& path) const {
        return server->fileRoot() / path;
    }
    Browser browserOf(const UUID& id) {
        auto state = project(id);
        return on([&](W& w) { return w.fileBrowser(state); });
    }
    // Returns the listing requests in the order received since the server started, so earlier
    // listings in a test take up the first indexes.
    std::vector<C> listRequests() const {
        std::vector<C> requests;
        for (const auto& frame : server->receivedFrames()) {
            if (frame.message.has_request() &&
                frame.message.request().command_case() == C::kFileList) {
                requests.push_back(frame.message.request());
            }
        }
        return requests;
    }
};

// One browser per project, sharing the host's budget, its reports recorded in the project.
TEST_F(ProjectsOnline, BrowsersAreMadeOnceAndReportIntoTheirProject) {
    std::filesystem::create_directories(served("srv/a"));
    auto ids = openProjects({"/srv", "/other"});
    auto first = browserOf(ids[0]);
    EXPECT_EQ(browserOf(ids[0]), first);
    auto second = browserOf(ids[1]);
    EXPECT_NE(second, first);
    EXPECT_EQ(first->budget(), second->budget());
    EXPECT_EQ(first->budget(), read([this] { return workspace->remoteDirectoryBudget(); }));
    read([&] { first->showDirectory("/srv/a", "a"); });
    EXPECT_EQ(project(ids[0]).currentDirectory, "/srv/a");
    // The new directory must reach the stored projects too, not just the workspace's own state.
    EXPECT_EQ(stored()->projects[0].currentDirectory, "/srv/a");
    read([&] { first->showDirectory("/etc", "etc"); }); // outside: not recorded
    EXPECT_EQ(project(ids[0]).currentDirectory, "/srv/a");
}

// Closing or deleting retires the browser; the next one starts from the stored state.
TEST_F(ProjectsOnline, ClosingRetiresTheBrowserAndTheNextOneStartsFromTheProject) {
    std::filesystem::create_directories(served("srv/a"));
    auto ids = openProjects({"/srv", "/other"});
    auto browser = browserOf(ids[0]);
    onMain([&] { return browser->refresh(workspace, false); });
    read([&] { browser->showDirectory("/srv/a", "a"); });
    // The refresh must have left something in the budget, or the missing entry after closing would
    // prove nothing.
    ASSERT_FALSE(read([&] {
        return workspace->remoteDirectoryBudget()->counts().at(browser->cacheID()).empty();
    }));
    on([&](W& w) { w.closeRemoteProject(ids[0]); });
    EXPECT_TRUE(read([&] { return browser->retired(); }));
    EXPECT_FALSE(read(
        [&] { return workspace->remoteDirectoryBudget()->counts().contains(browser->cacheID()); }));
    EXPECT_FALSE(read([&] { return workspace->remoteFileBrowsers().contains(ids[0]); }));
    // Closing keeps the project's state, so its browser can be asked for again and opens at
    // "/srv/a", the directory shown before the close.
    auto again = browserOf(ids[0]);
    EXPECT_NE(again, browser);
    EXPECT_EQ(read([&] { return again->currentLocation().path; }), "/srv/a");
    // Holding this handle keeps the browser alive past the deletion, so its retired flag can still
    // be read.
    auto other = browserOf(ids[1]);
    on([&](W& w) { w.deleteRemoteProject(ids[1]); });
    EXPECT_TRUE(read([&] { return other->retired(); }));
}

// A browser that outlives its workspace reports into nothing.
TEST_F(ProjectsOnline, ABrowserOutlivingItsWorkspaceReportsNowhere) {
    auto id = openProjects({"/srv"})[0];
    auto browser = browserOf(id);
    // The fixture's teardown disconnects only a workspace that is still set, so the test has to
    // disconnect before dropping it.
    onMain([this] { return workspace->disconnect(); });
    read([this] { workspace.reset(); });
    // Counted after the workspace is gone, so writes made while disconnecting are not blamed on
    // the browser.
    const auto before = writes();
    read([&] { browser->showDirectory("/srv/x", "x"); });
    EXPECT_EQ(writes(), before);
    // Drops the test's handle on the main thread; otherwise it would be released on the test's
    // thread when the body ends.
    read([&] { browser.reset(); });
}

// Loaded content is a listed directory or a held document; asking creates neither.
TEST_F(ProjectsOnline, LoadedContentIsAListingOrADocument) {
    std::filesystem::create_directories(served("srv"));
    std::filesystem::create_directories(served("docs"));
    writeFile(served("docs/readme.txt"), "hello\n");
    auto ids = openProjects({"/srv", "/docs"});
    EXPECT_FALSE(on([&](W& w) { return w.projectHasLoadedContent(ids[0]); }));
    EXPECT_FALSE(read([this] { return workspace->remoteFileBrowsers().empty() == false; }));
    // A browser alone is not content: the answer stays false until the refresh below has listed
    // the folder.
    auto browser = browserOf(ids[0]);
    EXPECT_FALSE(on([&](W& w) { return w.projectHasLoadedContent(ids[0]); }));
    onMain([&] { return browser->refresh(workspace, false); });
    EXPECT_TRUE(on([&](W& w) { return w.projectHasLoadedContent(ids[0]); }));

    on([&](W& w) { w.openRemoteFile(ids[1], "/docs/readme.txt"); });
    // Opening a file does not fetch its text. The cache has no state for the path until load is
    // called, and only then does the answer change.
    EXPECT_FALSE(on([&](W& w) { return w.projectHasLoadedContent(ids[1]); }));
    EXPECT_FALSE(read([&] { return cache->hasState("/docs/readme.txt"); }));
    load("/docs/readme.txt");
    EXPECT_TRUE(on([&](W& w) { return w.projectHasLoadedContent(ids[1]); }));
    // An id that belongs to no project gives false, not an error.
    EXPECT_FALSE(on([](W& w) { return w.projectHasLoadedContent(UUID::random()); }));
}

// A folder of 1,200 files comes in three pages of at most 500, each request naming the cursor
// the previous page ended with, and the entries keep the pages' order.
TEST_F(ProjectsOnline, AWholeListingFollowsThePagesCursorsInOrder) {
    std::filesystem::create_directories(served("big"));
    for (std::size_t i = 0; i < 1'200; ++i) {
        writeFile(served("big") / numberedName(i), "");
    }
    auto entries = onMain([this] { return workspace->listRemoteDirectory("/big"); });
    ASSERT_EQ(entries.size(), 1'200u);
    // The assertions inside stop at the first wrong entry, so one shifted page does not print a
    // thousand failures.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ASSERT_EQ(entries[i].nameBytes, numberedName(i));
        ASSERT_EQ(entries[i].path, "/big/" + numberedName(i));
    }
    auto requests = listRequests();
    // 1,200 files make pages of 500, 500 and 200. The first ends with "f0499" and the second with
    // "f0999", which become the next two cursors; the third holds "f1000" to "f1199" and ends the
    // listing.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].file_list().cursor(), "");
    EXPECT_EQ(requests[1].file_list().cursor(), "f0499");
    EXPECT_EQ(requests[2].file_list().cursor(), "f0999");
    for (const auto& request : requests) {
        EXPECT_EQ(request.file_list().path(), "/big");
        EXPECT_EQ(request.file_list().limit(), 500u);
    }
}

// An empty folder is one request and no entries; a page without entries but with a cursor is
// followed; a failing later page fails the listing with its error and no entries.
TEST_F(ProjectsOnline, ListingsOfEmptyPagesAndFailingPages) {
    std::filesystem::create_directories(served("empty"));
    EXPECT_TRUE(onMain([this] { return workspace->listRemoteDirectory("/empty"); }).empty());
    EXPECT_EQ(listRequests().size(), 1u);

    auto original = server->handler(C::kFileList);
    // Plays three pages chosen by cursor: no entries but "c1", then one entry and "c2", then an
    // error.
    server->registerHandler(C::kFileList, [original](RequestContext& context) {
        const auto& cursor = context.request().file_list().cursor();
        if (cursor.empty()) {
            v1::Response response;
            // Only an empty next cursor ends a listing. A client that stopped at a page without
            // entries would never ask for "c1" and would report success.
            response.mutable_file_list()->set_next_cursor("c1");
            context.reply(std::move(response));
        } else if (cursor == "c1") {
            v1::Response response;
            auto& entry = *response.mutable_file_list()->add_entries();
            entry.set_name("one");
            entry.set_path("/x/one");
            entry.set_kind(v1::FILE_KIND_REGULAR);
            // This cursor makes the client ask for the page that fails, at a time when it already
            // holds one entry.
            response.mutable_file_list()->set_next_cursor("c2");
            context.reply(std::move(response));
        } else {
            context.replyError("busy", "try later");
        }
    });
    EXPECT_EQ(outcome([this] { return workspace->listRemoteDirectory("/x"); }), "server:busy");
    auto requests = listRequests();
    // The request for "/empty" is still in the server's record at index 0, so the three pages of
    // "/x" start at index 1.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].file_list().cursor(), "");
    EXPECT_EQ(requests[2].file_list().cursor(), "c1");
    EXPECT_EQ(requests[3].file_list().cursor(), "c2");
}

// An SSH host lists a folder whole over SFTP in one page.
class ProjectsOverSSH : public ProjectsFixture {};

TEST_F(ProjectsOverSSH, AWholeListingIsOnePage) {
    useSFTPServer();
    makeCache();
    // makeWorkspace copies the fixture's fields into the workspace's services, so whatever the two
    // helpers set must be in place by now. The false skips trustServer, which connects with a
    // Nerim client and not over SSH.
    makeWorkspace(false, {}, NerimHostProtocol::ssh);
    // Lies beside known_hosts in the fixture's private folder, which teardown removes.
    const auto folder = knownHostsFile.parent_path() / "sftp-big";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 1'200; ++i) {
        // The names need no padding, as only the number of entries is checked here and not their
        // order.
        writeFile(folder / ("f" + std::to_string(i)), "");
    }
    auto entries =
        onMain([this, folder] { return workspace->listRemoteDirectory(folder.string()); });
    EXPECT_EQ(entries.size(), 1'200u);
    // With the whole folder in the first page, a request with any cursor has nothing left to give.
    // The empty next cursor matters as well: a loop that follows cursors ends on it.
    auto later = onMain([this, folder] {
        return workspace->listRemoteDirectoryPage(folder.string(), "more", 500);
    });
    EXPECT_TRUE(later.entries.empty());
    EXPECT_TRUE(later.nextCursor.empty());
}

} // namespace
} // namespace nerim::testing
