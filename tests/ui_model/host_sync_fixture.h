#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <core/hosts/nerim_host_keychain_store.h>

#include "app_model_fixture.h"

namespace nerim::testing {

// Counts the synchronizations the model starts, and how many ran at once, around the real
// keychain store.
class RecordingSyncStore final : public NerimHostSyncStoring {
public:
    explicit RecordingSyncStore(std::shared_ptr<NerimHostSyncStoring> real)
        : real_(std::move(real)) {}

    asio::awaitable<std::vector<NerimHostSyncEntry>>
    synchronize(std::vector<NerimHostSyncEntry> local) override {
        calls_.fetch_add(1);
        const auto running = inFlight_.fetch_add(1) + 1;
        auto most = mostInFlight_.load();
        while (running > most && !mostInFlight_.compare_exchange_weak(most, running)) {
        }
        struct Leave {
            std::atomic<int>& count;
            ~Leave() { count.fetch_sub(1); }
        } leave{inFlight_};
        co_return co_await real_->synchronize(std::move(local));
    }

    int calls() const { return calls_.load(); }
    int mostInFlight() const { return mostInFlight_.load(); }

private:
    std::shared_ptr<NerimHostSyncStoring> real_;
    std::atomic<int> calls_{0};
    std::atomic<int> inFlight_{0};
    std::atomic<int> mostInFlight_{0};
};

// The keychain store over the fixture's item store (the real Secret Service, in the test's own
// access group), its texts from the fixture's defaults file. Call after the fixture's SetUp
// and before makeModel().
inline std::shared_ptr<RecordingSyncStore> useKeyringSyncStore(AppModelFixture& fixture) {
    struct Texts {
        explicit Texts(const std::filesystem::path& file)
            : defaults(file), localization(defaults) {}
        UserDefaults defaults;
        NerimLocalization localization;
    };
    auto texts = std::make_shared<Texts>(fixture.defaultsFile);
    auto localization = std::shared_ptr<const NerimLocalization>(texts, &texts->localization);
    auto real = std::make_shared<NerimHostKeychainStore>(fixture.core.executor(), fixture.store,
                                                         fixture.pool, localization);
    auto recording = std::make_shared<RecordingSyncStore>(real);
    fixture.hostSyncStore = recording;
    return recording;
}

// The entry stored in the keyring for a host, read behind the model.
inline std::optional<NerimHostSyncEntry> keyringEntry(SecretItemStore& items, const UUID& id) {
    const auto data =
        items.find(std::string(NerimHostKeychainStore::defaultService), id.uppercaseString());
    if (!data) {
        return std::nullopt;
    }
    return nlohmann::json::parse(data->begin(), data->end()).get<NerimHostSyncEntry>();
}

// Writes an entry into the keyring behind the model.
inline void plantKeyringEntry(SecretItemStore& items, const NerimHostSyncEntry& entry) {
    const auto text = encodeHostSyncEntry(entry);
    items.put(std::string(NerimHostKeychainStore::defaultService),
              entry.profile.id.uppercaseString(), "Nerim Host",
              SecretBytes(text.begin(), text.end()), Synchronizable::yes);
}

} // namespace nerim::testing
