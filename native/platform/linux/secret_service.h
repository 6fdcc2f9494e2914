// The credential store of the Linux desktop: the Secret Service (gnome-keyring,
// KWallet...) reached through libsecret. Entries carry the attributes
// `service` and `account` under the program's own schema; the secret is the
// text's UTF-8 bytes. There is no plaintext fallback: when no Secret Service
// answers, every call fails with the store's description.
#pragma once
#include <memory>

#include "framework/credential_store.h"

namespace zelk::platform {

// The schema name that keeps the program's entries apart from other programs'.
inline constexpr const char* kSecretSchemaName = "app.zelk.desktop.Credential";

std::shared_ptr<CredentialStore> make_secret_service_store();

}  // namespace zelk::platform
