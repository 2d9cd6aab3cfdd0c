#include "files_fixture.h"

namespace nerim::testing {
namespace {

// An SSH host served by a private OpenSSH sshd with its sftp-server; the workspace's SSH
// client is the real one.
class SFTPFiles : public FilesFixture {
protected:
    void SetUp() override {
        FilesFixture::SetUp();
        useSFTPServer();
        makeWorkspace(false, {}, NerimHostProtocol::ssh);
        connectWorkspace();
        remote = knownHostsFile.parent_path() / "remote";
        local = knownHostsFile.parent_path() / "local";
        std::filesystem::create_directories(remote);
        std::filesystem::create_directories(local);
    }

    std::filesystem::path remote;
    std::filesystem::path local;
};

// Folders first, then names by the value of their digits; a link to a folder sorts by name
// among the files. A cursor asks for nothing more.
TEST_F(SFTPFiles, ListingPutsTheFolderFirstAndSortsNamesByValue) {
    std::filesystem::create_directory(remote / "folder");
    std::filesystem::create_directory_symlink(remote / "folder", remote / "link");
    for (const char* name : {"a10", "a2", "B"}) {
        writeFile(remote / name, name);
    }
    const auto directory = remote.string();
    auto page = onMain(
        [this, directory] { return workspace->listRemoteDirectoryPage(directory, "", 500); });
    std::vector<std::string> names;
    for (const auto& entry : page.entries) {
        names.push_back(entry.nameBytes);
        EXPECT_EQ(entry.path, directory + "/" + entry.nameBytes);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "a2", "a10", "B", "link"}));
    EXPECT_TRUE(page.nextCursor.empty());

    auto rest = onMain(
        [this, directory] { return workspace->listRemoteDirectoryPage(directory, "more", 500); });
    EXPECT_TRUE(rest.entries.empty());
    EXPECT_TRUE(rest.nextCursor.empty());
    auto git = onMain([this, directory] { return workspace->remoteGitStatus(directory); });
    EXPECT_FALSE(git.has_value());
}

// Over SFTP an upload replaces a file of the same name whether or not overwrite is asked (the
// choice is the Nerim transfer's). Progress ends at the whole size.
TEST_F(SFTPFiles, UploadReplacesAnExistingFile) {
    const auto bytes = patternBytes(300'000);
    writeFile(local / "notes.txt", bytes);
    const auto directory = remote.string();
    for (const bool overwrite : {false, true}) {
        writeFile(remote / "notes.txt", "remote");
        auto last = std::make_shared<std::pair<std::uint64_t, std::uint64_t>>();
        EXPECT_EQ(outcome([this, directory, overwrite, last] {
                      return workspace->uploadFile(local / "notes.txt", directory, overwrite,
                                                   [last](std::uint64_t done, std::uint64_t total) {
                                                       *last = {done, total};
                                                   });
                  }),
                  "ok");
        EXPECT_TRUE(fileContent(remote / "notes.txt") == bytes) << overwrite;
        EXPECT_EQ(read([last] { return *last; }),
                  (std::pair<std::uint64_t, std::uint64_t>{bytes.size(), bytes.size()}));
    }
}

// A file that grew after it was listed still arrives whole; an existing destination is kept
// when not replacing.
TEST_F(SFTPFiles, DownloadOfAFileGrownSinceListingArrivesWhole) {
    writeFile(remote / "log.txt", "first");
    const auto directory = remote.string();
    auto page = onMain(
        [this, directory] { return workspace->listRemoteDirectoryPage(directory, "", 500); });
    ASSERT_EQ(page.entries.size(), 1u);
    const auto listed = page.entries[0];
    const auto grown = std::string("first") + patternBytes(200'000);
    writeFile(remote / "log.txt", grown);

    const auto to = local / "sub" / "log.txt";
    EXPECT_EQ(
        outcome([this, listed, to] { return workspace->downloadRemoteFile(listed, to, true); }),
        "ok");
    EXPECT_TRUE(fileContent(to) == grown);
    EXPECT_FALSE(std::filesystem::exists(to.native() + ".sftp-part"));

    writeFile(to, "mine");
    EXPECT_EQ(
        outcome([this, listed, to] { return workspace->downloadRemoteFile(listed, to, false); }),
        "fs:" + std::make_error_code(std::errc::file_exists).message());
    EXPECT_EQ(fileContent(to), "mine");
}

// Directories, renames and removal over SFTP.
TEST_F(SFTPFiles, MakesRenamesAndRemoves) {
    const auto directory = remote.string();
    EXPECT_EQ(
        outcome([this, directory] { return workspace->createRemoteDirectory(directory, "made"); }),
        "ok");
    EXPECT_TRUE(std::filesystem::is_directory(remote / "made"));
    NerimRemoteFile made;
    made.path = (remote / "made").string();
    made.nameBytes = "made";
    made.kind = NerimRemoteFileKind::directory;
    EXPECT_EQ(outcome([this, made, directory] {
                  return workspace->renameRemoteItem(made, directory, "moved");
              }),
              "ok");
    made.path = (remote / "moved").string();
    EXPECT_EQ(outcome([this, made] { return workspace->removeRemoteItem(made); }), "ok");
    EXPECT_FALSE(std::filesystem::exists(remote / "moved"));
    EXPECT_EQ(outcome([this] { return workspace->beginRemoteDownload("/x"); }),
              "remote:unsupportedServer");
}

// Without an SSH client an operation waits for the connect it starts; when the host cannot be
// reached it fails with disconnected.
TEST_F(SFTPFiles, OperationWhileDisconnectedConnectsFirstOrFailsAsDisconnected) {
    onMain([this] { return workspace->disconnect(); });
    const auto directory = remote.string();
    EXPECT_EQ(outcome([this, directory] { return workspace->statRemoteFile(directory); }), "ok");
    EXPECT_EQ(status(), NerimWorkspaceStatus(NerimWorkspaceConnected{}));

    onMain([this] { return workspace->disconnect(); });
    sshd.reset();
    EXPECT_EQ(outcome([this, directory] { return workspace->statRemoteFile(directory); }),
              "remote:disconnected");
}

} // namespace
} // namespace nerim::testing
