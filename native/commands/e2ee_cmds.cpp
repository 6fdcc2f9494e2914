// The end-to-end data key and its commands (see e2ee_cmds.h).
#include "commands/e2ee_cmds.h"
#include "commands/common/module.h"

#include <fmt/format.h>

#include "commands/keychain.h"
#include "commands/legacy_key.h"
#include "base/log.h"
#include "base/encoding.h"

namespace zelk {

using crypto::Key32;

namespace {

constexpr std::string_view kLogTarget = "desktop_lib::commands::e2ee_cmds";
// Counted on the decoded salt, not on its base64 text. New salts are made at exactly this minimum,
// so raising it alone would make derive_key_encryption_key refuse them.
constexpr std::size_t kMinKdfSaltBytes = 16;
constexpr std::size_t kNewSaltBytes = 16;
// Covers the nonce only, so hopelessly short input gets its own error text; a longer but damaged
// value is left for the GCM open to reject.
constexpr std::size_t kWrappedMinBytes = crypto::kGcmNonceBytes;
// Part of the stored format in effect: neither PasswordWrappedKey nor RecoveryKit records these
// parameters, so changing one derives another key from the same secret and existing wrapped keys
// stop opening.
constexpr crypto::Argon2Params kKekParams{crypto::Argon2Type::Id, 0x13, 65536, 3, 1};
constexpr std::string_view kKeyWrongLength = "Key sai độ dài";

Result<std::string> new_salt_text() {
  ZELK_TRY(salt, crypto::random_bytes(kNewSaltBytes));
  return encoding::base64_encode(*salt);
}

// A decoded key text of exactly 32 bytes, else "Key sai độ dài".
Result<Key32> key_from_bytes(crypto::SecretBytes bytes) {
  // Must come before the copy, which writes as many bytes as it is given into a fixed 32-byte
  // array.
  if (bytes.size() != Key32::size()) return fail(std::string(kKeyWrongLength));
  Key32 key;
  std::copy(bytes.get().begin(), bytes.get().end(), key.bytes.begin());
  return key;
}

// Expects 64 hex digits, which decode to 32 bytes; text of another even length decodes but then
// fails the length check.
Result<Key32> key_from_hex(std::string_view text) {
  ZELK_TRY(bytes, encoding::hex_decode(text));
  return key_from_bytes(crypto::SecretBytes(std::move(*bytes)));
}

// Replaces whatever key the slot holds, with no comparison against the old one.
Status set_current_key(E2eeState& state, const Key32& key) {
  return state.with_key([&](std::optional<Key32>& slot) { slot = key; });
}

}  // namespace

// Hands out a copy, so callers can run the slow Argon2 work without holding the state's mutex. A
// lock that happens meanwhile clears the slot but not a copy already taken. An empty slot gives
// the kE2eeLocked error.
Result<Key32> current_data_key(E2eeState& state) {
  auto r = state.with_key([](std::optional<Key32>& slot) -> Result<Key32> {
    if (!slot) return fail(std::string(kE2eeLocked));
    return *slot;
  });
  if (!r) return fail(r.error());
  return std::move(*r);
}

json to_json(const KeyCheck& k) { return json{{"key_check", k.key_check}, {"key_proof", k.key_proof}}; }

// Ordered JSON keeps the fields as written here; plain json would sort them by name and put
// key_check first.
ordered_json to_json(const PasswordWrappedKey& w) {
  return ordered_json{{"kdf_salt", w.kdf_salt},
                      {"wrapped_dek", w.wrapped_dek},
                      {"key_check", w.check.key_check},
                      {"key_proof", w.check.key_proof}};
}

ordered_json to_json(const RecoveryKit& r) {
  return ordered_json{{"recovery_key", r.recovery_key},
                      {"rk_salt", r.rk_salt},
                      {"wrapped_dek_rk", r.wrapped_dek_rk},
                      {"key_check", r.check.key_check},
                      {"key_proof", r.check.key_proof}};
}

// The secret is hashed byte for byte, so any normalizing has to happen in the caller, and
// identically when wrapping and unwrapping.
Result<Key32> derive_key_encryption_key(std::string_view secret, std::string_view salt_b64) {
  auto salt = encoding::base64_decode(salt_b64);
  if (!salt) return fail("Invalid salt: " + salt.error());
  if (salt->size() < kMinKdfSaltBytes) return fail(std::string("Salt quá ngắn"));
  Key32 kek;
  if (auto ok = crypto::argon2_hash(kKekParams, encoding::as_bytes(secret), *salt, kek.bytes); !ok)
    return fail("Argon2 error: " + ok.error());
  return kek;
}

std::string key_check_hmac(const Key32& data_key, std::string_view label) {
  auto mac = crypto::hmac_sha256(data_key.span(), encoding::as_bytes(label));
  return encoding::hex_encode(mac);
}

// Two labels under one key give two unrelated values. Both depend on the data key alone, so
// unlocking by password, by recovery key or from the credential store yields the same pair for the
// same key.
KeyCheck key_check_of(const Key32& data_key) {
  return {key_check_hmac(data_key, kKeyCheckLabel), key_check_hmac(data_key, kKeyProofLabel)};
}

// The sealed bytes are all that is kept besides the salt, and unwrap_data_key passes them to open
// as they are.
Result<std::string> wrap_data_key(const Key32& kek, const Key32& data_key) {
  auto gcm = crypto::Aes256Gcm::create(kek.span());
  if (!gcm) return fail("Wrap failed: " + gcm.error());
  auto sealed = gcm->seal(data_key.span());
  if (!sealed) return fail("Wrap failed: " + sealed.error());
  return encoding::base64_encode(*sealed);
}

// GCM authenticates what it decrypts, so a wrong password or recovery key fails at open instead of
// yielding a garbage key. That failure is reported as plain unwrap_failed, while bad base64 and
// short input keep distinct messages.
Result<Key32> unwrap_data_key(const Key32& kek, std::string_view wrapped) {
  auto bytes = encoding::base64_decode(wrapped);
  if (!bytes) return fail("Invalid wrapped key: " + bytes.error());
  if (bytes->size() < kWrappedMinBytes) return fail(std::string("Wrapped key quá ngắn"));
  auto gcm = crypto::Aes256Gcm::create(kek.span());
  if (!gcm) return fail(std::string("unwrap_failed"));
  auto plain = gcm->open(*bytes);
  if (!plain) return fail(std::string("unwrap_failed"));
  crypto::SecretBytes held(std::move(*plain));
  // Checked here although key_from_bytes checks again, so that a wrapped value of the wrong size
  // gets its own message.
  if (held.size() != Key32::size()) return fail(std::string("Wrapped key sai độ dài"));
  return key_from_bytes(std::move(held));
}

Result<platform::CredentialEntry> open_crypto_credential(std::string_view user_id) {
  return open_credential(kCryptoService, std::string(kMasterKeyAccountPrefix) + std::string(user_id));
}

Result<KeyCheck> install_data_key(E2eeState& state, platform::CredentialStore& store, std::string_view user_id,
                                  const Key32& data_key) {
  // The stored copy first, outside the state's mutex. A failure leaves the
  // key in memory only; the store's text carries no key material.
  Status stored = [&]() -> Status {
    ZELK_TRY(entry, open_crypto_credential(user_id));
    crypto::SecretString hex(encoding::hex_encode(data_key.span()));
    return credential_set(store, *entry, hex.get());
  }();
  // A failed save is logged and not returned: the key still works for this session, but
  // e2ee_restore will not find it later.
  if (!stored)
    logging::warn(kLogTarget, "[E2EE] Không lưu được khoá dữ liệu vào kho khoá hệ thống, khoá chỉ giữ trong bộ nhớ: {}",
                  stored.error());
  KeyCheck check = key_check_of(data_key);
  // If this fails the whole call fails, even though the credential may already have been written.
  ZELK_CHECK(set_current_key(state, data_key));
  return check;
}

Result<Key32> unlock_with_password(std::string_view password, std::string_view kdf_salt, std::string_view wrapped) {
  ZELK_TRY(kek, derive_key_encryption_key(password, kdf_salt));
  return unwrap_data_key(*kek, wrapped);
}

// Each call draws a fresh salt, so the same password gives a different wrapping key every time.
// The data key itself is unchanged, which is why a new password needs only a new wrap.
Result<PasswordWrappedKey> wrap_with_password(std::string_view password, const Key32& data_key) {
  ZELK_TRY(salt, new_salt_text());
  ZELK_TRY(kek, derive_key_encryption_key(password, *salt));
  KeyCheck check = key_check_of(data_key);
  ZELK_TRY(wrapped, wrap_data_key(*kek, data_key));
  return PasswordWrappedKey{std::move(*salt), std::move(*wrapped), std::move(check)};
}

// Groups the base32 text in fours: 32 bytes are 256 bits, hence 52 characters, 13 groups and 12
// dashes, 64 characters in total.
std::string encode_recovery_key(std::span<const std::uint8_t, 32> bytes) {
  crypto::SecretString base32(encoding::base32_encode_unpadded(bytes));
  std::string out;
  const std::string& s = base32.get();
  for (std::size_t i = 0; i < s.size(); i += 4) {
    if (i > 0) out += '-';
    out.append(s, i, 4);
  }
  return out;
}

// Keeps ASCII letters, raised to upper case, and digits, and drops everything else: "ab2c-d3 "
// becomes "AB2CD3". Look-alike characters are not mapped, so a 0 typed for O stays a 0 and derives
// another key.
std::string normalize_recovery_key(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (ch >= 'a' && ch <= 'z')
      out += static_cast<char>(ch - 'a' + 'A');
    else if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))
      out += ch;
  }
  return out;
}

Result<RecoveryKit> create_recovery_kit(const Key32& data_key) {
  Key32 seed;
  ZELK_CHECK(crypto::random_bytes(seed.bytes));
  std::string recovery_key = encode_recovery_key(seed.span());
  ZELK_TRY(salt, new_salt_text());
  // The wrapping key comes from the normalized text, not from the random seed bytes.
  // unlock_with_recovery_key normalizes the same way, so dashes, spaces and letter case do not
  // matter when the user types the key.
  crypto::SecretString normalized(normalize_recovery_key(recovery_key));
  ZELK_TRY(kek, derive_key_encryption_key(normalized.get(), *salt));
  KeyCheck check = key_check_of(data_key);
  ZELK_TRY(wrapped, wrap_data_key(*kek, data_key));
  return RecoveryKit{std::move(recovery_key), std::move(*salt), std::move(*wrapped), std::move(check)};
}

Result<Key32> unlock_with_recovery_key(std::string_view recovery_key, std::string_view rk_salt,
                                       std::string_view wrapped) {
  crypto::SecretString normalized(normalize_recovery_key(recovery_key));
  ZELK_TRY(kek, derive_key_encryption_key(normalized.get(), rk_salt));
  return unwrap_data_key(*kek, wrapped);
}

// --- commands -------------------------------------------------------------------
namespace {

Result<std::shared_ptr<E2eeState>> e2ee_state_of(const CommandCall& c) {
  auto state = c.state<E2eeState>();
  if (!state) return fail(std::string("E2eeState is not registered"));
  return state;
}

// Installs `key` for `user_id` with the registered state and store.
Reply install_for(CommandCall& c, const std::string& user_id, const Key32& key) {
  ZELK_TRY(state, e2ee_state_of(c));
  ZELK_TRY(store, credential_store_of(c));
  ZELK_TRY(check, install_data_key(**state, **store, user_id, key));
  return to_json(*check);
}

// Makes a new random key on every call and installs it over the one in memory and the user's
// stored copy.
Reply e2ee_generate(CommandCall& c) {
  ZELK_TRY(user_id, c.arg<std::string>("userId"));
  Key32 key;
  ZELK_CHECK(crypto::random_bytes(key.bytes));
  return install_for(c, *user_id, key);
}

// Here the key is derived from the password directly, with no wrapped value whose GCM tag could
// reject a wrong one; the returned key check is what lets the caller compare.
Reply e2ee_unlock_v1(CommandCall& c) {
  ZELK_TRY(pw, secret_arg(c, "password"));
  ZELK_TRY(salt, c.arg<std::string>("salt"));
  ZELK_TRY(user_id, c.arg<std::string>("userId"));
  ZELK_TRY(master, derive_legacy_master_key(pw->get(), *salt));
  crypto::SecretString hex(std::move(*master));
  ZELK_TRY(key, key_from_hex(hex.get()));
  return install_for(c, *user_id, *key);
}

Reply e2ee_unlock_v2(CommandCall& c) {
  ZELK_TRY(pw, secret_arg(c, "password"));
  ZELK_TRY(kdf_salt, c.arg<std::string>("kdfSalt"));
  ZELK_TRY(wrapped, c.arg<std::string>("wrappedDek"));
  ZELK_TRY(user_id, c.arg<std::string>("userId"));
  ZELK_TRY(key, unlock_with_password(pw->get(), *kdf_salt, *wrapped));
  return install_for(c, *user_id, *key);
}

// Needs an unlocked state, since it wraps the key held in memory; when locked it fails before any
// Argon2 work.
Reply e2ee_wrap_with_password(CommandCall& c) {
  ZELK_TRY(pw, secret_arg(c, "password"));
  ZELK_TRY(state, e2ee_state_of(c));
  ZELK_TRY(key, current_data_key(**state));
  ZELK_TRY(wrapped, wrap_with_password(pw->get(), *key));
  return Answer::ordered(to_json(*wrapped));
}

Reply e2ee_restore(CommandCall& c) {
  ZELK_TRY(user_id, c.arg<std::string>("userId"));
  ZELK_TRY(state, e2ee_state_of(c));
  ZELK_TRY(store, credential_store_of(c));
  ZELK_TRY(entry, open_crypto_credential(*user_id));
  ZELK_TRY(stored, credential_get(**store, *entry));
  // No stored key is a normal outcome, answered with null, and the state stays as it was.
  if (!*stored) return json(nullptr);
  crypto::SecretString text(std::move(**stored));
  ZELK_TRY(key, key_from_hex(encoding::trim_unicode_whitespace(text.get())));
  KeyCheck check = key_check_of(*key);
  // Sets the slot directly instead of going through install_for, which would write the key just
  // read back to the store.
  ZELK_CHECK(set_current_key(**state, *key));
  return to_json(check);
}

Reply e2ee_lock(CommandCall& c) {
  ZELK_TRY(user_id, c.opt<std::string>("userId"));
  ZELK_TRY(state, e2ee_state_of(c));
  // Cleared before the store is touched, so trouble there cannot keep the key in memory.
  ZELK_CHECK(state->get()->with_key([](std::optional<Key32>& slot) { slot.reset(); }));
  // Without userId only the memory is cleared; the stored copy remains and e2ee_restore can load
  // it again.
  if (*user_id) {
    // Deleting the stored copy is best effort: a missing entry or an
    // unavailable store still leaves the state locked.
    auto store = credential_store_of(c);
    auto entry = open_crypto_credential(**user_id);
    if (store && entry) (void)credential_delete(**store, *entry);
  }
  return json(nullptr);
}

Reply e2ee_status(CommandCall& c) {
  ZELK_TRY(state, e2ee_state_of(c));
  auto held = state->get()->with_key([](std::optional<Key32>& slot) { return slot.has_value(); });
  if (!held) return fail(held.error());
  return json(*held);
}

// Each call makes an independent kit around the same data key, so an earlier kit's recovery key
// still opens its own wrapped value.
Reply e2ee_create_recovery(CommandCall& c) {
  ZELK_TRY(state, e2ee_state_of(c));
  ZELK_TRY(key, current_data_key(**state));
  ZELK_TRY(kit, create_recovery_kit(*key));
  return Answer::ordered(to_json(*kit));
}

Reply e2ee_unlock_recovery(CommandCall& c) {
  ZELK_TRY(rk, secret_arg(c, "recoveryKey"));
  ZELK_TRY(rk_salt, c.arg<std::string>("rkSalt"));
  ZELK_TRY(wrapped, c.arg<std::string>("wrappedDekRk"));
  ZELK_TRY(user_id, c.arg<std::string>("userId"));
  ZELK_TRY(key, unlock_with_recovery_key(rk->get(), *rk_salt, *wrapped));
  return install_for(c, *user_id, *key);
}

}  // namespace

const Module& e2ee_module() {
  // Built once, on the first call, and shared afterwards. Its setup function registers the single
  // E2eeState that e2ee_state_of looks up; without it the commands that use the state fail.
  static const Module module{
      "e2ee",
      {
        // Argon2 work (derivations, wrapping, unwrapping) runs on the blocking
        // pool; the state is only touched for a copy, a store or a clear.
        {"e2ee_generate", RunMode::Task, &e2ee_generate},
        {"e2ee_unlock_v1", RunMode::Blocking, &e2ee_unlock_v1},
        {"e2ee_unlock_v2", RunMode::Blocking, &e2ee_unlock_v2},
        {"e2ee_wrap_with_password", RunMode::Blocking, &e2ee_wrap_with_password},
        {"e2ee_restore", RunMode::Task, &e2ee_restore},
        {"e2ee_lock", RunMode::Task, &e2ee_lock},
        {"e2ee_status", RunMode::Task, &e2ee_status},
        {"e2ee_create_recovery", RunMode::Blocking, &e2ee_create_recovery},
        {"e2ee_unlock_recovery", RunMode::Blocking, &e2ee_unlock_recovery},
      },
      [](AppBuilder& b, const AppContext&) { b.manage(std::make_shared<E2eeState>()); },
      {}};
  return module;
}

}  // namespace zelk
