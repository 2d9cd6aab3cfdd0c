/*
 * Exercises the app model's key operations against a key store and the stored JSON. A test seeds
 * stored state if it needs any, calls makeModel, runs an operation to its end with onMain, and
 * then compares the model's view, the JSON under keysKey and, in some tests, the keyring's own
 * records. Key operations run one after another, so a test that holds the store begins its work
 * with start, which does not wait, and uses flush to let the queued work finish. The name given to
 * an imported file is checked without a model.
 */
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <core/identity/nerim_keychain_error.h>
#include <support/case_names.h>

#include "app_model_fixture.h"

namespace nerim::testing {
namespace {

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

using nlohmann::json;

using AppModelKeys = AppModelFixture;

// One key file format: name becomes the test's suffix, and keygen holds the ssh-keygen options
// that keyFile uses to produce the key.
struct ImportCase {
    std::string name;
    std::vector<std::string> keygen;
};

class AppModelImportFormats : public AppModelFixture,
                              public ::testing::WithParamInterface<ImportCase> {};

// The expected public key is derived from the same file the model imports, so the test needs no
// fixed key pair. Checking both keys() and the stored JSON shows that the record is persisted as
// well as held in memory.
TEST_P(AppModelImportFormats, StoresTheKeyAndItsRecord) {
    makeModel();
    const auto file = keyFile(GetParam().keygen);
    // Passing nullopt asks for a new record instead of filling an existing one.
    onMain([&] { return model->importKey(file, "Imported", std::nullopt); });
    EXPECT_FALSE(read([this] { return model->errorMessage(); }));
    const auto keys = read([this] { return model->keys(); });
    // An assertion rather than an expectation, because keys[0] below must exist.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].name, "Imported");
    EXPECT_EQ(keys[0].publicKey, NerimIdentity::importPrivateKey(file).authorizedKey());
    EXPECT_TRUE(keys[0].biometricProtected);
    EXPECT_EQ(stored(keysKey), json::array({keys[0]}));
}

// The three RSA cases share type and size and differ only in the container: ssh-keygen's default
// format, PKCS8 and PEM. A failure in one of them therefore points at parsing that format.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppModelImportFormats,
    ::testing::Values(ImportCase{"Ed25519", {"-t", "ed25519"}},
                      ImportCase{"Rsa3072", {"-t", "rsa", "-b", "3072"}},
                      ImportCase{"RsaPkcs8", {"-t", "rsa", "-b", "3072", "-m", "PKCS8"}},
                      ImportCase{"RsaPem", {"-t", "rsa", "-b", "3072", "-m", "PEM"}}),
    [](const auto& info) { return info.param.name; });

// A failing import shows the error's own text and changes neither the records nor the file.
struct FailedImportCase {
    std::string name;
    // Prepares the model's records and returns the import's arguments.
    std::function<std::pair<std::vector<std::uint8_t>, std::optional<UUID>>(AppModelFixture&)>
        prepare;
    // Compared with the whole errorMessage, so a change to the wording of the error must be made
    // here too.
    std::string expectedMessage;
};

class AppModelFailedImports : public AppModelFixture,
                              public ::testing::WithParamInterface<FailedImportCase> {};

TEST_P(AppModelFailedImports, ShowTheErrorAndChangeNothing) {
    makeModel();
    // prepare may itself import a key, so the state to compare against is taken after it, not
    // assumed to be empty.
    const auto [file, reimportID] = GetParam().prepare(*this);
    const auto before = read([this] { return model->keyMetadata(); });
    const auto storedBefore = stored(keysKey);
    // The init-captures copy the structured bindings into ordinary captures, which does not depend
    // on the compiler being able to capture bindings directly.
    onMain([&, file = file, reimportID = reimportID] {
        return model->importKey(file, "Again", reimportID);
    });
    EXPECT_EQ(read([this] { return model->errorMessage(); }), GetParam().expectedMessage);
    EXPECT_EQ(read([this] { return model->keyMetadata(); }), before);
    EXPECT_EQ(stored(keysKey), storedBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppModelFailedImports,
    ::testing::Values(
        FailedImportCase{"EncryptedKey",
                         [](AppModelFixture& f) {
                             // The -N passphrase encrypts the key. No record id is passed, so the
                             // failure can only come from the file itself.
                             return std::pair{f.keyFile({"-t", "ed25519", "-N", "secret words"}),
                                              std::optional<UUID>()};
                         },
                         "当前版本暂不支持加密的 OpenSSH 私钥"},
        FailedImportCase{
            "DifferentKeyIntoARecordWithAPublicKey",
            [](AppModelFixture& f) {
                runSync(f.mainExecutor(), [&f] {
                    return f.model->importKey(f.keyFile({"-t", "ed25519"}), "First", std::nullopt);
                });
                // A coroutine only because runSync takes an awaitable; it lets keys() be read on
                // the main executor, where the import ran.
                const auto id = runSync(f.mainExecutor(), [&f]() -> asio::awaitable<UUID> {
                    co_return f.model->keys().front().id;
                });
                // This second keyFile call has to yield another key pair. With the first one
                // again, the public keys would match and the mismatch would not arise.
                return std::pair{f.keyFile({"-t", "ed25519"}), std::optional(id)};
            },
            "选择的私钥与这条 Key 记录的公钥不匹配"},
        FailedImportCase{"KeyAlreadyStored",
                         [](AppModelFixture& f) {
                             // The same bytes are kept for both imports, so the second one clashes
                             // with a key the keyring already holds.
                             auto file = f.keyFile({"-t", "ed25519"});
                             runSync(f.mainExecutor(), [&f, file] {
                                 return f.model->importKey(file, "First", std::nullopt);
                             });
                             // No id is given, so the duplicate is found through the key itself
                             // and not through a reused record id.
                             return std::pair{file, std::optional<UUID>()};
                         },
                         NerimKeychainError::fromStatus(keychain_status::duplicateItem).what()}),
    [](const auto& info) { return info.param.name; });

// A host that names a key id without a record gets a placeholder with an empty public key.
// Importing with that id fills the placeholder, so the count stays at one and the host's reference
// to the key stays valid.
TEST_F(AppModelKeys, ReimportIntoAPlaceholderStoresTheKeyUnderItsId) {
    const auto keyID = UUID::random();
    seed("nerim.hosts.v1", json::array({host("Lab", keyID)}));
    makeModel();
    // Waits for the start-up key work, so the count below shows that the placeholder outlasts it.
    onMain([this] { return model->flush(); });
    ASSERT_EQ(read([this] { return model->keys().size(); }), 1u);
    const auto file = keyFile({"-t", "ed25519"});
    onMain([&] { return model->importKey(file, "Lab 的 Key", keyID); });
    EXPECT_FALSE(read([this] { return model->errorMessage(); }));
    const auto keys = read([this] { return model->keys(); });
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].id, keyID);
    EXPECT_EQ(keys[0].publicKey, NerimIdentity::importPrivateKey(file).authorizedKey());
    // The key is in the keyring under the placeholder's id.
    const auto records = runSync(core.executor(), [this] { return keychain->records(); });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, keyID);
}

TEST_F(AppModelKeys, RenameTrimsAndIgnoresABlankName) {
    makeModel();
    onMain([&] { return model->importKey(keyFile({"-t", "ed25519"}), "Old", std::nullopt); });
    // A copy taken before the renames. It still says "Old" at the second rename, so the new name
    // must come from the argument.
    const auto record = read([this] { return model->keys().front(); });

    // A name of nothing but whitespace leaves the record as it is and is not reported as an error.
    onMain([&] { return model->renameKey(record, " \t\n "); });
    EXPECT_EQ(read([this] { return model->keys().front().name; }), "Old");
    EXPECT_FALSE(read([this] { return model->errorMessage(); }));

    // U+3000 is the ideographic space, so trimming has to cover more than ASCII blanks. The space
    // inside "New name" stays.
    onMain([&] { return model->renameKey(record, "\u3000 New name\n"); });
    EXPECT_EQ(read([this] { return model->keys().front().name; }), "New name");
    const auto records = runSync(core.executor(), [this] { return keychain->records(); });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "New name");
    // value() and at() throw when nothing is stored or the list is empty, which fails the test
    // instead of reading past the end.
    EXPECT_EQ(stored(keysKey).value().at(0).at("name"), "New name");
}

TEST_F(AppModelKeys, DeletingAKeyWhoseItemsAreGoneRemovesItsRecord) {
    // Only the stored list knows this key; nothing is put into the keyring for it. Deleting must
    // count the missing items as already gone, or the user could never get rid of the record.
    const auto gone = NerimKeyRecord{UUID::random(), "Elsewhere", "ssh-ed25519 AAAA y", true};
    seed(keysKey, json::array({gone}));
    makeModel();
    onMain([&] { return model->deleteKey(gone.id); });
    EXPECT_FALSE(read([this] { return model->errorMessage(); }));
    EXPECT_TRUE(read([this] { return model->keys().empty(); }));
    EXPECT_EQ(stored(keysKey), json::array());
}

TEST_F(AppModelKeys, AnImportQueuedBehindASlowGenerateIsAppliedAfterIt) {
    makeModel();
    // Start-up work is finished first, so the add held next belongs to the generate.
    onMain([this] { return model->flush(); });
    store->holdNext(ThreadCheckingStore::Call::add);
    // onMain would wait for an operation that cannot finish before release, and the test would
    // hang here.
    start([this] { return model->generateKey("Generated", NerimKeyAlgorithm::ed25519); });
    ASSERT_TRUE(store->waitUntilHeld());
    const auto file = keyFile({"-t", "ed25519"});
    start([this, file] { return model->importKey(file, "Imported", std::nullopt); });
    // The import waits its turn: nothing of it reaches the keyring while the generate is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // An import that overtook the generate would have added its account by now.
    EXPECT_TRUE(store->addedAccounts().empty());
    store->release();
    onMain([this] { return model->flush(); });

    const auto metadata = read([this] { return model->keyMetadata(); });
    ASSERT_EQ(metadata.size(), 2u);
    // Accounts are listed in the order they were added, and each is the key's id as a string,
    // which ties it back to its record.
    const auto added = store->addedAccounts();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(metadata.at(*UUID::parse(added[0])).name, "Generated");
    EXPECT_EQ(metadata.at(*UUID::parse(added[1])).name, "Imported");
    std::vector<std::string> names;
    for (const auto& record : read([this] { return model->keys(); })) {
        names.push_back(record.name);
    }
    // keys() sorts by name, and "Generated" comes before "Imported" anyway. The proof of the
    // running order is the added accounts above, not this list.
    EXPECT_EQ(names, (std::vector<std::string>{"Generated", "Imported"}));
}

// The first call names the record after the host, "Lab" giving "Lab 的 Key". The second call has
// the same id, so it replaces the public key but keeps that name and adds no record.
TEST_F(AppModelKeys, AnUnlockedKeyIsRecordedOnceUnderTheHostsName) {
    makeModel();
    const auto keyID = UUID::random();
    read([&] { model->recordUnlockedKey(keyID, "ssh-ed25519 AAAA first", "Lab"); });
    read([&] { model->recordUnlockedKey(keyID, "ssh-ed25519 AAAA second", "Other"); });
    onMain([this] { return model->flush(); });
    const auto record = read([&] { return model->keyMetadata().at(keyID); });
    EXPECT_EQ(record, (NerimKeyRecord{keyID, "Lab 的 Key", "ssh-ed25519 AAAA second", true}));
    EXPECT_EQ(stored(keysKey), json::array({record}));
}

struct ImportedNameCase {
    std::string name;
    std::filesystem::path file;
    std::string expected;
};

// Needs no fixture, since the function under test is called without a model.
class DefaultImportedKeyName : public ::testing::TestWithParam<ImportedNameCase> {};

TEST_P(DefaultImportedKeyName, TakesTheTrimmedLastComponent) {
    EXPECT_EQ(NerimAppModel::defaultImportedKeyName(GetParam().file), GetParam().expected);
}

// "/keys/deploy/" matters because std::filesystem gives an empty filename after a trailing slash,
// yet "deploy" is expected. When trimming leaves nothing, or the path is only the root, the
// fallback "Imported Key" is used.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultImportedKeyName,
    ::testing::Values(ImportedNameCase{"PlainFile", "/home/u/.ssh/id_ed25519", "id_ed25519"},
                      ImportedNameCase{"SpacesAround", "/keys/  work key \n", "work key"},
                      ImportedNameCase{"TrailingSlash", "/keys/deploy/", "deploy"},
                      ImportedNameCase{"OnlySpaces", "/keys/   ", "Imported Key"},
                      ImportedNameCase{"Root", "/", "Imported Key"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace nerim::testing
