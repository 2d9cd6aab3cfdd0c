/*
 * Pairs std::unique_ptr with the release functions of GLib, GIO and libsecret objects, so a handle
 * gives up its one reference when it leaves scope, also during an exception. Since unique_ptr
 * skips the deleter for null, an empty handle needs no check in the deleters.
 */
#pragma once

#include <memory>

#include <libsecret/secret.h>

// Owning handles of the GLib, GIO and libsecret objects this library uses.
namespace nerim::identity_detail {

struct GErrorDeleter {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};
struct GObjectDeleter {
    void operator()(gpointer o) const noexcept { g_object_unref(o); }
};
struct HashTableDeleter {
    void operator()(GHashTable* t) const noexcept { g_hash_table_unref(t); }
};
struct SecretValueDeleter {
    void operator()(SecretValue* v) const noexcept { secret_value_unref(v); }
};
// Frees the list nodes and drops one reference on each element, so an item that must outlive the
// list needs a reference of its own.
struct ItemListDeleter {
    void operator()(GList* list) const noexcept { g_list_free_full(list, g_object_unref); }
};
struct VariantDeleter {
    void operator()(GVariant* v) const noexcept { g_variant_unref(v); }
};

using ErrorHandle = std::unique_ptr<GError, GErrorDeleter>;
using ServiceHandle = std::unique_ptr<SecretService, GObjectDeleter>;
using CollectionHandle = std::unique_ptr<SecretCollection, GObjectDeleter>;
using ItemHandle = std::unique_ptr<SecretItem, GObjectDeleter>;
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;
using ValueHandle = std::unique_ptr<SecretValue, SecretValueDeleter>;
using ItemList = std::unique_ptr<GList, ItemListDeleter>;
using ConnectionHandle = std::unique_ptr<GDBusConnection, GObjectDeleter>;
using VariantHandle = std::unique_ptr<GVariant, VariantDeleter>;

} // namespace nerim::identity_detail
