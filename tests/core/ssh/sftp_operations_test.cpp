// Listing, stat, directories, removal and renaming against OpenSSH's sftp-server.
#include <algorithm>
#include <set>

#include <sys/stat.h>

#include "sftp_fixture.h"

namespace nerim::testing {
namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class SFTPOperationsTest : public SFTPTest {};

TEST_F(SFTPOperationsTest, ListsEveryNameButDotsWithAttributes) {
    // The name is valid UTF-8 up to the hyphen and ends in two bytes that can never occur in
    // UTF-8, which Linux file systems commonly accept.
    const std::string odd = "caf\xC3\xA9-\xFF\xFE";
    writeFile(remote_ / "a.txt", "hello");
    writeFile(remote_ / odd, "x");
    std::filesystem::create_directory(remote_ / "sub");
    std::filesystem::create_symlink("a.txt", remote_ / "link");
    ::chmod((remote_ / "a.txt").c_str(), 0640);

    auto listed = list(remote_.string());
    // The streamed text is evaluated only when the assertion fails, so std::get<1> is not reached
    // while the result holds index 0.
    ASSERT_EQ(listed.index(), 0u) << std::get<1>(listed).text;
    const auto& entries = std::get<0>(listed);
    std::set<std::string> names;
    for (const auto& entry : entries) {
        names.insert(entry.nameBytes);
        EXPECT_EQ(entry.path, entry.nameBytes); // not joined with the directory
    }
    // A set, because the server's order is not the point here. It would also show "." or ".." if
    // the listing let them through.
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", odd, "sub", "link"}));
    auto find = [&](const std::string& name) {
        return *std::find_if(entries.begin(), entries.end(),
                             [&](const auto& e) { return e.nameBytes == name; });
    };
    const auto file = find("a.txt");
    EXPECT_EQ(file.kind, NerimRemoteFileKind::regular);
    EXPECT_EQ(file.size, 5u);
    // The mode carries the file type as well: 0100000 for a regular file plus the 0640 set above,
    // which makes the check independent of the umask.
    EXPECT_EQ(file.mode, 0100640u);
    struct stat info {};
    ::stat((remote_ / "a.txt").c_str(), &info);
    // Compared in whole seconds, so the fraction that the local file system may keep plays no
    // part.
    EXPECT_EQ(file.modifiedAt, static_cast<double>(info.st_mtime));
    EXPECT_EQ(find("sub").kind, NerimRemoteFileKind::directory);
    EXPECT_EQ(find("link").kind, NerimRemoteFileKind::symbolicLink); // listings do not follow
    // name() is the readable form: the valid é stays, and each of the two bad bytes becomes
    // U+FFFD, written EF BF BD. nameBytes keeps the original bytes.
    EXPECT_EQ(find(odd).name(), "caf\xC3\xA9-\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(SFTPOperationsTest, ListsAHundredThousandEntriesInServerOrder) {
    const auto big = remote_ / "big";
    std::filesystem::create_directory(big);
    // Exactly the default entry limit of list(), so a directory that just reaches the limit must
    // still be listed in full.
    for (int i = 0; i < 100'000; ++i) {
        std::ofstream(big / ("f" + std::to_string(i)));
    }
    // Vectors keep order and duplicates, so an entry that is lost, repeated or moved between the
    // server's batches is caught.
    std::vector<std::string> expected;
    for (const auto& entry : std::filesystem::directory_iterator(big)) {
        expected.push_back(entry.path().filename().string());
    }
    auto listed = list(big.string());
    ASSERT_EQ(listed.index(), 0u) << std::get<1>(listed).text;
    std::vector<std::string> names;
    for (const auto& entry : std::get<0>(listed)) {
        names.push_back(entry.nameBytes);
    }
    // sftp-server reads the directory in the file system's order, as directory_iterator does.
    EXPECT_EQ(names, expected);
}

TEST_F(SFTPOperationsTest, EmptyDirectoryListsNothing) {
    std::filesystem::create_directory(remote_ / "empty");
    auto listed = list((remote_ / "empty").string());
    // An empty directory is a success with no entries, not a failure.
    ASSERT_EQ(listed.index(), 0u);
    EXPECT_TRUE(std::get<0>(listed).empty());
}

TEST_F(SFTPOperationsTest, StatFollowsLinksAndNamesTheLastComponent) {
    writeFile(remote_ / "notes.txt", std::string(1234, 'n'));
    std::filesystem::create_directory(remote_ / "data");
    std::filesystem::create_symlink("notes.txt", remote_ / "link");
    struct Case {
        std::string path;
        std::string name;
        NerimRemoteFileKind kind;
    };
    // The link reports its own name but the kind of its target. The path with a trailing slash has
    // nothing after the last slash, so its name is empty.
    const std::vector<Case> cases = {
        {(remote_ / "notes.txt").string(), "notes.txt", NerimRemoteFileKind::regular},
        {(remote_ / "link").string(), "link", NerimRemoteFileKind::regular},
        {(remote_ / "data").string() + "/", "", NerimRemoteFileKind::directory},
    };
    for (const auto& c : cases) {
        auto result = stat(c.path);
        ASSERT_EQ(result.index(), 0u) << c.path << ": " << std::get<1>(result).text;
        const auto& file = std::get<0>(result);
        EXPECT_EQ(file.path, c.path);
        EXPECT_EQ(file.nameBytes, c.name) << c.path;
        EXPECT_EQ(file.kind, c.kind) << c.path;
    }
    // 1234 is the size of notes.txt; the link itself would have 9, the length of its target text.
    EXPECT_EQ(std::get<0>(stat((remote_ / "link").string())).size, 1234u);

    auto missing = stat((remote_ / "missing").string());
    ASSERT_EQ(missing.index(), 1u);
    const auto& failure = std::get<1>(missing);
    EXPECT_EQ(failure.sftpKind, NerimSFTPError::Kind::server);
    // Status 2 is SFTP's "no such file".
    EXPECT_EQ(failure.code, 2u);
    EXPECT_EQ(failure.text, "No such file");
}

TEST_F(SFTPOperationsTest, MakesRenamesAndRemoves) {
    auto c = client();
    const auto dir = (remote_ / "made").string();
    // attempt() returns an empty optional on success, so EXPECT_FALSE here means that the call did
    // not fail.
    EXPECT_FALSE(attempt([c, dir] { return c->makeDirectory(dir); }));
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    // Making a directory that exists is an error from the server and is passed on, not taken as
    // success.
    auto again = attempt([c, dir] { return c->makeDirectory(dir); });
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(again);
    EXPECT_EQ(again->sftpKind, NerimSFTPError::Kind::server);

    writeFile(remote_ / "old", "content");
    const auto oldPath = (remote_ / "old").string();
    const auto newPath = (remote_ / "new").string();
    EXPECT_FALSE(attempt([c, oldPath, newPath] { return c->rename(oldPath, newPath); }));
    EXPECT_EQ(readFile(newPath), "content");
    EXPECT_FALSE(std::filesystem::exists(oldPath));

    // A link to a directory goes as a file; the directory itself with RMDIR.
    std::filesystem::create_directory_symlink("made", remote_ / "dirlink");
    const auto link = (remote_ / "dirlink").string();
    EXPECT_FALSE(attempt([c, link] { return c->remove(link, NerimSFTPRemovedItem::file); }));
    // is_symlink looks at the link itself, so this shows that the link is gone, and the next line
    // that its target was not touched.
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    // The server removes only empty directories; "made" never had anything put in it.
    EXPECT_FALSE(attempt([c, dir] { return c->remove(dir, NerimSFTPRemovedItem::directory); }));
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_FALSE(attempt([c, newPath] { return c->remove(newPath, NerimSFTPRemovedItem::file); }));
    EXPECT_FALSE(std::filesystem::exists(newPath));

    // Removing a path a second time must report the missing file instead of passing quietly.
    auto gone = attempt([c, newPath] { return c->remove(newPath, NerimSFTPRemovedItem::file); });
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->code, 2u);
}

TEST_F(SFTPOperationsTest, RefusedSubsystemFailsTheOperationAndKeepsTheConnection) {
    // Has to come before the first stat(), whose client() call would otherwise start a server with
    // the subsystem.
    startServer({}); // no "sftp" subsystem configured
    auto refused = stat("/");
    ASSERT_EQ(refused.index(), 1u);
    // The refusal comes from opening the subsystem, before any SFTP reply, so the type is not
    // NerimSFTPError.
    EXPECT_EQ(std::get<1>(refused).type, "NerimSSHLibraryError");
    // client() returns the connection that stat() used, so a working shell shows that it survived
    // the refusal.
    EXPECT_TRUE(shell(client()));
}

TEST_F(SFTPOperationsTest, OperationsRunAtOnceOnOneConnection) {
    for (int i = 0; i < 8; ++i) {
        // File i holds i bytes, so each size tells which file a reply belongs to; f0 is empty.
        writeFile(remote_ / ("f" + std::to_string(i)), std::string(i, 'x'));
    }
    auto c = client();
    const auto base = remote_.string();
    auto many = [c, base]() -> asio::awaitable<std::vector<std::uint64_t>> {
        std::vector<Task<NerimRemoteFile>> tasks;
        // The tasks are spawned on the executor that runs this coroutine.
        auto executor = co_await asio::this_coro::executor;
        for (int i = 0; i < 8; ++i) {
            auto path = base + "/f" + std::to_string(i);
            // All eight tasks are spawned before the first one is awaited, so their requests can
            // overlap on the connection.
            tasks.push_back(
                Task<NerimRemoteFile>::spawn(executor, [c, path]() { return c->stat(path); }));
        }
        std::vector<std::uint64_t> sizes;
        // Awaited in the order of spawning, so sizes comes out as 0 to 7 whatever order the
        // replies arrive in. A reply matched to the wrong request would put a wrong number in its
        // place.
        for (auto& task : tasks) {
            auto file = co_await task.value();
            sizes.push_back(file.size);
        }
        co_return sizes;
    };
    auto sizes = run<std::vector<std::uint64_t>>(many);
    ASSERT_EQ(sizes.index(), 0u) << std::get<1>(sizes).text;
    EXPECT_EQ(std::get<0>(sizes), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

} // namespace
} // namespace nerim::testing
