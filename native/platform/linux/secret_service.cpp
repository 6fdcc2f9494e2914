// Secret Service credential store through libsecret (see secret_service.h).
// GLib types stay inside this file.
#include "platform/linux/secret_service.h"

#include <string>

#include <libsecret/secret.h>

namespace zelk::platform {
namespace {

// The one schema all calls share. The null name ends the attribute list, and the two names before
// it must match the strings passed in each store, search and clear call.
const SecretSchema* schema() {
  static const SecretSchema s = {kSecretSchemaName,
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// The failure a GError stands for: no Secret Service to talk to (no session
// bus, no service, missing collection), a locked collection the user did not
// unlock, or a refusal of this call.
CredentialError to_error(GError* error) {
  // Consumes `error`: it is freed here, so callers return at once and do not touch it again.
  // Errors outside the cases below keep PlatformFailure, as does a libsecret error other than the
  // two codes tested.
  CredentialFailure kind = CredentialFailure::PlatformFailure;
  if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) kind = CredentialFailure::NoStorageAccess;
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT)
    kind = CredentialFailure::NoStorageAccess;
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) kind = CredentialFailure::Locked;
  CredentialError out{kind, error->message ? error->message : "unknown error"};
  g_error_free(error);
  return out;
}

// What read() answers when entries match but none gives up its secret, so that the caller can tell
// this from NoEntry and offer unlock().
const CredentialError kLockedError{CredentialFailure::Locked, "the keyring is locked"};

// Drops the reference that secret_service_get_sync hands over, on each way out of the calling
// method. It must not be copied, or the reference would be dropped twice.
struct ServiceRef {
  SecretService* service = nullptr;
  ~ServiceRef() {
    if (service) g_object_unref(service);
  }
};

// Owns both the list and one reference to each item in it. A null list is GLib's empty list, so a
// search without matches needs no special case.
struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// Keeps no state between calls. The libsecret calls used are the blocking ones, so a method
// returns only when the service has answered, and unlock() may wait as long as its prompt is open.
class SecretServiceStore : public CredentialStore {
 public:
  // Service and account together are the key: storing again under the same pair replaces the
  // earlier secret. The label is only what keyring programs display; account "ann" and service
  // "mail" give "ann.mail".
  CredentialResult<void> write(const CredentialEntry& entry, std::span<const std::uint8_t> secret) override {
    // The length is passed explicitly, so a zero byte inside the secret does not end it.
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "text/plain");
    std::string label = entry.account + "." + entry.service;
    GError* error = nullptr;
    gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                    nullptr, &error, "service", entry.service.c_str(), "account",
                                                    entry.account.c_str(), nullptr);
    // Released before the outcome is looked at, so the error returns below cannot leak it.
    secret_value_unref(value);
    if (error) return std::unexpected(to_error(error));
    if (!ok) return std::unexpected(CredentialError{CredentialFailure::PlatformFailure, "the secret was not stored"});
    return {};
  }

  // Searches without unlocking: libsecret's lookup would answer "nothing" for
  // an entry in a locked collection, and the user would seem signed out.
  CredentialResult<std::vector<std::uint8_t>> read(const CredentialEntry& entry) override {
    GError* error = nullptr;
    ServiceRef ref{secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error)};
    if (error) return std::unexpected(to_error(error));
    GHashTable* attributes = secret_attributes_build(schema(), "service", entry.service.c_str(), "account",
                                                     entry.account.c_str(), nullptr);
    // SECRET_SEARCH_ALL asks for every match, so the loop below can pass over a locked item and
    // still reach an unlocked one. No unlock flag is given, so reading never raises a prompt.
    ItemList found{secret_service_search_sync(ref.service, schema(), attributes,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL), nullptr, &error)};
    g_hash_table_unref(attributes);
    if (error) return std::unexpected(to_error(error));
    if (!found.items) return std::unexpected(CredentialError{CredentialFailure::NoEntry, "no entry"});
    for (GList* l = found.items; l; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(item)) continue;
      // The search did not ask for secrets to be loaded, so each is fetched here, and only for an
      // unlocked item. A failed fetch ends the read instead of trying the next match.
      if (!secret_item_load_secret_sync(item, nullptr, &error)) return std::unexpected(to_error(error));
      SecretValue* value = secret_item_get_secret(item);
      if (!value) continue;
      gsize len = 0;
      const gchar* data = secret_value_get(value, &len);
      // `data` belongs to `value`, so the bytes are copied out before the reference is dropped.
      std::vector<std::uint8_t> out(reinterpret_cast<const std::uint8_t*>(data),
                                    reinterpret_cast<const std::uint8_t*>(data) + len);
      secret_value_unref(value);
      return out;
    }
    return std::unexpected(kLockedError);
  }

  // The default collection through the Secret Service's Unlock call, which
  // shows the desktop's unlock prompt.
  CredentialResult<bool> unlock() override {
    GError* error = nullptr;
    ServiceRef ref{secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error)};
    if (error) return std::unexpected(to_error(error));
    SecretCollection* collection =
        secret_collection_for_alias_sync(ref.service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (error) return std::unexpected(to_error(error));
    if (!collection) return true;  // no default collection yet: the first write creates it
    // Already open: answering here avoids a needless unlock request.
    if (!secret_collection_get_locked(collection)) {
      g_object_unref(collection);
      return true;
    }
    GList* objects = g_list_append(nullptr, collection);
    GList* unlocked = nullptr;
    secret_service_unlock_sync(ref.service, objects, nullptr, &unlocked, &error);
    // A prompt the user dismisses is not an error but leaves this list empty, which gives false.
    // The answer is taken before the list is freed.
    const bool done = unlocked != nullptr;
    g_list_free_full(unlocked, g_object_unref);
    // Frees only the list cells; the collection's one reference is dropped on the next line.
    g_list_free(objects);
    g_object_unref(collection);
    if (error) return std::unexpected(to_error(error));
    return done;
  }

  CredentialResult<void> erase(const CredentialEntry& entry) override {
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", entry.service.c_str(),
                                                  "account", entry.account.c_str(), nullptr);
    if (error) return std::unexpected(to_error(error));
    // Without an error, false means that nothing was removed.
    if (!removed) return std::unexpected(CredentialError{CredentialFailure::NoEntry, "no entry"});
    return {};
  }
};

}  // namespace

// Does not contact the service: if there is none, the first call on the store reports it.
std::shared_ptr<CredentialStore> make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace zelk::platform
