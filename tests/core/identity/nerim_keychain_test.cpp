#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <core/identity/nerim_identity_import_error.h>
#include <core/identity/nerim_keychain.h>
#include <core/identity/nerim_keychain_error.h>
#include <core/identity/secret_service_store.h>
#include <support/private_keyring.h>

#include "async_test_support.h"
#include "identity_test_support.h"
#include "scripted_user_presence_gate.h"

namespace nerim {
namespace {

using Answer = test::ScriptedUserPresenceGate::Answer;
using test::runBlocking;

const std::string keyService(NerimKeychain::privateKeyService);
// Long enough for a posted cancellation to reach an idle task's strand.
constexpr auto cancellationDelivery = std::chrono::milliseconds(200);
const std::string recordService(NerimKeychain::recordService);

// Forwards to the real store; a test may make one kind of call fail or run a hook first.
class InterceptingStore final : public SecretItemStore {
public:
    explicit InterceptingStore(std::shared_ptr<SecretItemStore> real) : real_(std::move(real)) {}

    std::function<void(const std::string& service)> beforeFind;
    std::optional<std::int32_t> failRecordWrites;

    void add(const std::string& s, const std::string& a, const std::string& l, const SecretBytes& d,
             Synchronizable y) override {
        real_->add(s, a, l, d, y);
    }
    void put(const std::string& s, const std::string& a, const std::string& l, const SecretBytes& d,
             Synchronizable y) override {
        if (failRecordWrites && s == recordService) {
            throw SecretServiceError(*failRecordWrites, "injected");
        }
        real_->put(s, a, l, d, y);
    }
    std::optional<SecretBytes> find(const std::string& s, const std::string& a) override {
        if (beforeFind) {
            beforeFind(s);
        }
        return real_->find(s, a);
    }
    bool contains(const std::string& s, const std::string& a) override {
        return real_->contains(s, a);
    }
    std::vector<Item> all(const std::string& s) override { return real_->all(s); }
    bool remove(const std::string& s, const std::string& a) override { return real_->remove(s, a); }

private:
    std::shared_ptr<SecretItemStore> real_;
};

template <class F>
std::optional<NerimKeychainError> keychainErrorOf(F call) {
    try {
        call();
    } catch (const NerimKeychainError& error) {
        return error;
    }
    return std::nullopt;
}

class KeychainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::usePrivateKeyring(); }

    void SetUp() override {
        // Each test has items of its own: a private access group.
        accessGroup = "nerim-test-" + UUID::random().lowercaseString();
        real = std::make_shared<SecretServiceStore>(accessGroup);
        store = std::make_shared<InterceptingStore>(real);
        gate = std::make_shared<test::ScriptedUserPresenceGate>();
        keychain = std::make_shared<NerimKeychain>(store, gate, pool);
    }

    std::vector<std::uint8_t> fixtureKey(const std::vector<std::string>& args) {
        return test::readFileBytes(
            test::sshKeygen(scratch, "key-" + std::to_string(++fixtures), args));
    }

    std::vector<NerimKeyRecord> records() { return runBlocking(context, keychain->records()); }

    CoreContext context{ThreadCount{2}};
    std::shared_ptr<BlockingPool> pool = std::make_shared<BlockingPool>(ThreadCount{2});
    test::ScratchFolder scratch;
    int fixtures = 0;
    std::string accessGroup;
    std::shared_ptr<SecretServiceStore> real;
    std::shared_ptr<InterceptingStore> store;
    std::shared_ptr<test::ScriptedUserPresenceGate> gate;
    std::shared_ptr<NerimKeychain> keychain;
};

TEST_F(KeychainTest, GenerateListRenameUnlockAndDeleteRealItems) {
    const auto record =
        runBlocking(context, keychain->generateKey("Work", NerimKeyAlgorithm::ed25519));
    EXPECT_EQ(record.name, "Work");
    EXPECT_TRUE(record.publicKey.starts_with("ssh-ed25519 "));
    EXPECT_TRUE(record.biometricProtected);
    EXPECT_EQ(records(), std::vector{record});

    // The private key lives only in the item's secret, never in its label or attributes.
    const auto keyItems = real->all(keyService);
    ASSERT_EQ(keyItems.size(), 1u);
    EXPECT_EQ(keyItems[0].account, record.id.uppercaseString());
    EXPECT_EQ(keyItems[0].label.find("PRIVATE"), std::string::npos);
    EXPECT_TRUE(std::string(keyItems[0].data.begin(), keyItems[0].data.end())
                    .starts_with("-----BEGIN OPENSSH PRIVATE KEY-----"));

    const auto renamed = runBlocking(context, keychain->renameKey(record, "Personal"));
    EXPECT_EQ(renamed.id, record.id);
    EXPECT_EQ(renamed.name, "Personal");
    EXPECT_EQ(records(), std::vector{renamed});

    gate->script(Answer::confirm);
    const auto identity =
        runBlocking(context, keychain->unlockIdentity(record.id, "Connect to prod"));
    EXPECT_EQ(identity.authorizedKey(), record.publicKey);
    EXPECT_EQ(gate->reasons(), std::vector<std::string>{"Connect to prod"});

    runBlocking(context, keychain->deleteKey(record.id));
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(real->all(keyService).empty());
    // Deleting what is already gone counts as done.
    EXPECT_NO_THROW(runBlocking(context, keychain->deleteKey(record.id)));
    EXPECT_NO_THROW(runBlocking(context, keychain->deleteKey(UUID::random())));
}

TEST_F(KeychainTest, ImportKeepsTheKeyAndRefusesADuplicate) {
    const auto file = fixtureKey({"-t", "rsa", "-b", "2048", "-m", "PKCS8"});
    const UUID id = UUID::random();
    const auto record = runBlocking(context, keychain->importKey(file, "Imported", id));
    EXPECT_EQ(record.id, id);
    EXPECT_EQ(record.publicKey, NerimIdentity::importPrivateKey(file).authorizedKey());

    const auto duplicate =
        keychainErrorOf([&] { runBlocking(context, keychain->importKey(file, "Again", id)); });
    ASSERT_TRUE(duplicate);
    EXPECT_EQ(duplicate->kind(), NerimKeychainError::Kind::status);
    EXPECT_EQ(duplicate->status(), -25299);
    EXPECT_EQ(records(), std::vector{record});

    gate->script(Answer::confirm);
    EXPECT_EQ(runBlocking(context, keychain->unlockIdentity(id, "r")).publicKeyBlob(),
              NerimIdentity::importPrivateKey(file).publicKeyBlob());
}

TEST_F(KeychainTest, FailedRecordWriteTakesTheKeyItemBackOut) {
    store->failRecordWrites = -25308;
    const UUID id = UUID::random();
    const auto error = keychainErrorOf([&] {
        runBlocking(context, keychain->importKey(fixtureKey({"-t", "ed25519"}), "K", id));
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status(), -25308);
    EXPECT_EQ(real->find(keyService, id.uppercaseString()), std::nullopt);
    EXPECT_TRUE(records().empty());
}

TEST_F(KeychainTest, ImportErrorsPassThroughAndStoreNothing) {
    try {
        runBlocking(context, keychain->importKey(fixtureKey({"-t", "ed25519", "-N", "pw"}), "K",
                                                 UUID::random()));
        ADD_FAILURE() << "imported an encrypted key";
    } catch (const NerimIdentityImportError& error) {
        EXPECT_EQ(error.kind(), NerimIdentityImportError::Kind::encryptedKeyUnsupported);
    }
    EXPECT_TRUE(real->all(keyService).empty());
}

TEST_F(KeychainTest, UnlockFailures) {
    const auto record = runBlocking(context, keychain->generateKey("K", NerimKeyAlgorithm::rsa));
    gate->script(Answer::refuse);
    auto error =
        keychainErrorOf([&] { runBlocking(context, keychain->unlockIdentity(record.id, "r")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), NerimKeychainError::Kind::authenticationFailed);
    EXPECT_STREQ(error->what(), "本地身份验证失败");

    gate->script(Answer::unavailable);
    error =
        keychainErrorOf([&] { runBlocking(context, keychain->unlockIdentity(record.id, "r")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), NerimKeychainError::Kind::authenticationUnavailable);

    error = keychainErrorOf(
        [&] { runBlocking(context, keychain->unlockIdentity(UUID::random(), "r")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), NerimKeychainError::Kind::synchronizationPending);

    // A corrupt private-key item, seeded from outside, with a record that asks for no presence.
    const UUID corrupt = UUID::random();
    test::seedItem(accessGroup, keyService, corrupt.uppercaseString(), "not a key");
    const NerimKeyRecord open{corrupt, "Open", "", false};
    real->put(recordService, corrupt.uppercaseString(), "r", [&] {
        const std::string json = R"({"id":")" + corrupt.uppercaseString() +
                                 R"(","name":"Open","publicKey":"","biometricProtected":false})";
        return SecretBytes(json.begin(), json.end());
    }());
    const auto asked = gate->reasons().size();
    error = keychainErrorOf([&] { runBlocking(context, keychain->unlockIdentity(corrupt, "r")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), NerimKeychainError::Kind::status);
    EXPECT_EQ(gate->reasons().size(), asked);
    // The listing still shows it: the record decodes.
    EXPECT_EQ(records().size(), 2u);
}

TEST_F(KeychainTest, UndecodableRecordsAreLeftOutOfTheListing) {
    const auto record =
        runBlocking(context, keychain->generateKey("K", NerimKeyAlgorithm::ed25519));
    test::seedItem(accessGroup, recordService, UUID::random().uppercaseString(), "{not json");
    test::seedItem(accessGroup, recordService, UUID::random().uppercaseString(),
                   R"({"id":"nope"})");
    EXPECT_EQ(records(), std::vector{record});
}

TEST_F(KeychainTest, CancellationBeforeStartAndAfterLoading) {
    const auto record =
        runBlocking(context, keychain->generateKey("K", NerimKeyAlgorithm::ed25519));

    // Cancelled before the unlock starts: nothing is asked or read.
    auto go = OneShotContinuation<void>::make();
    std::atomic<int> finds = 0;
    store->beforeFind = [&](const std::string&) { ++finds; };
    auto early =
        Task<NerimIdentity>::spawn(context.executor(), [&]() -> asio::awaitable<NerimIdentity> {
            co_await go->awaitOutcome(AwaiterCancellation::ignore);
            co_return co_await keychain->unlockIdentity(record.id, "r");
        });
    early.cancel();
    std::this_thread::sleep_for(cancellationDelivery);
    go->resume();
    EXPECT_THROW(test::waitFor(context, early), CancellationError);
    EXPECT_EQ(finds, 0);
    EXPECT_TRUE(gate->reasons().empty());

    // Cancelled while the key is being loaded: the loaded identity is dropped.
    Task<NerimIdentity> late;
    std::atomic<bool> ready = false;
    store->beforeFind = [&](const std::string& service) {
        if (service == keyService) {
            while (!ready) {
                std::this_thread::yield();
            }
            late.cancel();
            std::this_thread::sleep_for(cancellationDelivery);
        }
    };
    gate->script(Answer::confirm);
    late = Task<NerimIdentity>::spawn(context.executor(),
                                      [&]() { return keychain->unlockIdentity(record.id, "r"); });
    ready = true;
    EXPECT_THROW(test::waitFor(context, late), CancellationError);
    EXPECT_EQ(gate->reasons().size(), 1u);
}

TEST(KeychainErrorTexts, StatusTexts) {
    EXPECT_STREQ(NerimKeychainError::fromStatus(-12345).what(), "Keychain 错误：-12345");
    EXPECT_STREQ(NerimKeychainError::fromStatus(-25299).what(), "密钥环中已存在指定的项目。");
    EXPECT_STREQ(NerimKeychainError::fromStatus(-34018).what(),
                 "Secret Service 拒绝了 Nerim Shell 对密钥存储的访问");
    EXPECT_STREQ(NerimKeychainError(NerimKeychainError::Kind::missingData).what(),
                 "Keychain 返回了空密钥");
    EXPECT_STREQ(NerimKeychainError(NerimKeychainError::Kind::importedKeyMismatch).what(),
                 "选择的私钥与这条 Key 记录的公钥不匹配");
}

// Locking the collection would disturb the other tests of this process, so the
// locked case runs in a child process with a keyring of its own.
TEST(LockedKeyring, BackgroundCallsGetTheLockedStatusWithoutAPrompt) {
    if (!test::inPrivateKeyringProcess()) {
        return;
    }
    CoreContext context{ThreadCount{1}};
    auto pool = std::make_shared<BlockingPool>(ThreadCount{1});
    auto gate = std::make_shared<test::ScriptedUserPresenceGate>();
    auto store = std::make_shared<SecretServiceStore>("nerim-locked-test");
    NerimKeychain keychain(store, gate, pool);
    const auto record = runBlocking(context, keychain.generateKey("K", NerimKeyAlgorithm::ed25519));
    test::lockPrivateKeyring();

    const auto expectLocked = [](const std::optional<NerimKeychainError>& error) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->status(), -25308);
    };
    expectLocked(keychainErrorOf([&] { runBlocking(context, keychain.records()); }));
    expectLocked(keychainErrorOf(
        [&] { runBlocking(context, keychain.generateKey("L", NerimKeyAlgorithm::ed25519)); }));
    expectLocked(keychainErrorOf([&] { runBlocking(context, keychain.deleteKey(record.id)); }));
    gate->script(Answer::confirm);
    expectLocked(
        keychainErrorOf([&] { runBlocking(context, keychain.unlockIdentity(record.id, "r")); }));
}

} // namespace
} // namespace nerim
