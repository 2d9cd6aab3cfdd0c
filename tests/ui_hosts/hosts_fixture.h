#pragma once
// The host screens' sheets over a real window under the test display: the dark look, pinned
// fonts, symbols from their bundled drawings, private defaults with Chinese texts, the GUI
// executor, and the application model on it with the real Secret Service (a private access
// group per test).
#include <QApplication>
#include <QStyle>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <core/identity/nerim_keychain.h>
#include <core/identity/nerim_keychain_error.h>
#include <core/identity/secret_service_store.h>
#include <core/identity/user_presence_gate.h>
#include <core/platform/blocking_pool.h>
#include <core/platform/core_context.h>
#include <core/platform/fake_clock.h>
#include <core/platform/user_defaults.h>
#include <core/text/nerim_language_preferences.h>
#include <core/text/nerim_localization.h>
#include <support/gui_golden.h>
#include <support/pinned_look.h>
#include <support/private_keyring.h>
#include <support/run_on_gui.h>
#include <support/scratch_folder.h>
#include <ui/gui_executor.h>
#include <ui/model/nerim_app_model.h>
#include <ui/nerim_language_follower.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_symbol.h>

namespace nerim::test {

// Confirms every prompt; the key store asks only when a key is unlocked for a connection.
class ConfirmingGate final : public UserPresenceGate {
public:
    asio::awaitable<void> confirmPresence(std::string) override { co_return; }
};

// Forwards to the real Secret Service. The next add of a private key can be held until the
// test lets it go, or refused with a key-store error, as a keyring that asks the user and is
// turned down would (no such prompt can be answered in a test run).
class ScriptedStore final : public SecretItemStore {
public:
    explicit ScriptedStore(std::shared_ptr<SecretItemStore> real) : real_(std::move(real)) {}

    void holdNextAdd() {
        std::lock_guard lock(mutex_);
        holdNext_ = true;
    }
    void refuseNextAdd(NerimKeychainError error) {
        std::lock_guard lock(mutex_);
        refusal_ = std::move(error);
    }
    bool holding() {
        std::lock_guard lock(mutex_);
        return holding_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }

    void add(const std::string& s, const std::string& a, const std::string& l, const SecretBytes& d,
             Synchronizable y) override {
        {
            std::unique_lock lock(mutex_);
            if (s == NerimKeychain::privateKeyService) {
                if (refusal_) {
                    auto error = std::move(*refusal_);
                    refusal_.reset();
                    throw error;
                }
                if (holdNext_) {
                    holdNext_ = false;
                    holding_ = true;
                    changed_.wait(lock, [this] { return !holding_; });
                }
            }
        }
        real_->add(s, a, l, d, y);
    }
    void put(const std::string& s, const std::string& a, const std::string& l, const SecretBytes& d,
             Synchronizable y) override {
        real_->put(s, a, l, d, y);
    }
    std::optional<SecretBytes> find(const std::string& s, const std::string& a) override {
        return real_->find(s, a);
    }
    bool contains(const std::string& s, const std::string& a) override {
        return real_->contains(s, a);
    }
    std::vector<Item> all(const std::string& s) override { return real_->all(s); }
    bool remove(const std::string& s, const std::string& a) override { return real_->remove(s, a); }

private:
    std::shared_ptr<SecretItemStore> real_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holdNext_ = false;
    bool holding_ = false;
    std::optional<NerimKeychainError> refusal_;
};

class HostsFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { usePrivateKeyring(); }

    void SetUp() override {
        application_ = std::make_unique<QApplication>(argc_, argv_);
        pinTestLook();
        gui_ = std::make_unique<GuiContext>();
        defaultsFile_ = folder_.path() / "config/nerim-shell/defaults.json";
        seed("nerim.app-language.v1", "zh-Hans");
        symbols_ = std::make_unique<NerimSymbols>(NerimSymbolSource::bundledOnly);
        window_ = std::make_unique<QWidget>();
        window_->resize(900, 760);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }

    void TearDown() override {
        if (model_) {
            run([model = model_] { return model->flush(); });
            model_.reset();
        }
        window_.reset();
        QTest::qWait(1);
        follower_.reset();
        languagePreferences_.reset();
        symbols_.reset();
        localization_.reset();
        defaults_.reset();
        gui_.reset();
        application_.reset();
    }

    // Writes a value into the defaults file before anything reads it.
    void seed(const std::string& key, nlohmann::json value) {
        UserDefaults(defaultsFile_).setValue(key, std::move(value));
    }

    // The defaults, the texts and the language, made once the seeds are in.
    void makeTexts() {
        defaults_ = std::make_shared<UserDefaults>(defaultsFile_);
        localization_ = std::make_shared<NerimLocalization>(*defaults_);
        languagePreferences_ =
            std::make_unique<NerimLanguagePreferences>(*defaults_, *localization_);
        follower_ = std::make_unique<NerimLanguageFollower>(*languagePreferences_);
    }

    NerimAppModel& makeModel() {
        makeTexts();
        keychain_ =
            std::make_shared<NerimKeychain>(store_, std::make_shared<ConfirmingGate>(), pool_);
        NerimAppModelServices services;
        services.mainExecutor = gui_->executor();
        services.coreExecutor = core_.executor();
        services.defaults = defaults_;
        services.blockingPool = pool_;
        services.keychain = keychain_;
        services.continuousClock = clock_;
        services.knownHosts =
            std::make_shared<NerimKnownHosts>(core_.executor(), folder_.path() / "known_hosts");
        services.localization = localization_;
        services.workspaceServices = [this](const NerimHostProfile&) {
            NerimHostWorkspaceServices workspace;
            workspace.localization = localization_;
            return workspace;
        };
        model_ = NerimAppModel::make(std::move(services));
        // The first reload, queued at start, has run.
        run([model = model_] { return model->reloadKeys(); });
        return *model_;
    }

    // Runs an awaitable on the GUI executor and waits for its end while events flow.
    template <class F>
    void run(F body) {
        ASSERT_TRUE(test::runOnGui(asio::any_io_executor(gui_->executor()), std::move(body)));
    }

    template <class F>
    static bool waitFor(F done, int milliseconds = 15000) {
        return QTest::qWaitFor(done, milliseconds);
    }

    // Compares the widget drawn at 1, 1.5 and 2 with <name>_1x, <name>_1_5x and <name>_2x.
    static void expectLooksAsCommitted(QWidget& widget, const std::string& name) {
        expectMatchesGoldensAtEachRatio(widget, NERIM_UI_HOSTS_GOLDENS, name);
    }

    std::filesystem::path scratchPath(const std::string& name) const {
        return folder_.path() / name;
    }

    ScratchFolder folder_{"nerim-ui-hosts"};
    int argc_ = 1;
    char name_[16] = "ui_hosts_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
    std::unique_ptr<GuiContext> gui_;
    CoreContext core_{ThreadCount{2}};
    std::shared_ptr<BlockingPool> pool_ = std::make_shared<BlockingPool>(ThreadCount{2});
    std::shared_ptr<FakeContinuousClock> clock_ = std::make_shared<FakeContinuousClock>();
    std::shared_ptr<ScriptedStore> store_ =
        std::make_shared<ScriptedStore>(std::make_shared<SecretServiceStore>(
            "nerim-hosts-test-" + UUID::random().lowercaseString()));
    std::shared_ptr<NerimKeychain> keychain_;
    std::filesystem::path defaultsFile_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<NerimLocalization> localization_;
    std::unique_ptr<NerimLanguagePreferences> languagePreferences_;
    std::unique_ptr<NerimLanguageFollower> follower_;
    std::unique_ptr<NerimSymbols> symbols_;
    std::unique_ptr<QWidget> window_;
    std::shared_ptr<NerimAppModel> model_;
};

} // namespace nerim::test
