/*
 * Checks the titles shown for connection and sync states, how those states compare, and where the
 * known hosts file lies. The fixture keeps the language in a defaults file inside a temporary
 * folder, and its localization follows each change, so one test can ask for the same title in two
 * languages. The known hosts test stands apart from the fixture, as it depends on an environment
 * variable and on an object shared by the whole process.
 */
#include <gtest/gtest.h>

#include <core/hosts/known_hosts_location.h>
#include <core/hosts/nerim_host_status.h>
#include <core/hosts/nerim_remote_file_error.h>
#include <core/platform/core_context.h>
#include <support/temporary_folder.h>

namespace nerim {
namespace {

class HostStatusTest : public ::testing::Test {
protected:
    void setLanguage(const char* raw) { defaults_.setValue("nerim.app-language.v1", raw); }

    // The order of these three members matters: they are built from top to bottom, the defaults
    // need the folder's path and the localization needs the defaults.
    test::TemporaryFolder folder_;
    UserDefaults defaults_{folder_.path() / "defaults.json"};
    NerimLocalization localization_{defaults_, [] { return std::string("en_US"); }};
};

TEST_F(HostStatusTest, ReconnectingShowsTheAttemptUngroupedInBothLanguages) {
    setLanguage("en");
    EXPECT_EQ(title(NerimWorkspaceReconnecting{12}, localization_), "Reconnecting (attempt 12)");
    // Four digits are the shortest number that grouping would change, to "1,234" in English.
    EXPECT_EQ(title(NerimWorkspaceReconnecting{1234}, localization_),
              "Reconnecting (attempt 1234)");
    setLanguage("zh-Hans");
    EXPECT_EQ(title(NerimWorkspaceReconnecting{1234}, localization_), "正在重连（第 1234 次）");
}

TEST_F(HostStatusTest, TitlesIgnoreMessagesAndFollowTheLanguageAtEachCall) {
    setLanguage("en");
    // The message is payload only: two failures with different messages share a title, though they
    // compare as unequal statuses.
    EXPECT_EQ(title(NerimWorkspaceFailed{"a"}, localization_),
              title(NerimWorkspaceFailed{"b"}, localization_));
    EXPECT_EQ(title(NerimWorkspaceFailed{"a"}, localization_), "Connection failed");
    EXPECT_EQ(title(NerimHostSyncUnavailable{"x"}, localization_),
              title(NerimHostSyncUnavailable{"y"}, localization_));
    EXPECT_EQ(title(NerimHostSyncReady{}, localization_), "System keyring");
    EXPECT_EQ(title(NerimConnectionPhase::loadingSessions, localization_),
              "Loading the remote sessions…");
    setLanguage("zh-Hans");
    // The same localization object answers in the other language now, so titles must not be kept
    // across a language change.
    EXPECT_EQ(title(NerimHostSyncReady{}, localization_), "系统密钥环");
    EXPECT_EQ(title(NerimWorkspaceConnected{}, localization_), "已连接");
    EXPECT_EQ(NerimRemoteFileError(NerimRemoteFileError::Kind::disconnected)
                  .errorDescription(localization_),
              "Host 尚未连接");
}

TEST_F(HostStatusTest, StatusesCompareCaseAndPayload) {
    EXPECT_EQ(NerimWorkspaceStatus(NerimWorkspaceReconnecting{3}),
              NerimWorkspaceStatus(NerimWorkspaceReconnecting{3}));
    EXPECT_NE(NerimWorkspaceStatus(NerimWorkspaceReconnecting{3}),
              NerimWorkspaceStatus(NerimWorkspaceReconnecting{4}));
    EXPECT_NE(NerimWorkspaceStatus(NerimWorkspaceFailed{"a"}),
              NerimWorkspaceStatus(NerimWorkspaceFailed{"b"}));
    // Messages compare by canonical equivalence, so the composed and the decomposed accent count
    // as the same text.
    EXPECT_EQ(NerimHostSyncStatus(NerimHostSyncUnavailable{"caf\u00e9"}),
              NerimHostSyncStatus(NerimHostSyncUnavailable{"cafe\u0301"}));
    EXPECT_NE(NerimHostSyncStatus(NerimHostSyncLocalCache{}),
              NerimHostSyncStatus(NerimHostSyncSyncing{}));
}

TEST(KnownHostsLocationTest, SharedStoreIsMadeOnceOnTheDataFolderWithoutTouchingIt) {
    test::TemporaryFolder folder;
    // Set before the path is asked for and the shared store is first made, since both are expected
    // to lie under this folder.
    setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    EXPECT_EQ(knownHostsFileURL(), folder.path() / "nerim-shell" / "known_hosts");
    CoreContext core;
    auto& first = sharedKnownHosts(core.executor());
    auto& second = sharedKnownHosts(core.executor());
    // The addresses are compared: the second call must return the same object, not an equal one.
    EXPECT_EQ(&first, &second);
    // Making the store creates nothing on disk, not even its folder.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "nerim-shell"));
}

} // namespace
} // namespace nerim
