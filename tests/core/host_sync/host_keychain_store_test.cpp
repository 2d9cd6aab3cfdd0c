/*
 * Runs the host keychain store against a Secret Service keyring and checks what a synchronize pass
 * returns, what it writes and what stays stored. The keyring tests usually plant items, hand local
 * entries to a pass, then compare the merged list, the log of writes and the entries read back. A
 * pass that is expected to fail goes through attempt, which yields a SyncFailure in place of the
 * list. Versions of one host are told apart by time first and by mutation id second. The last two
 * tests do their work in a child process, because they lock the keyring or need a bus without a
 * service.
 */
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <support/case_names.h>
#include <support/run_command.h>

#include "../hosts/host_sync_test_values.h"
#include "host_keychain_store_fixture.h"

namespace nerim::testing {
namespace {

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

// Keeps the order of the entries, so comparing the result with a sorted list checks the order of a
// merge as well as its members.
std::vector<std::string> ids(const std::vector<NerimHostSyncEntry>& entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto& entry : entries) {
        out.push_back(entry.profile.id.uppercaseString());
    }
    return out;
}

// Works on a copy, so the caller's list keeps its order. Byte order puts the digits 0 to 9 before
// the letters A to F in upper-case UUID strings.
std::vector<std::string> sorted(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
}

TEST_F(HostKeychainStoreTest, EmptyKeyringGetsEveryLocalEntryBackSortedById) {
    const std::vector local{entry("c", 3), entry("a", 1), entry("b", 2, true)};
    const auto merged = synchronize(local);
    EXPECT_EQ(ids(merged), sorted(ids(local)));
    // No stored version exists to compare with, so each of the three entries costs one write.
    EXPECT_EQ(items->writes().size(), 3u);
    const auto stored = storedItems();
    ASSERT_EQ(stored.size(), 3u);
    for (const auto& item : stored) {
        EXPECT_EQ(item.label, "Nerim Host");
    }
    for (const auto& written : local) {
        EXPECT_EQ(storedEntry(written.profile.id), written);
    }
    // Nothing changed since: every item is read, none written.
    EXPECT_EQ(synchronize(local), merged);
    // The log goes on counting across passes: 3 here means that the second pass added nothing to
    // the 3 writes of the first.
    EXPECT_EQ(items->writes().size(), 3u);
}

TEST_F(HostKeychainStoreTest, StoredItemsComeBackSortedWithoutWritesWhenNothingIsLocal) {
    const std::vector stored{entry("x", 5), entry("y", 6, true)};
    for (const auto& item : stored) {
        plant(item);
    }
    // Only stored copies take part, so they win unopposed, and the keyring already holds what the
    // merge returns.
    const auto merged = synchronize({});
    EXPECT_EQ(ids(merged), sorted(ids(stored)));
    EXPECT_TRUE(items->writes().empty());
}

// Two versions of one host. The times are compared first; the ids are the leading hexadecimal
// digits of the mutation ids, which matter when the times are equal.
struct VersionCase {
    std::string name;
    double localTime;
    char localID;
    double storedTime;
    char storedID;
    bool localWins;
};

class HostKeychainStoreVersions : public HostKeychainStoreTest,
                                  public ::testing::WithParamInterface<VersionCase> {};

TEST_P(HostKeychainStoreVersions, TheWinnerComesBackAndIsWrittenOnlyWhenItIsLocal) {
    const auto& c = GetParam();
    const auto host = profile("box");
    // The copy keeps the host id, so both versions compete for one place, while the other name
    // lets the comparisons below tell which one won.
    auto renamed = host;
    renamed.name = "box elsewhere";
    const NerimHostSyncEntry local{host, c.localTime, uuidStartingWith(c.localID), false};
    // Equal digits must mean the very same mutation id. Two random ids that merely share a first
    // digit would be ordered by their remaining digits, and the complete tie would come out
    // differently from run to run.
    const auto storedID = c.storedID == c.localID ? local.mutationID : uuidStartingWith(c.storedID);
    const NerimHostSyncEntry stored{renamed, c.storedTime, storedID, false};
    plant(stored);

    const auto merged = synchronize({local});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged.front(), c.localWins ? local : stored);
    // A write is due only when the keyring holds the losing version: local time 12 against stored
    // 11 costs one write, local 10 against stored 11 costs none.
    EXPECT_EQ(items->writes().size(), c.localWins ? 1u : 0u);
    EXPECT_EQ(storedEntry(host.id), c.localWins ? local : stored);
}

// At equal times of 10 the id starting with A beats the one starting with 0, whichever side holds
// it. In the complete tie time and id agree but the names differ, and the local entry wins and
// replaces the stored one.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostKeychainStoreVersions,
    ::testing::Values(VersionCase{"StoredLaterWins", 10, '5', 11, '5', false},
                      VersionCase{"LocalLaterWins", 12, '5', 11, '5', true},
                      VersionCase{"EqualTimeLocalIdA", 10, 'A', 10, '0', true},
                      VersionCase{"EqualTimeStoredIdA", 10, '0', 10, 'A', false},
                      VersionCase{"CompleteTieOtherProfileLocalWins", 10, '7', 10, '7', true}),
    [](const auto& info) { return info.param.name; });

// liveTime is set against the tombstone's fixed time of 100; visible tells whether the live
// version is expected to win.
struct TombstoneCase {
    std::string name;
    double liveTime;
    bool visible;
};

class HostKeychainStoreTombstones : public HostKeychainStoreTest,
                                    public ::testing::WithParamInterface<TombstoneCase> {};

// A deletion gets no priority over a live entry. At 101 the live version replaces the tombstone.
// At 99 the tombstone wins, so the merge still returns one entry, but visibleHostProfiles leaves
// it out and the stored item stays marked as deleted.
TEST_P(HostKeychainStoreTombstones, TheLaterVersionDecidesAndTheItemStays) {
    const auto host = profile("gone or back");
    const NerimHostSyncEntry tombstone{host, 100, UUID::random(), true};
    plant(tombstone);
    const NerimHostSyncEntry live{host, GetParam().liveTime, UUID::random(), false};

    const auto merged = synchronize({live});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(visibleHostProfiles(merged).size(), GetParam().visible ? 1u : 0u);
    const auto kept = storedEntry(host.id);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->isDeleted, !GetParam().visible);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostKeychainStoreTombstones,
                         ::testing::Values(TombstoneCase{"LiveAfterBringsItBack", 101, true},
                                           TombstoneCase{"LiveBeforeStaysHidden", 99, false}),
                         [](const auto& info) { return info.param.name; });

// Breaks one thing at a time, the account or the data. With the lower-case account the data is a
// valid entry, so only the spelling of the account can make the pass fail.
struct UnreadableCase {
    std::string name;
    bool lowerCaseAccount;
    std::string data; // empty: the entry's own JSON
};

class HostKeychainStoreUnreadable : public HostKeychainStoreTest,
                                    public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(HostKeychainStoreUnreadable, FailsTheWholePassWithoutWriting) {
    const auto& c = GetParam();
    const auto bad = entry("bad", 1);
    const auto text = c.data.empty() ? encodeHostSyncEntry(bad) : c.data;
    plant(c.lowerCaseAccount ? bad.profile.id.lowercaseString() : bad.profile.id.uppercaseString(),
          text);

    // The entry "new" would need a write if the pass went on, so the empty log below shows that
    // one bad item stops the writes for other hosts too. The bad host is also local, and its valid
    // local copy does not replace the stored one.
    const auto outcome = attempt({entry("new", 2), bad});
    // Null when the pass succeeded, so the assertion has to come before the failure is read.
    const auto* failure = std::get_if<SyncFailure>(&outcome);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, NerimHostSyncError::Kind::invalidRecord);
    EXPECT_EQ(failure->text, "系统密钥环中的 Host 配置无法读取");
    EXPECT_TRUE(items->writes().empty());
    // The planted item is still the only one: the failed pass neither removed it nor added "new".
    EXPECT_EQ(storedItems().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostKeychainStoreUnreadable,
                         ::testing::Values(UnreadableCase{"LowerCaseAccount", true, ""},
                                           UnreadableCase{"NotJson", false, "not json"},
                                           UnreadableCase{"MissingKey", false,
                                                          R"({"entries":[]})"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(HostKeychainStoreTest, AHostOfALaterVersionIsLeftUntouched) {
    // This version's copy of the host, and the later version's in the keyring.
    const auto older = entry("later", 1);
    // Changes one value of an otherwise valid entry, so the unknown protocol alone makes it
    // unreadable. Its time of 5 is later than the local 1, so writing the local copy over it would
    // lose the newer version.
    auto later = nlohmann::json::parse(encodeHostSyncEntry({older.profile, 5, UUID::random()}));
    later["profile"]["connectionProtocol"] = "quic2";
    plant(older.profile.id.uppercaseString(), later.dump());
    const auto fresh = entry("fresh", 2);

    // Unlike broken data, an unknown protocol does not fail the pass. The result equals a merge of
    // the local entries with an empty list, and the local copy of that host is returned without
    // being written.
    const auto merged = synchronize({older, fresh});
    EXPECT_EQ(merged, mergeHostSyncEntries({older, fresh}, {}));
    // The log names the operation and the account: "add" for a host with no item yet, where
    // replacing an item is logged as "put".
    EXPECT_EQ(items->writes(), std::vector{"add " + fresh.profile.id.uppercaseString()});
    const auto data = planted->find(std::string(NerimHostKeychainStore::defaultService),
                                    older.profile.id.uppercaseString());
    // The bytes are compared with the planted text, as a decoded and rewritten item could hold the
    // same values and still differ.
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), later.dump());
}

TEST_F(HostKeychainStoreTest, AHostStoredTwiceIsComparedAgainstTheCopyTheMergeKeeps) {
    const auto host = profile("twice");
    const NerimHostSyncEntry older{host, 1, UUID::random(), false};
    const NerimHostSyncEntry newer{host, 2, UUID::random(), false};
    plant(newer);
    // A second item under the same account, made behind the store with secret-tool: an extra
    // attribute keeps it from replacing the first.
    const auto planted = test::runCommand(
        {"secret-tool", "store", "--label=Nerim Host", "xdg:schema",
         std::string(SecretServiceStore::schemaName), "service",
         std::string(NerimHostKeychainStore::defaultService), "account", host.id.uppercaseString(),
         "access-group", accessGroup, "synchronizable", "true", "copy", "older"},
        encodeHostSyncEntry(older));
    // This local result hides the fixture's planted inside this test.
    ASSERT_EQ(planted.exitCode, 0) << planted.output;
    // Guards the setup: with a single item left there would be no duplicate, and the checks below
    // would prove nothing.
    ASSERT_EQ(storedItems().size(), 2u);

    // Nothing is local, so a write could come only from measuring the merged entry of time 2
    // against the stored copy of time 1. The empty log shows that the stored copy of time 2 was
    // the one compared.
    const auto merged = synchronize({});
    EXPECT_EQ(merged, std::vector{newer});
    EXPECT_TRUE(items->writes().empty());
}

TEST_F(HostKeychainStoreTest, AnExistingItemIsReplacedInPlace) {
    auto first = entry("box", 1);
    plant(first);
    // Same host id, so same account; the time going from 1 to 2 makes this version win over the
    // planted one.
    auto second = first;
    second.modifiedAt = 2;
    second.profile.name = "renamed";
    second.mutationID = UUID::random();
    EXPECT_EQ(synchronize({second}), std::vector{second});
    // A single "put" and no "add": the item count below stays at 1 because the existing item takes
    // the new data.
    EXPECT_EQ(items->writes(),
              std::vector<std::string>{"put " + first.profile.id.uppercaseString()});
    EXPECT_EQ(storedItems().size(), 1u);
    EXPECT_EQ(storedEntry(first.profile.id), second);
}

struct ErrorTextCase {
    std::string name;
    std::int32_t status;
    std::string language;
    std::string text;
};

class HostSyncErrorTexts : public ::testing::TestWithParam<ErrorTextCase> {};

TEST_P(HostSyncErrorTexts, FollowTheStatusInOrder) {
    const auto& c = GetParam();
    test::ScratchFolder scratch{"nerim-host-sync-texts"};
    UserDefaults defaults(scratch / "defaults.json");
    // The language is stored before the localization is built and the text is asked for.
    defaults.setValue("nerim.app-language.v1", c.language);
    const NerimLocalization localization(defaults);
    const auto error = NerimHostSyncError::fromStatus(c.status, localization);
    EXPECT_EQ(error.kind(), NerimHostSyncError::Kind::status);
    EXPECT_EQ(error.status(), c.status);
    // what() returns a C string, so the contents are compared here, not the pointers.
    EXPECT_STREQ(error.what(), c.text.c_str());
}

// A status without a text of its own falls back to a general one that carries the number, as
// -12345 does in both languages.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostSyncErrorTexts,
    ::testing::Values(
        ErrorTextCase{"NotAvailable", -25291, "zh-Hans",
                      "系统密钥环当前不可用；Host 修改已保存在本机"},
        ErrorTextCase{
            "NotAvailableEnglish", -25291, "en",
            "The system keyring is not available; host changes are kept on this computer"},
        ErrorTextCase{"Refused", -34018, "zh-Hans",
                      "Secret Service 拒绝了 Nerim Shell 对 Host 同步项的访问"},
        ErrorTextCase{"Locked", -25308, "zh-Hans", "密钥环已锁定。请解锁后重试。"},
        ErrorTextCase{"LockedEnglish", -25308, "en",
                      "The keyring is locked. Unlock it and try again."},
        ErrorTextCase{"Unknown", -12345, "zh-Hans", "Host Keychain 错误：-12345"},
        ErrorTextCase{"UnknownEnglish", -12345, "en", "Host keychain error: -12345"}),
    [](const auto& info) { return info.param.name; });

// Locking the keyring disturbs the other tests of the process: a child process of its own.
TEST_F(HostKeychainStoreTest, LockedKeyringFailsWithItsStatusAndText) {
    // The steps below run only where this answers true, so the process shared with the other tests
    // leaves before it can lock anything.
    if (!test::inPrivateKeyringProcess()) {
        return;
    }
    // A search that finds nothing is not refused: the collection must hold an item.
    plant(entry("present", 1));
    // Has to follow the planting and come before the pass, so that the pass is the first to meet
    // the locked collection.
    test::lockPrivateKeyring();
    const auto outcome = attempt({entry("new", 2)});
    const auto* failure = std::get_if<SyncFailure>(&outcome);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, NerimHostSyncError::Kind::status);
    EXPECT_EQ(failure->status, -25308);
    // Unlocked again before the items are counted. The count of 1 is the planted item alone, so
    // "new" was not stored.
    test::unlockPrivateKeyring();
    EXPECT_EQ(storedItems().size(), 1u);
}

// No Secret Service answers on the bus this child process is given.
TEST(HostKeychainStoreWithoutService, FailsAsNotAvailable) {
    constexpr const char* childVariable = "NERIM_NO_SECRET_SERVICE_CHILD";
    // The first run starts this same executable with the variable set and a filter for this test
    // alone. The child finds the variable and skips the block; without that mark each child would
    // start another.
    if (std::getenv(childVariable) == nullptr) {
        setenv(childVariable, "1", 1);
        const auto child = test::runCommand(
            {"/proc/self/exe", "--gtest_filter=HostKeychainStoreWithoutService.*"});
        // Otherwise children started by later tests, or a repeat of this one, would inherit the
        // mark.
        unsetenv(childVariable);
        EXPECT_EQ(child.exitCode, 0) << child.output;
        // GoogleTest also exits with 0 when a filter matches no test, so the exit code alone would
        // not show that the test ran.
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
        return;
    }
    test::ScratchFolder scratch{"nerim-no-secret-service"};
    // The path lies in the scratch folder, where no bus is listening. It is set before the store
    // is created, so the store cannot reach the session's real bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (scratch / "no-bus").string()).c_str(), 1);
    // This temporary object writes the language and is gone at the end of the statement; the
    // object below is built on the same file.
    UserDefaults(scratch / "defaults.json").setValue("nerim.app-language.v1", "zh-Hans");
    UserDefaults defaults(scratch / "defaults.json");
    auto localization = std::make_shared<NerimLocalization>(defaults);
    CoreContext core{ThreadCount{1}};
    auto pool = std::make_shared<BlockingPool>(ThreadCount{1});
    auto store = std::make_shared<NerimHostKeychainStore>(
        core.executor(), std::make_shared<SecretServiceStore>("nerim-no-service"), pool,
        localization);
    using Outcome = std::optional<SyncFailure>;
    // The exception becomes a value inside the coroutine, so its status and text can be checked
    // once runSync returns. An empty result means that the pass succeeded, which the assertion
    // below rejects.
    const auto failure = runSync(core.executor(), [store]() -> asio::awaitable<Outcome> {
        try {
            co_await store->synchronize({});
        } catch (const NerimHostSyncError& error) {
            co_return SyncFailure{error.kind(), error.status(), error.what()};
        }
        co_return std::nullopt;
    });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, -25291);
    EXPECT_EQ(failure->text, "系统密钥环当前不可用；Host 修改已保存在本机");
}

} // namespace
} // namespace nerim::testing
