/*
 * Checks how the workspace lists a remote directory and how the entries are ordered for display.
 * In the listing tests a registered handler plays the server: the page it returns determines which
 * cursor the workspace sends next, and the count of requests shows where the workspace stopped.
 * The ordering tests need no server and call the sort and its comparison directly. The Git status
 * test shares the fixture and separates an absent status from a refusal.
 */
#include <ui/files/workspace/remote_file_display_order.h>

#include "files_fixture.h"

namespace nerim::testing {
namespace {

using C = v1::Request;
using RemoteListing = NerimFilesFixture;

// The path lies outside the directories the tests ask for, so a workspace that trusted it would be
// noticed. The name follows the cursor: "1" gives "n1", and an empty cursor gives "n" and marks
// the last page. The cursor is moved from only in the last use, after the path and name have been
// built from it.
v1::Response pageWithCursor(std::string cursor) {
    v1::Response response;
    auto& page = *response.mutable_file_list();
    auto& entry = *page.add_entries();
    entry.set_path("/elsewhere/" + cursor);
    entry.set_name("n" + cursor);
    entry.set_kind(v1::FILE_KIND_REGULAR);
    page.set_next_cursor(std::move(cursor));
    return response;
}

// Entries take the requested directory's paths whatever the server reported, in its order.
TEST_F(RemoteListing, EntriesArePlacedInTheRequestedDirectoryInTheServersOrder) {
    server->registerHandler(C::kFileList, [](RequestContext& context) {
        auto response = pageWithCursor("");
        context.reply(std::move(response));
    });
    // A trailing slash must not be doubled, and both "." and the empty directory leave the bare
    // name without a "./" or "/" in front.
    for (const auto& [directory, path] : std::vector<std::pair<std::string, std::string>>{
             {"/srv", "/srv/n"}, {"/srv/", "/srv/n"}, {".", "n"}, {"", "n"}}) {
        SCOPED_TRACE(directory);
        auto page = onMain([this, directory = directory] {
            return workspace->listRemoteDirectoryPage(directory, "", 500);
        });
        ASSERT_EQ(page.entries.size(), 1u);
        EXPECT_EQ(page.entries[0].path, path);
        EXPECT_TRUE(page.nextCursor.empty());
    }
}

// A whole listing follows the cursors; a repeated cursor or a listing without end fails.
TEST_F(RemoteListing, WholeListingFollowsCursorsAndStopsARepeatOrAListingWithoutEnd) {
    // The function next turns the cursor of a request into the cursor of its answer; an empty
    // result ends the listing.
    struct Case {
        const char* name;
        std::function<std::string(const std::string& cursor)> next;
        std::string expected;
        std::size_t requests;
    };
    // With "r" the first answer supplies the cursor and the second repeats it, so two requests are
    // enough to fail. In the last case the empty cursor gives "1", then "1" gives "2", and so on:
    // the thousandth answer still names a further page, and the listing fails without asking for
    // it.
    const std::vector<Case> cases{
        {"three pages", [](const std::string& c) { return c.empty()  ? "1"
                                                          : c == "1" ? "2"
                                                                     : ""; },
         "ok", 3},
        {"repeated cursor", [](const std::string&) { return "r"; }, "cache:repeatedCursor", 2},
        {"1,001 pages",
         [](const std::string& c) { return std::to_string(c.empty() ? 1 : std::stoi(c) + 1); },
         "cache:capacity", 1'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<std::size_t> requests{0};
        auto next = c.next;
        server->registerHandler(C::kFileList, [next, &requests](RequestContext& context) {
            ++requests;
            context.reply(pageWithCursor(next(context.request().file_list().cursor())));
        });
        EXPECT_EQ(outcome([this] { return workspace->listRemoteDirectory("/"); }), c.expected);
        EXPECT_EQ(requests.load(), c.requests);
    }
}

// Git status: "not_found" means outside a repository; any other refusal is thrown.
TEST_F(RemoteListing, GitStatusOutsideARepositoryIsNone) {
    std::filesystem::create_directory(remote("plain"));
    auto status = onMain([this] { return workspace->remoteGitStatus("/plain"); });
    EXPECT_FALSE(status.has_value());
    // Replacing the handler gives a refusal with a code other than "not_found", which must surface
    // as an error and not as an empty status.
    server->registerHandler(
        C::kGitStatus, [](RequestContext& context) { context.replyError("busy", "try later"); });
    EXPECT_EQ(outcome([this] { return workspace->remoteGitStatus("/plain"); }), "server:busy");
}

// The display order: folders first, digit runs by value, case only breaking ties, a link to a
// folder among the files; the same on a large listing sorted at once.
TEST(RemoteFileDisplayOrder, FoldersFirstThenNamesByValueOfTheirDigits) {
    auto file = [](std::string name, NerimRemoteFileKind kind = NerimRemoteFileKind::regular) {
        NerimRemoteFile entry;
        entry.path = name;
        entry.nameBytes = std::move(name);
        entry.kind = kind;
        return entry;
    };
    // "B" stands before "b" here but after it in the result, so keeping the input order for names
    // equal but for case would fail.
    std::vector<NerimRemoteFile> listing{
        file("a10"), file("link", NerimRemoteFileKind::symbolicLink),
        file("B"),   file("zdir", NerimRemoteFileKind::directory),
        file("a2"),  file("b")};
    std::vector<std::string> names;
    for (const auto& entry : sortedForDisplay(listing, "en_US")) {
        names.push_back(entry.nameBytes);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"zdir", "a2", "a10", "b", "B", "link"}));
    EXPECT_TRUE(remoteFileDisplayOrder(file("a2"), file("a10"), "en_US"));
    EXPECT_FALSE(remoteFileDisplayOrder(file("a10"), file("a2"), "en_US"));

    // The names go in backwards, from f5000 to f1. Sorted as plain text, f10 would come before f2.
    std::vector<NerimRemoteFile> large;
    for (int i = 5'000; i > 0; --i) {
        large.push_back(file("f" + std::to_string(i)));
    }
    const auto sorted = sortedForDisplay(large, "zh_Hans_CN");
    const NerimRemoteFileDisplayOrder order("zh_Hans_CN");
    // The comparison object is passed by reference because the algorithm would otherwise copy it.
    // The check of the first name is needed too: a comparison that called all names equal would
    // pass is_sorted.
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), std::cref(order)));
    EXPECT_EQ(sorted.front().nameBytes, "f1");
}

} // namespace
} // namespace nerim::testing
