#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>

#include <core/identity/nerim_input_recovery_store.h>
#include <core/identity/secret_service_store.h>
#include <core/identity/uuid.h>
#include <protocol/nerim_protocol_error.h>
#include <support/private_keyring.h>

#include "identity_test_support.h"

namespace nerim {
namespace {

using Store = NerimInputRecoveryStore;
using namespace std::chrono_literals;

const Store::Date someDate = Store::Date(std::chrono::seconds(1'700'000'000));

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// The vault on the real Secret Service, in an access group of its own.
std::shared_ptr<Store> secretServiceStore(const std::string& accessGroup,
                                          const test::ScratchFolder& folder) {
    test::usePrivateKeyring();
    return Store::onSecretService(std::make_shared<SecretServiceStore>(accessGroup),
                                  folder / "run" / "lock");
}

template <class F>
std::string storageErrorOf(F call) {
    try {
        call();
    } catch (const NerimInputRecoveryStorageError& error) {
        return error.what();
    }
    return "no error";
}

TEST(InputRecoveryRecordKey, IsTheSHA256OfTheJSONList) {
    const auto digest = test::runCommand(
        {"sh", "-c", "printf '%s' '[\"a\",\"B/c\",\"\"]' | sha256sum | cut -c1-64"});
    EXPECT_EQ(Store::recordKey({"a", "B/c", ""}) + "\n", digest.output);
    EXPECT_EQ(Store::recordKey({"a", "b"}).size(), 64u);
    EXPECT_NE(Store::recordKey({"ab", ""}), Store::recordKey({"a", "b"}));
}

TEST(InputRecoveryVault, RefusesOversizedAndMalformedSnapshots) {
    const std::string id = UUID::random().lowercaseString();
    const auto snapshot = [](const std::string& text) {
        return Store::Snapshot{bytesOf(text), {1}};
    };
    std::string manyRecords = R"({"instanceID":")" + id + R"(","records":{)";
    for (int i = 0; i < 513; ++i) {
        manyRecords += (i ? "," : "") + std::string("\"k") + std::to_string(i) +
                       R"(":{"incarnation":"x","token":null,"generation":0,"touched":0})";
    }
    manyRecords += "}}";
    std::string oversized = R"({"instanceID":")" + id + R"(","records":{},"pad":")";
    oversized += std::string(Store::maximumVaultBytes - oversized.size() - 2, 'x') + "\"}";
    struct Case {
        std::string name;
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"not JSON", "{oops", "input recovery storage is malformed"},
        {"no records", R"({"instanceID":")" + id + R"("})", "input recovery storage is malformed"},
        {"upper-case instance id",
         R"({"instanceID":")" + UUID::random().uppercaseString() + R"(","records":{}})",
         "input recovery storage has an invalid instance id"},
        {"more than 512 records", manyRecords, "input recovery storage holds too many records"},
        {"more than 262,144 bytes", oversized + " ", "input recovery storage is too large"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storageErrorOf([&] { Store::decodeVault(snapshot(c.text)); }), c.error) << c.name;
    }
    ASSERT_EQ(oversized.size(), Store::maximumVaultBytes);
    EXPECT_EQ(Store::decodeVault(snapshot(oversized)).instanceID, id)
        << "exactly the limit is accepted";
}

TEST(InputRecoveryVault, GivesUpAsBusyAfter64LostRaces) {
    // A writer that always loses stands in for 64 other writers winning in a row.
    int attempts = 0;
    Store store([] { return std::optional<Store::Snapshot>(); },
                [&](const auto&, const auto&) {
                    ++attempts;
                    return false;
                });
    EXPECT_EQ(storageErrorOf([&] { store.touchRecord("k", true, someDate); }),
              "input recovery storage is busy");
    EXPECT_EQ(attempts, 64);
}

class InputRecoveryStoreTest : public ::testing::Test {
protected:
    test::ScratchFolder scratch;
    std::string group = "nerim-vault-" + UUID::random().lowercaseString();
    std::shared_ptr<Store> store = secretServiceStore(group, scratch);
};

TEST_F(InputRecoveryStoreTest, InstanceIDIsCreatedOnceAndKept) {
    EXPECT_EQ(store->readData(), std::nullopt);
    const auto id = store->instanceID();
    EXPECT_TRUE(UUID::isCanonicalLowercase(id));
    EXPECT_EQ(store->instanceID(), id);
    EXPECT_EQ(Store::decodeVault(*store->readData()).instanceID, id);

    // An undecodable vault is replaced by instanceID(), refused by the record operations.
    test::seedItem(group, "app.nerim-shell.input-recovery", "vault", "garbage");
    EXPECT_EQ(storageErrorOf([&] { store->touchRecord("k", true, someDate); }),
              "input recovery storage is malformed");
    const auto fresh = store->instanceID();
    EXPECT_NE(fresh, id);
    EXPECT_TRUE(store->touchRecord("k", true, someDate));
}

TEST_F(InputRecoveryStoreTest, RecordLifecycle) {
    EXPECT_EQ(store->touchRecord("k", false, someDate), std::nullopt);
    EXPECT_EQ(store->readData(), std::nullopt) << "a touch that creates nothing writes nothing";

    const auto created = store->touchRecord("k", true, someDate);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->key, "k");
    EXPECT_TRUE(UUID::isCanonicalLowercase(created->incarnation));
    EXPECT_EQ(created->token, std::nullopt);
    EXPECT_EQ(created->generation, 0u);
    EXPECT_EQ(store->touchRecord("k", false, someDate + 1s), created);

    const std::string token = UUID::random().lowercaseString();
    const std::string other = UUID::random().lowercaseString();
    EXPECT_TRUE(store->storeCredential(token, 3, *created));
    const auto stored = *store->touchRecord("k", false, someDate);
    EXPECT_EQ(stored.token, token);
    EXPECT_EQ(stored.generation, 3u);

    struct Case {
        std::string name;
        std::string token;
        std::uint64_t generation;
        Store::Operation operation;
        bool expected;
    };
    Store::Operation otherIncarnation = *created;
    otherIncarnation.incarnation = UUID::random().lowercaseString();
    Store::Operation missing = *created;
    missing.key = "missing";
    const std::vector<Case> cases = {
        {"same generation and token", token, 3, *created, true},
        {"same generation, other token", other, 3, *created, false},
        {"older generation", other, 2, *created, false},
        {"other incarnation", other, 4, otherIncarnation, false},
        {"missing record", other, 4, missing, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store->storeCredential(c.token, c.generation, c.operation), c.expected) << c.name;
    }
    EXPECT_EQ(store->touchRecord("k", false, someDate)->token, token);

    for (const auto& [badToken, generation] :
         {std::pair{other, std::uint64_t{0}},
          std::pair{std::string("NOT-A-UUID"), std::uint64_t{5}},
          std::pair{UUID::random().uppercaseString(), std::uint64_t{5}}}) {
        try {
            store->storeCredential(badToken, generation, *created);
            ADD_FAILURE() << "accepted " << badToken << " at " << generation;
        } catch (const NerimProtocolError& error) {
            EXPECT_EQ(error.kind(), NerimProtocolError::Kind::unexpectedMessage);
            EXPECT_EQ(error.sentence(), "invalid input recovery credential");
        }
    }

    store->invalidateToken(*created, other);
    EXPECT_EQ(store->touchRecord("k", false, someDate)->token, token)
        << "another token changes nothing";
    store->invalidateToken(otherIncarnation, token);
    EXPECT_EQ(store->touchRecord("k", false, someDate)->token, token)
        << "another incarnation changes nothing";
    store->invalidateToken(*created, token);
    EXPECT_EQ(store->touchRecord("k", false, someDate)->token, std::nullopt);

    store->removeRecord("k");
    EXPECT_EQ(store->touchRecord("k", false, someDate), std::nullopt);
    EXPECT_NO_THROW(store->removeRecord("k"));
}

TEST(InputRecoveryEviction, TheLeastRecentlyTouchedRecordMakesRoom) {
    // An in-memory vault keeps 513 touches fast; the Secret Service tests cover the storage.
    std::mutex mutex;
    std::optional<Store::Snapshot> stored;
    int revision = 0;
    Store store(
        [&] {
            std::lock_guard lock(mutex);
            return stored;
        },
        [&](const std::optional<std::vector<std::uint8_t>>& expected,
            const std::vector<std::uint8_t>& data) {
            std::lock_guard lock(mutex);
            if ((stored ? std::optional(stored->revision) : std::nullopt) != expected) {
                return false;
            }
            stored = Store::Snapshot{data, {static_cast<std::uint8_t>(++revision % 256), 1}};
            return true;
        });
    for (int i = 0; i < 512; ++i) {
        store.touchRecord("k" + std::to_string(i), true, someDate + std::chrono::seconds(i));
    }
    store.touchRecord("k0", true, someDate + 1000s); // now k1 is the oldest
    store.touchRecord("new", true, someDate + 1001s);
    const auto vault = Store::decodeVault(*stored);
    EXPECT_EQ(vault.records.size(), 512u);
    EXPECT_TRUE(vault.records.contains("k0"));
    EXPECT_FALSE(vault.records.contains("k1"));
    EXPECT_TRUE(vault.records.contains("new"));
}

constexpr int recordsPerProcess = 40;

// Two processes write the same vault at once; every record of both must survive.
TEST(InputRecoveryTwoProcesses, NoRecordIsLost) {
    if (const char* role = std::getenv("NERIM_VAULT_RACER")) {
        auto store = Store::onSecretService(
            std::make_shared<SecretServiceStore>(std::getenv("NERIM_VAULT_GROUP")),
            std::getenv("NERIM_VAULT_LOCK"));
        for (int i = 0; i < recordsPerProcess; ++i) {
            ASSERT_TRUE(store->touchRecord(std::string(role) + std::to_string(i), true, someDate));
        }
        return;
    }
    test::ScratchFolder scratch;
    const std::string group = "nerim-race-" + UUID::random().lowercaseString();
    auto store = secretServiceStore(group, scratch);
    const std::string lock = (scratch / "run" / "lock").string();
    std::vector<std::string> command = {"env", "NERIM_VAULT_GROUP=" + group,
                                        "NERIM_VAULT_LOCK=" + lock};
    const auto racer = [&](const std::string& role) {
        auto argv = command;
        argv.push_back("NERIM_VAULT_RACER=" + role);
        argv.push_back("/proc/" + std::to_string(getpid()) + "/exe");
        argv.push_back("--gtest_filter=InputRecoveryTwoProcesses.NoRecordIsLost");
        return argv;
    };
    std::string script = "(";
    for (const auto& arg : racer("a")) {
        script += "'" + arg + "' ";
    }
    script += ") > \"$1/a.log\" 2>&1 & (";
    for (const auto& arg : racer("b")) {
        script += "'" + arg + "' ";
    }
    script += ") > \"$1/b.log\" 2>&1 & wait %1; ra=$?; wait %2; rb=$?; exit $((ra + rb))";
    const auto result = test::runCommand({"sh", "-c", script, "sh", scratch.path().string()});
    EXPECT_EQ(result.exitCode, 0) << test::readFileText(scratch / "a.log")
                                  << test::readFileText(scratch / "b.log");
    const auto vault = Store::decodeVault(*store->readData());
    EXPECT_EQ(vault.records.size(), 2u * recordsPerProcess);
}

} // namespace
} // namespace nerim
