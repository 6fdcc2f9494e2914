// Secret Service credential store through libsecret (see secret_service.h).
// GLib types stay inside this file.
#include "platform/linux/secret_service.h"

#include <string>

#include <libsecret/secret.h>

namespace zelk::platform {
namespace {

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
// bus, no service, locked or missing collection), or a refusal of this call.
CredentialError to_error(GError* error) {
  CredentialFailure kind = CredentialFailure::PlatformFailure;
  if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) kind = CredentialFailure::NoStorageAccess;
  if (error->domain == SECRET_ERROR &&
      (error->code == SECRET_ERROR_IS_LOCKED || error->code == SECRET_ERROR_NO_SUCH_OBJECT))
    kind = CredentialFailure::NoStorageAccess;
  CredentialError out{kind, error->message ? error->message : "unknown error"};
  g_error_free(error);
  return out;
}

class SecretServiceStore : public CredentialStore {
 public:
  CredentialResult<void> write(const CredentialEntry& entry, std::span<const std::uint8_t> secret) override {
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "text/plain");
    std::string label = entry.account + "." + entry.service;
    GError* error = nullptr;
    gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                    nullptr, &error, "service", entry.service.c_str(), "account",
                                                    entry.account.c_str(), nullptr);
    secret_value_unref(value);
    if (error) return std::unexpected(to_error(error));
    if (!ok) return std::unexpected(CredentialError{CredentialFailure::PlatformFailure, "the secret was not stored"});
    return {};
  }

  CredentialResult<std::vector<std::uint8_t>> read(const CredentialEntry& entry) override {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service",
                                                            entry.service.c_str(), "account", entry.account.c_str(),
                                                            nullptr);
    if (error) return std::unexpected(to_error(error));
    if (!value) return std::unexpected(CredentialError{CredentialFailure::NoEntry, "no entry"});
    gsize len = 0;
    const gchar* data = secret_value_get(value, &len);
    std::vector<std::uint8_t> out(reinterpret_cast<const std::uint8_t*>(data),
                                  reinterpret_cast<const std::uint8_t*>(data) + len);
    secret_value_unref(value);
    return out;
  }

  CredentialResult<void> erase(const CredentialEntry& entry) override {
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", entry.service.c_str(),
                                                  "account", entry.account.c_str(), nullptr);
    if (error) return std::unexpected(to_error(error));
    if (!removed) return std::unexpected(CredentialError{CredentialFailure::NoEntry, "no entry"});
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace zelk::platform
