#pragma once

#include <optional>
#include <string>
#include <vector>

#include <core/identity/secret_bytes.h>

namespace nerim {

enum class Synchronizable { no, yes };

// Generic-password items addressed by service and account. Calls block; errors
// throw SecretServiceError with a key-store status.
class SecretItemStore {
public:
    struct Item {
        std::string account;
        std::string label;
        SecretBytes data;
    };

    virtual ~SecretItemStore() = default;

    // Adds an item; an existing item of the service and account fails with duplicateItem.
    virtual void add(const std::string& service, const std::string& account,
                     const std::string& label, const SecretBytes& data,
                     Synchronizable synchronizable = Synchronizable::no) = 0;
    // Writes the item, replacing one of the same service and account.
    virtual void put(const std::string& service, const std::string& account,
                     const std::string& label, const SecretBytes& data,
                     Synchronizable synchronizable = Synchronizable::no) = 0;
    // Nothing when there is no such item.
    virtual std::optional<SecretBytes> find(const std::string& service,
                                            const std::string& account) = 0;
    // Whether such an item exists; reads no secret.
    virtual bool contains(const std::string& service, const std::string& account) = 0;
    virtual std::vector<Item> all(const std::string& service) = 0;
    // False when there was no such item.
    virtual bool remove(const std::string& service, const std::string& account) = 0;
};

} // namespace nerim
