/*
 * Keeps secrets as items in the default collection of the Secret Service, through libsecret. Each
 * public operation holds mutex_ from start to end, opens its own service and collection handles,
 * and finds items by access group, service and, where given, account. Items also carry a
 * synchronizable flag, but lookups leave it out, so an account is found under either value. GLib
 * errors become status codes inside a SecretServiceError, while an absent item is an ordinary
 * result: nullopt, false or an empty vector.
 */
#include <memory>

#include <libsecret/secret.h>

#include <core/identity/nerim_keychain_error.h>
#include <core/identity/secret_service_store.h>

#include "glib_handles.h"

namespace nerim {
namespace {

using namespace identity_detail;

namespace status = keychain_status;

// Static, so the pointer stays valid for every call that gets it. The entry with a null name ends
// the attribute list. The attribute names must stay the same as the keys that attributes() fills
// in.
const SecretSchema* schema() {
    static const SecretSchema value = {SecretServiceStore::schemaName.data(),
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"access-group", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"synchronizable", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
    return &value;
}

// Needs a non-null error. The domain is compared before the code because GLib codes are numbered
// per domain, and the same number means something else in another one.
std::int32_t statusOf(const GError* error) {
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED:
            return status::interactionNotAllowed;
        case SECRET_ERROR_NO_SUCH_OBJECT:
            return status::itemNotFound;
        case SECRET_ERROR_ALREADY_EXISTS:
            return status::duplicateItem;
        default:
            return status::internalComponent;
        }
    }
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_ACCESS_DENIED:
        case G_DBUS_ERROR_AUTH_FAILED:
            return status::missingEntitlement;
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            return status::notAvailable;
        default:
            return status::internalComponent;
        }
    }
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) {
        return status::userCanceled;
    }
    return status::internalComponent;
}

// The fallback counts only when the call failed without leaving a GError; otherwise the error's
// own status wins. Taking the handle by value frees the error once the exception has been built
// from it.
[[noreturn]] void throwError(ErrorHandle error, std::int32_t fallback, const char* what) {
    if (!error) {
        throw SecretServiceError(fallback, what);
    }
    throw SecretServiceError(statusOf(error.get()), std::string(what) + ": " + error->message);
}

ServiceHandle connect() {
    GError* raw = nullptr;
    ServiceHandle service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    if (!service) {
        // Whatever keeps the service from answering (no bus, no daemon) means "not available".
        ErrorHandle error(raw);
        throw SecretServiceError(status::notAvailable, std::string("no Secret Service: ") +
                                                           (error ? error->message : ""));
    }
    return service;
}

CollectionHandle defaultCollection(SecretService* service) {
    GError* raw = nullptr;
    CollectionHandle collection(secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    // libsecret also returns null without an error when no collection has the default alias. The
    // fallback turns that case into notAvailable.
    if (!collection) {
        throwError(ErrorHandle(raw), status::notAvailable, "no default collection");
    }
    return collection;
}

// A null argument leaves its attribute out, which widens a search: without an account, every
// account of the service matches. The access group is always set, so a search cannot reach items
// of another group. For a new item, all the arguments are given.
Attributes attributes(const std::string* service, const std::string* account,
                      const std::string& accessGroup, const Synchronizable* synchronizable) {
    // The keys are string literals and get no destroy function; the values are g_strdup copies,
    // which the table frees with g_free.
    Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
    if (service) {
        g_hash_table_insert(table.get(), const_cast<char*>("service"), g_strdup(service->c_str()));
    }
    if (account) {
        g_hash_table_insert(table.get(), const_cast<char*>("account"), g_strdup(account->c_str()));
    }
    g_hash_table_insert(table.get(), const_cast<char*>("access-group"),
                        g_strdup(accessGroup.c_str()));
    if (synchronizable) {
        g_hash_table_insert(table.get(), const_cast<char*>("synchronizable"),
                            g_strdup(*synchronizable == Synchronizable::yes ? "true" : "false"));
    }
    return table;
}

// The items of the default collection that match, secrets loaded. Locked
// items come back without a secret; they are reported as locked.
enum class LoadSecrets { no, yes };

ItemList search(SecretCollection* collection, GHashTable* match,
                LoadSecrets load = LoadSecrets::yes) {
    GError* raw = nullptr;
    GList* items = secret_collection_search_sync(
        collection, schema(), match,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL |
                                       (load == LoadSecrets::yes ? SECRET_SEARCH_LOAD_SECRETS : 0)),
        nullptr, &raw);
    // The error decides, not the list: an empty GList is a null pointer, so a null result without
    // an error simply means that nothing matched.
    if (raw != nullptr) {
        throwError(ErrorHandle(raw), status::internalComponent, "search failed");
    }
    return ItemList(items);
}

SecretBytes secretOf(SecretItem* item) {
    if (secret_item_get_locked(item)) {
        throw SecretServiceError(status::interactionNotAllowed, "the item is locked");
    }
    const ValueHandle value(secret_item_get_secret(item));
    if (!value) {
        throw SecretServiceError(status::interactionNotAllowed,
                                 "the item's secret is not readable");
    }
    // The length comes from the value and not from a terminator, so secrets with zero bytes in
    // them survive. The bytes belong to the value handle and are copied before it goes out of
    // scope.
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return SecretBytes(reinterpret_cast<const std::uint8_t*>(bytes),
                       reinterpret_cast<const std::uint8_t*>(bytes) + length);
}

void requireUnlocked(SecretCollection* collection) {
    if (secret_collection_get_locked(collection)) {
        throw SecretServiceError(status::interactionNotAllowed, "the default collection is locked");
    }
}

// The flags decide what happens to an item with the same attributes: add passes NONE after its own
// duplicate check, put passes REPLACE to overwrite it.
void create(SecretCollection* collection, GHashTable* attributes, const std::string& label,
            const SecretBytes& data, SecretItemCreateFlags flags) {
    const ValueHandle value(secret_value_new(reinterpret_cast<const gchar*>(data.data()),
                                             static_cast<gssize>(data.size()),
                                             "application/octet-stream"));
    GError* raw = nullptr;
    ItemHandle item(secret_item_create_sync(collection, schema(), attributes, label.c_str(),
                                            value.get(), flags, nullptr, &raw));
    if (!item) {
        throwError(ErrorHandle(raw), status::internalComponent, "cannot write the item");
    }
}

// The default collection of a connected service.
struct DefaultCollection {
    // The order of these members matters: they are initialised from top to bottom, and the
    // collection is looked up through the service. Destruction runs the other way, so the
    // collection is released first.
    ServiceHandle service = connect();
    CollectionHandle collection = defaultCollection(service.get());
};

std::string attributeOf(SecretItem* item, const char* name) {
    GHashTable* attributes = secret_item_get_attributes(item);
    const char* value = static_cast<const char*>(g_hash_table_lookup(attributes, name));
    // Copied before the table is released, since the looked-up text belongs to the table. An
    // attribute that is not there reads as an empty string.
    std::string out = value != nullptr ? value : "";
    g_hash_table_unref(attributes);
    return out;
}

void deleteItem(SecretItem* item) {
    GError* raw = nullptr;
    if (!secret_item_delete_sync(item, nullptr, &raw)) {
        throwError(ErrorHandle(raw), status::internalComponent, "cannot remove the item");
    }
}

// Passes no synchronizable flag, so items stored with either value are returned. A null account
// asks for all accounts of the service.
ItemList matching(SecretCollection* collection, const std::string& accessGroup,
                  const std::string& service, const std::string* account) {
    const auto match = attributes(&service, account, accessGroup, nullptr);
    return search(collection, match.get());
}

// Must give the same texts as attributes() stores, because put compares the two to decide which
// items to delete.
const char* flagText(Synchronizable synchronizable) {
    return synchronizable == Synchronizable::yes ? "true" : "false";
}

} // namespace

SecretServiceStore::SecretServiceStore(std::string accessGroup)
    : accessGroup_(std::move(accessGroup)) {}

void SecretServiceStore::add(const std::string& service, const std::string& account,
                             const std::string& label, const SecretBytes& data,
                             Synchronizable synchronizable) {
    const std::lock_guard lock(mutex_);
    const DefaultCollection store;
    requireUnlocked(store.collection.get());
    // An item with the other synchronizable flag counts as a duplicate too. The lock is held
    // across this check and the write, so two threads adding the same account through one store
    // cannot both pass it.
    if (matching(store.collection.get(), accessGroup_, service, &account)) {
        throw SecretServiceError(status::duplicateItem, "the item exists already");
    }
    create(store.collection.get(),
           attributes(&service, &account, accessGroup_, &synchronizable).get(), label, data,
           SECRET_ITEM_CREATE_NONE);
}

void SecretServiceStore::put(const std::string& service, const std::string& account,
                             const std::string& label, const SecretBytes& data,
                             Synchronizable synchronizable) {
    const std::lock_guard lock(mutex_);
    const DefaultCollection store;
    requireUnlocked(store.collection.get());
    // Collected before the write, so the list holds only items from earlier calls. The write comes
    // before the deletions: if it throws, the old items are still there.
    const auto existing = matching(store.collection.get(), accessGroup_, service, &account);
    create(store.collection.get(),
           attributes(&service, &account, accessGroup_, &synchronizable).get(), label, data,
           SECRET_ITEM_CREATE_REPLACE);
    // The replace matches every attribute: an item with the other synchronizable flag survives
    // it, and is removed here.
    for (GList* node = existing.get(); node != nullptr; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        // For example, with an item stored as "true" and a put that asks for no, the replace looks
        // for "false" and adds a second item; the old one differs from "false" here and is
        // deleted. An item with the same flag was already overwritten and is left alone.
        if (attributeOf(item, "synchronizable") != flagText(synchronizable)) {
            deleteItem(item);
        }
    }
}

std::optional<SecretBytes> SecretServiceStore::find(const std::string& service,
                                                    const std::string& account) {
    const std::lock_guard lock(mutex_);
    const DefaultCollection store;
    const auto items = matching(store.collection.get(), accessGroup_, service, &account);
    if (!items) {
        return std::nullopt;
    }
    // Takes the first match. A locked or unreadable item throws, so nullopt means only that no
    // such item exists.
    return secretOf(static_cast<SecretItem*>(items->data));
}

bool SecretServiceStore::contains(const std::string& service, const std::string& account) {
    const std::lock_guard lock(mutex_);
    const DefaultCollection store;
    const auto match = attributes(&service, &account, accessGroup_, nullptr);
    // Does not load secrets, so a locked item still counts as present where find would throw.
    return search(store.collection.get(), match.get(), LoadSecrets::no) != nullptr;
}

std::vector<SecretServiceStore::Item> SecretServiceStore::all(const std::string& service) {
    const std::lock_guard lock(mutex_);
    const DefaultCollection store;
    const auto items = matching(store.collection.get(), accessGroup_, service, nullptr);
    std::vector<Item> out;
    for (GList* node = items.get(); node != nullptr; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        gchar* label = secret_item_get_label(item);
        std::string labelText = label != nullptr ? label : "";
        // Freed before secretOf runs below, as that call can throw. One locked item makes the
        // whole listing fail instead of being skipped.
        g_free(label);
        out.push_back({attributeOf(item, "account"), std::move(labelText), secretOf(item)});
    }
    return out;
}

bool SecretServiceStore::remove(const std::string& service, const std::string& account) {
    const std::lock_guard lock(mutex_);
    const DefaultCollection store;
    const auto items = matching(store.collection.get(), accessGroup_, service, &account);
    // Comes before the lock check, so removing something that does not exist gives false even when
    // the collection is locked.
    if (!items) {
        return false;
    }
    requireUnlocked(store.collection.get());
    // Deletes all matches, so copies under both synchronizable values go. If one deletion throws,
    // those before it stay deleted.
    for (GList* node = items.get(); node != nullptr; node = node->next) {
        deleteItem(static_cast<SecretItem*>(node->data));
    }
    return true;
}

} // namespace nerim
