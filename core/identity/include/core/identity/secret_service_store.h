#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <core/identity/secret_item_store.h>

namespace nerim {

// A failure of the Secret Service, as a key-store status (see keychain_status).
class SecretServiceError : public std::runtime_error {
public:
    SecretServiceError(std::int32_t status, const std::string& detail)
        : std::runtime_error(detail), status_(status) {}
    std::int32_t status() const noexcept { return status_; }

private:
    std::int32_t status_;
};

// Generic-password items in the default collection of the Secret Service,
// under our own schema: service and account match exactly, the label is the
// item label, the data is the secret; the access group and the synchronizable
// flag are kept as attributes. Never prompts: a locked collection answers the
// locked status.
//
// Every call blocks on D-Bus: run it on the blocking pool, never on the GUI
// thread or a strand. Thread-safe: one mutex serialises the calls of a store,
// so that a look-up followed by a write is not interleaved with another.
class SecretServiceStore final : public SecretItemStore {
public:
    explicit SecretServiceStore(std::string accessGroup = std::string(defaultAccessGroup));

    static constexpr std::string_view schemaName = "app.nerim-shell.GenericPassword";
    static constexpr std::string_view defaultAccessGroup = "app.nerim-shell";

    // Adds an item; an existing item of the service and account fails with duplicateItem.
    void add(const std::string& service, const std::string& account, const std::string& label,
             const SecretBytes& data, Synchronizable synchronizable = Synchronizable::no) override;
    // Writes the item, replacing one of the same service and account.
    void put(const std::string& service, const std::string& account, const std::string& label,
             const SecretBytes& data, Synchronizable synchronizable = Synchronizable::no) override;
    // Nothing when there is no such item.
    std::optional<SecretBytes> find(const std::string& service,
                                    const std::string& account) override;
    bool contains(const std::string& service, const std::string& account) override;
    std::vector<Item> all(const std::string& service) override;
    // False when there was no such item.
    bool remove(const std::string& service, const std::string& account) override;

    const std::string& accessGroup() const noexcept { return accessGroup_; }

private:
    std::string accessGroup_;
    std::mutex mutex_;
};

} // namespace nerim
