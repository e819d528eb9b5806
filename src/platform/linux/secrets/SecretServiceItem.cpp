// SPDX-License-Identifier: GPL-3.0-or-later
#include "secrets/SecretServiceItem.h"

#include <libsecret/secret.h>

#include <memory>

namespace brelt {

namespace {

// Reads, writes and deletes one secret through libsecret's blocking calls, with small deleters
// that tie GLib references to unique_ptr. Each operation opens its own session, searches by the
// two attributes and turns the outcome into a status; no session is kept between calls. The lock
// state is checked before an item's secret is used, replaced or deleted, so that a locked keyring
// becomes a status and not a prompt. Search results have two levels: an empty optional is a failed
// call, an empty list inside it means nothing matched.
template <class T>
struct GObjectDeleter {
    void operator()(T* object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// unique_ptr does not call its deleter for null, so a call that set no error needs no check here.
struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GHashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
// The list owns a reference to each item, so both the nodes and the items are released. Item
// pointers taken from the list are borrowed and valid only while it lives.
struct GListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct SecretValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// Static, so the returned pointer stays valid for every call. The entry with the null name ends
// the attribute list.
const SecretSchema* schema() {
    // The schema name is not matched, so the item is found by its two attributes alone.
    static const SecretSchema s = {"com.tavrinel.brelt.Secret",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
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
    return &s;
}

struct Session {
    GObjectPtr<SecretService> service;
    GObjectPtr<SecretCollection> defaultCollection; // empty when the service has none
};

std::optional<Session> openSession() {
    GError* raw = nullptr;
    // Opening the session now sets up the transfer of secrets that later reads and writes need.
    GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    std::unique_ptr<GError, GErrorDeleter> error(raw);
    if (!service) {
        return std::nullopt;
    }
    // GLib expects an error pointer to be null when it is passed in. The earlier error, if there
    // was one, is already owned above.
    raw = nullptr;
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    std::unique_ptr<GError, GErrorDeleter> collectionError(raw);
    // A failed collection lookup does not fail the session: searching needs only the service, and
    // write() checks for the collection itself.
    return Session{std::move(service), std::move(collection)};
}

// False as well when there is no default collection, so a read that finds nothing then reports
// itemNotFound.
bool defaultCollectionLocked(const Session& session) {
    return session.defaultCollection && secret_collection_get_locked(session.defaultCollection.get());
}

std::unique_ptr<GHashTable, GHashTableDeleter> attributes(const std::string& service,
                                                          const std::string& account) {
    // The table frees its keys and values with g_free, which is why even the literal names are
    // duplicated.
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("service"), g_strdup(service.c_str()));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(account.c_str()));
    return std::unique_ptr<GHashTable, GHashTableDeleter>(table);
}

// Searches without unlocking; secrets are loaded for unlocked items only.
std::optional<std::unique_ptr<GList, GListDeleter>> search(const Session& session, const std::string& service,
                                                           const std::string& account, bool loadSecrets) {
    GError* raw = nullptr;
    auto attrs = attributes(service, account);
    // SECRET_SEARCH_ALL asks for all matches instead of just the first, which remove() needs to
    // delete duplicates.
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    GList* items =
        secret_service_search_sync(session.service.get(), schema(), attrs.get(), flags, nullptr, &raw);
    std::unique_ptr<GError, GErrorDeleter> error(raw);
    // A null list is also the normal result for no match, so only the error tells a failed search
    // from an empty one.
    if (error) {
        return std::nullopt;
    }
    return std::unique_ptr<GList, GListDeleter>(items);
}

} // namespace

SecretServiceItem::SecretServiceItem(std::string service, std::string account, std::string label,
                                     std::string contentType)
    : service_(std::move(service))
    , account_(std::move(account))
    , label_(std::move(label))
    , contentType_(std::move(contentType)) {}

SecretServiceItem::Read SecretServiceItem::read() const {
    const auto session = openSession();
    if (!session) {
        return {SecretStatus::serviceUnavailable, {}};
    }
    const auto items = search(*session, service_, account_, true);
    if (!items) {
        return {SecretStatus::operationFailed, {}};
    }
    if (!*items) {
        // A locked collection may hide its items: "nothing found" is only believable when it is unlocked.
        return {defaultCollectionLocked(*session) ? SecretStatus::locked : SecretStatus::itemNotFound, {}};
    }
    // If several items match, the first in the list is used.
    auto* item = static_cast<SecretItem*>((*items)->data);
    // Checked before the secret is fetched, because a locked item has none loaded and would
    // otherwise be reported as operationFailed.
    if (secret_item_get_locked(item)) {
        return {SecretStatus::locked, {}};
    }
    std::unique_ptr<SecretValue, SecretValueDeleter> value(secret_item_get_secret(item));
    if (!value) {
        return {SecretStatus::operationFailed, {}};
    }
    // The length comes from the service's value, not from a terminator, so zero bytes inside a
    // binary secret survive.
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    // The status starts out as ok, so only the bytes need filling in.
    Read result;
    result.bytes.assign(reinterpret_cast<const std::uint8_t*>(data),
                        reinterpret_cast<const std::uint8_t*>(data) + length);
    return result;
}

std::int32_t SecretServiceItem::write(const std::vector<std::uint8_t>& bytes) const {
    const auto session = openSession();
    if (!session) {
        return SecretStatus::serviceUnavailable;
    }
    if (!session->defaultCollection) {
        // Creating a collection would show a password dialog.
        return SecretStatus::operationFailed;
    }
    // Tested before anything is stored, as storing into a locked collection could raise an unlock
    // prompt.
    if (defaultCollectionLocked(*session)) {
        return SecretStatus::locked;
    }
    std::unique_ptr<SecretValue, SecretValueDeleter> value(
        secret_value_new(reinterpret_cast<const gchar*>(bytes.data()), static_cast<gssize>(bytes.size()),
                         contentType_.c_str()));
    // The old secret is not needed, only the item to overwrite, so secrets are not loaded.
    const auto items = search(*session, service_, account_, false);
    if (!items) {
        return SecretStatus::operationFailed;
    }
    GError* raw = nullptr;
    gboolean stored = FALSE;
    if (*items) {
        auto* item = static_cast<SecretItem*>((*items)->data);
        // A matching item may sit in a collection other than the default one, so its own lock is
        // checked as well.
        if (secret_item_get_locked(item)) {
            return SecretStatus::locked;
        }
        // Changes only the secret; the item keeps its existing label and attributes, and label_ is
        // used just for new items.
        stored = secret_item_set_secret_sync(item, value.get(), nullptr, &raw);
    } else {
        auto attrs = attributes(service_, account_);
        stored =
            secret_service_store_sync(session->service.get(), schema(), attrs.get(),
                                      SECRET_COLLECTION_DEFAULT, label_.c_str(), value.get(), nullptr, &raw);
    }
    // Only one of the two branches ran, so raw holds at most one error, freed here whatever the
    // result.
    std::unique_ptr<GError, GErrorDeleter> error(raw);
    return stored ? SecretStatus::ok : SecretStatus::operationFailed;
}

std::int32_t SecretServiceItem::remove() const {
    const auto session = openSession();
    if (!session) {
        return SecretStatus::serviceUnavailable;
    }
    const auto items = search(*session, service_, account_, false);
    if (!items) {
        return SecretStatus::operationFailed;
    }
    if (!*items) {
        // As in read(), an empty result from a locked default collection does not prove that the
        // item is absent.
        return defaultCollectionLocked(*session) ? SecretStatus::locked : SecretStatus::itemNotFound;
    }
    // Stops at the first locked or failing item without undoing earlier deletions. With three
    // matches and the second locked, the first is gone, the third remains and locked is returned;
    // a later call works on what is left.
    for (GList* node = items->get(); node != nullptr; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        // Deleting from a locked collection would bring up an unlock prompt.
        if (secret_item_get_locked(item)) {
            return SecretStatus::locked;
        }
        GError* raw = nullptr;
        const gboolean deleted = secret_item_delete_sync(item, nullptr, &raw);
        std::unique_ptr<GError, GErrorDeleter> error(raw);
        if (!deleted) {
            return SecretStatus::operationFailed;
        }
    }
    return SecretStatus::ok;
}

} // namespace brelt
