#include <ui/files/browser/nerim_remote_directory_picker_model.h>
#include <ui/files/browser/remote_path_orders.h>

#include "browser_fixture.h"

namespace nerim::testing {

using C = v1::Request;

namespace {

// The browser against the Nerim test server, through a real connected workspace: the files
// live in the server's folder, "/" being its top.
class NerimBrowser : public BrowserFixture {
protected:
    void SetUp() override {
        BrowserFixture::SetUp();
        std::filesystem::create_directories(remote("r/a"));
        std::filesystem::create_directories(remote("r/b"));
        writeFile(remote("r/a/x.txt"), "x");
        writeFile(remote("r/b/y.txt"), "y");
        writeFile(remote("r/top.txt"), "top");
        makeBrowser("/r", {"/r/a", "/r/b"}, std::nullopt, false);
        ASSERT_EQ(run([this] { return browser->loadTree(workspace); }), "ok");
    }
};

// The tree of the served folder, as the workspace lists it.
TEST_F(NerimBrowser, LoadTreeListsTheRootAndTheExpandedFolders) {
    EXPECT_EQ(childPaths("/r"), (std::vector<std::string>{"/r/a", "/r/b", "/r/top.txt"}));
    EXPECT_EQ(childPaths("/r/a"), (std::vector<std::string>{"/r/a/x.txt"}));
    EXPECT_EQ(childPaths("/r/b"), (std::vector<std::string>{"/r/b/y.txt"}));
    EXPECT_EQ(cursorOf("/r"), "");
    EXPECT_EQ(budgetCount("/r"), 3);
}

// Toggling /r/b last makes it current; renaming x.txt of the other expanded folder /r/a
// renames it in /r/a (not into /r/b) and reloads /r/a too.
TEST_F(NerimBrowser, RenameKeepsAnEntryOfAnotherExpandedFolderInItsFolder) {
    EXPECT_EQ(run([this] { return browser->toggleDirectory(folder("/r/b"), workspace); }), "ok");
    EXPECT_EQ(run([this] { return browser->toggleDirectory(folder("/r/b"), workspace); }), "ok");
    ASSERT_EQ(read([this] { return browser->currentLocation().path; }), "/r/b");
    EXPECT_EQ(
        run([this] { return browser->rename(entry("/r/a/x.txt"), "renamed.txt", workspace); }),
        "ok");
    EXPECT_TRUE(std::filesystem::exists(remote("r/a/renamed.txt")));
    EXPECT_FALSE(std::filesystem::exists(remote("r/b/renamed.txt")));
    EXPECT_EQ(childPaths("/r/a"), (std::vector<std::string>{"/r/a/renamed.txt"}));
    EXPECT_EQ(errorMessage(), std::nullopt);
    read([this] {
        ASSERT_EQ(browser->files().size(), 1u);
        EXPECT_EQ(browser->files().front().path, "/r/b/y.txt");
    });
    // An empty name asks nothing.
    const auto renames = requestsOf(C::kRenameFile);
    EXPECT_EQ(run([this] { return browser->rename(entry("/r/a/renamed.txt"), "", workspace); }),
              "ok");
    EXPECT_EQ(requestsOf(C::kRenameFile), renames);
}

// Deleting an entry of a listed folder that is not current removes it from that listing too.
TEST_F(NerimBrowser, DeleteReloadsTheEntrysOwnFolder) {
    read([this] { browser->showDirectory("/r/b", "b"); });
    EXPECT_EQ(run([this] { return browser->remove(entry("/r/a/x.txt"), workspace); }), "ok");
    EXPECT_FALSE(std::filesystem::exists(remote("r/a/x.txt")));
    EXPECT_EQ(childPaths("/r/a"), std::vector<std::string>{});
    // A failure shows and reloads nothing.
    const auto lists = requestsOf(C::kFileList);
    EXPECT_EQ(run([this] { return browser->remove(entry("/r/a/gone.txt"), workspace); }), "ok");
    EXPECT_NE(errorMessage(), std::nullopt);
    EXPECT_EQ(requestsOf(C::kFileList), lists);
}

// Three files where the second cannot be read: the first arrives, the third is not sent, the
// error shows and nothing is reloaded; the transfer is cleared.
TEST_F(NerimBrowser, UploadStopsAtTheFirstFailure) {
    writeFile(local / "one.txt", "1");
    writeFile(local / "three.txt", "3");
    const auto lists = requestsOf(C::kFileList);
    auto titles = std::make_shared<std::vector<std::string>>();
    auto subscription = read([&] {
        return browser->changes().transfer.connect([this, titles] {
            if (const auto& transfer = browser->transfer()) {
                titles->push_back(transfer->title);
            }
        });
    });
    EXPECT_EQ(run([this] {
                  return browser->upload(
                      {local / "one.txt", local / "two.txt", local / "three.txt"}, workspace);
              }),
              "ok");
    EXPECT_TRUE(std::filesystem::exists(remote("r/one.txt")));
    EXPECT_FALSE(std::filesystem::exists(remote("r/three.txt")));
    EXPECT_EQ(requestsOf(C::kFileList), lists);
    read([&] {
        EXPECT_EQ(browser->transfer(), std::nullopt);
        EXPECT_NE(browser->errorMessage(), std::nullopt);
        ASSERT_FALSE(titles->empty());
        // The interface's language (English here) with the file's name after it.
        EXPECT_EQ(titles->front(), "Uploading one.txt");
        EXPECT_EQ(titles->back(), "Uploading two.txt");
        subscription = {};
    });
    // The empty batch only reloads.
    EXPECT_EQ(run([this] { return browser->upload({}, workspace); }), "ok");
    EXPECT_EQ(childPaths("/r"),
              (std::vector<std::string>{"/r/a", "/r/b", "/r/one.txt", "/r/top.txt"}));
}

// A preview lands in the host's cache folder under the digest of its path, private to the
// user, and becomes the preview URL; a folder is not previewed.
TEST_F(NerimBrowser, PreviewDownloadsIntoThePrivateCache) {
    EXPECT_EQ(run([this] { return browser->previewPath("/r/a/x.txt", workspace); }), "ok");
    const auto url = read([this] { return browser->previewURL(); });
    ASSERT_TRUE(url.has_value());
    const auto host = read([this] { return workspace->id(); });
    EXPECT_EQ(*url, caches() / "nerim-shell" / "RemotePreviews" / host.lowercaseString() /
                        remoteHexForm(NerimFileDigest::sha256("/r/a/x.txt")) / "x.txt");
    EXPECT_EQ(fileContent(*url), "x");
    EXPECT_EQ(std::filesystem::status(*url).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(read([this] { return browser->transfer(); }), std::nullopt);

    const auto downloads = requestsOf(C::kBeginDownload);
    EXPECT_EQ(run([this] { return browser->preview(folder("/r/a"), workspace); }), "ok");
    EXPECT_EQ(requestsOf(C::kBeginDownload), downloads);
    EXPECT_EQ(read([this] { return browser->previewURL(); }), url);
}

// Remote names up to the longest a folder holds preview: the download's side files beside the
// local copy still fit the local name limit.
TEST_F(NerimBrowser, PreviewsOfNamesUpToTheLongestArrive) {
    for (const std::size_t length : {245u, 250u, 255u}) {
        SCOPED_TRACE(length);
        const auto name = std::string(length - 4, 'n') + ".txt";
        writeFile(remote("r/a/" + name), "long");
        const auto path = "/r/a/" + name;
        EXPECT_EQ(run([this, path] { return browser->previewPath(path, workspace); }), "ok");
        EXPECT_EQ(errorMessage(), std::nullopt);
        const auto url = read([this] { return browser->previewURL(); });
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->parent_path().filename(), remoteHexForm(NerimFileDigest::sha256(path)));
        EXPECT_EQ(url->extension(), ".txt");
        EXPECT_EQ(fileContent(*url), "long");
    }
}

// The texts of refusals whose own words name no way on: an upload onto a taken name (the
// browser never overwrites) and the removal of a folder that still holds entries.
constexpr const char* takenNameText = "“%@”已存在，未上传。请先重命名或删除远程的同名文件。";
constexpr const char* fullFolderText = "文件夹“%@”不是空的。只能删除空文件夹，请先删除其中的内容。";

TEST_F(NerimBrowser, RefusalsSayPlainlyWhatStoodInTheWay) {
    writeFile(local / "top.txt", "mine");
    EXPECT_EQ(run([this] { return browser->upload({local / "top.txt"}, workspace); }), "ok");
    EXPECT_EQ(errorMessage(), localization->format(takenNameText, {"top.txt"}));
    EXPECT_EQ(fileContent(remote("r/top.txt")), "top");

    EXPECT_EQ(run([this] { return browser->remove(folder("/r/a"), workspace); }), "ok");
    EXPECT_EQ(errorMessage(), localization->format(fullFolderText, {"a"}));
    EXPECT_TRUE(std::filesystem::exists(remote("r/a/x.txt")));

    // Other refusals keep the server's own words.
    EXPECT_EQ(run([this] { return browser->remove(folder("/r/gone"), workspace); }), "ok");
    ASSERT_TRUE(errorMessage().has_value());
    EXPECT_EQ(errorMessage()->find("“gone”"), std::string::npos);
}

// A new folder appears in the current directory's files.
TEST_F(NerimBrowser, CreateFolderReloadsTheCurrentDirectory) {
    EXPECT_EQ(run([this] { return browser->createFolder("new", workspace); }), "ok");
    EXPECT_TRUE(std::filesystem::is_directory(remote("r/new")));
    read([this] {
        std::vector<std::string> paths;
        for (const auto& file : browser->files()) {
            paths.push_back(file.path);
        }
        EXPECT_EQ(paths, (std::vector<std::string>{"/r/a", "/r/b", "/r/new", "/r/top.txt"}));
    });
}

// The Git status of a retired browser is dropped; a live one's error shows apart.
TEST_F(NerimBrowser, GitStatusOfARetiredBrowserIsDropped) {
    EXPECT_EQ(run([this] { return browser->refreshGitStatus(workspace); }), "ok");
    read([this] {
        EXPECT_EQ(browser->gitStatus(), std::nullopt); // not a repository
        browser->retire();
    });
    std::filesystem::remove_all(remote("r"));
    EXPECT_EQ(run([this] { return browser->refreshGitStatus(workspace); }), "ok");
    read([this] { EXPECT_EQ(browser->gitStatusError(), std::nullopt); });
}

// A Git status that was asked on a connection since replaced is dropped when it arrives; the
// next one, asked on the new connection, shows.
TEST_F(NerimBrowser, GitStatusFromBeforeAReconnectIsDropped) {
    ASSERT_EQ(std::system(("git -C '" + remote("r").string() + "' init -q").c_str()), 0);
    holdFirstRequest(C::kGitStatus);
    auto asked = begin([this] { return browser->refreshGitStatus(workspace); });
    ASSERT_TRUE(eventually([&] { return requestsOf(C::kGitStatus) == 1; }));
    server->dropConnections(test::ConnectionDrop::close);
    ASSERT_TRUE(ended(asked));
    EXPECT_EQ(*asked.result, "ok");
    EXPECT_EQ(requestsOf(C::kGitStatus), 2u); // resent after the reconnect, answered, dropped
    read([this] {
        EXPECT_EQ(browser->gitStatus(), std::nullopt);
        EXPECT_EQ(browser->gitStatusError(), std::nullopt);
    });
    EXPECT_EQ(run([this] { return browser->refreshGitStatus(workspace); }), "ok");
    read([this] { EXPECT_NE(browser->gitStatus(), std::nullopt); });
}

// Two loads share a request that the connection's drop makes stale: the caller that started
// it gets the cancellation, the joined caller starts again on the new connection.
TEST_F(NerimBrowser, TheJoinerStartsAgainAfterAReplacedConnection) {
    std::filesystem::create_directories(remote("r/c"));
    writeFile(remote("r/c/z.txt"), "z");
    holdFirstRequest(C::kFileList);
    const auto before = requestsOf(C::kFileList);
    auto starter = begin([this] { return load("/r/c"); });
    ASSERT_TRUE(eventually([&] { return requestsOf(C::kFileList) == before + 1; }));
    auto joiner = begin([this] { return load("/r/c"); });
    server->dropConnections(test::ConnectionDrop::close);
    ASSERT_TRUE(ended(starter));
    ASSERT_TRUE(ended(joiner));
    EXPECT_EQ(*starter.result, "cancelled");
    EXPECT_EQ(*joiner.result, "ok");
    EXPECT_EQ(childPaths("/r/c"), (std::vector<std::string>{"/r/c/z.txt"}));
    read([this] { EXPECT_TRUE(browser->loadingDirectories().empty()); });
}

// The picker starts at "~" ("."), keeps only folders, and a failure keeps them and its text.
TEST_F(NerimBrowser, PickerKeepsFoldersAndItsLastError) {
    auto picker =
        read([this] { return std::make_shared<NerimRemoteDirectoryPickerModel>(localization); });
    read([&] {
        ASSERT_EQ(picker->locations().size(), 1u);
        EXPECT_EQ(picker->currentLocation(), (NerimRemoteDirectoryPickerModel::Location{"~", "."}));
        picker->append({"r", "/r"});
    });
    EXPECT_EQ(outcome([&] { return picker->load(workspace); }), "ok");
    auto names = [&] {
        return read([&] {
            std::vector<std::string> paths;
            for (const auto& directory : picker->directories()) {
                paths.push_back(directory.path);
            }
            return paths;
        });
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"/r/a", "/r/b"}));
    read([&] { picker->append({"gone", "/r/gone"}); });
    EXPECT_EQ(outcome([&] { return picker->load(workspace); }), "ok");
    EXPECT_EQ(names(), (std::vector<std::string>{"/r/a", "/r/b"}));
    const auto error = read([&] { return picker->errorMessage(); });
    EXPECT_NE(error, std::nullopt);
    read([&] {
        picker->goUp();
        EXPECT_EQ(picker->currentLocation().path, "/r");
        picker->goTo({"~", "."});
        EXPECT_EQ(picker->locations().size(), 1u);
        picker->goUp();
        EXPECT_EQ(picker->locations().size(), 1u);
    });
    EXPECT_EQ(outcome([&] { return picker->load(workspace); }), "ok");
    EXPECT_EQ(names(), (std::vector<std::string>{"r"})); // "." joined as the server lists it
    EXPECT_EQ(read([&] { return picker->errorMessage(); }), error);
    EXPECT_FALSE(read([&] { return picker->loading(); }));
}

// The same browser over SFTP: a private sshd's sftp-server, the workspace's real SSH client.
class SFTPBrowser : public BrowserFixture {
protected:
    void SetUp() override {
        // An SSH host: the Nerim host set-up of the parent fixtures is skipped on purpose.
        FilesFixture::SetUp(); // NOLINT(bugprone-parent-virtual-call)
        useSFTPServer();
        makeWorkspace(false, {}, NerimHostProtocol::ssh);
        connectWorkspace();
        root = knownHostsFile.parent_path() / "remote";
        local = knownHostsFile.parent_path() / "local";
        std::filesystem::create_directories(root / "a");
        std::filesystem::create_directories(root / "b");
        std::filesystem::create_directories(local);
        writeFile(root / "a" / "x.txt", "x");
    }

    std::filesystem::path root;
};

// Over SFTP an upload replaces a file of the same name, as `put` does; a folder that still
// holds entries is refused with the same words as over the Nerim protocol.
TEST_F(SFTPBrowser, UploadsReplaceATakenNameAndAFullFolderIsRefusedPlainly) {
    const auto top = root.string();
    makeBrowser(top, {}, std::nullopt, false);
    writeFile(local / "x.txt", "mine");
    read([&] { browser->showDirectory(top + "/a", "a"); });
    EXPECT_EQ(run([this] { return browser->upload({local / "x.txt"}, workspace); }), "ok");
    EXPECT_EQ(errorMessage(), std::nullopt);
    EXPECT_EQ(fileContent(root / "a" / "x.txt"), "mine");

    EXPECT_EQ(run([&] { return browser->remove(folder(top + "/a"), workspace); }), "ok");
    EXPECT_EQ(errorMessage(), localization->format(fullFolderText, {"a"}));
    EXPECT_TRUE(std::filesystem::exists(root / "a" / "x.txt"));
}

TEST_F(SFTPBrowser, TreeRenameAndPickerOverSFTP) {
    const auto top = root.string();
    makeBrowser(top, {top + "/a", top + "/b"}, std::nullopt, false);
    ASSERT_EQ(run([this] { return browser->loadTree(workspace); }), "ok");
    EXPECT_EQ(childPaths(top), (std::vector<std::string>{top + "/a", top + "/b"}));
    EXPECT_EQ(childPaths(top + "/a"), (std::vector<std::string>{top + "/a/x.txt"}));
    EXPECT_EQ(cursorOf(top), "");

    EXPECT_EQ(run([&] { return browser->toggleDirectory(folder(top + "/b"), workspace); }), "ok");
    EXPECT_EQ(run([&] { return browser->rename(entry(top + "/a/x.txt"), "y.txt", workspace); }),
              "ok");
    EXPECT_TRUE(std::filesystem::exists(root / "a" / "y.txt"));
    EXPECT_EQ(childPaths(top + "/a"), (std::vector<std::string>{top + "/a/y.txt"}));
    EXPECT_EQ(run([&] { return browser->remove(entry(top + "/a/y.txt"), workspace); }), "ok");
    EXPECT_EQ(childPaths(top + "/a"), std::vector<std::string>{});
    EXPECT_EQ(run([this] { return browser->refreshGitStatus(workspace); }), "ok");
    read([this] { EXPECT_EQ(browser->gitStatus(), std::nullopt); });

    auto picker =
        read([this] { return std::make_shared<NerimRemoteDirectoryPickerModel>(localization); });
    read([&] { picker->append({"remote", top}); });
    EXPECT_EQ(outcome([&] { return picker->load(workspace); }), "ok");
    const auto folders = read([&] { return picker->directories().size(); });
    EXPECT_EQ(folders, 2u);
}

} // namespace
} // namespace nerim::testing
