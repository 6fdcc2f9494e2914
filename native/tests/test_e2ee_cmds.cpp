// The end-to-end data key: key-encryption keys (argon2 tool vectors), key
// check and proof (Node's crypto module), wrapping and its refusals, the
// recovery key, and the e2ee_* commands through the dispatcher with the
// in-memory credential store.
#include <gtest/gtest.h>

#include "commands/e2ee_cmds.h"
#include "base/encoding.h"
#include "tests/support/test_app.h"

using namespace zelk;
using crypto::Key32;
using platform::CredentialError;
using platform::CredentialFailure;
using platform::MemoryCredentialStore;
using zelk::testing::err_text;
using zelk::testing::ok_value;
using zelk::testing::TestApp;

namespace {

// Expects exactly 64 valid hex digits: the decoded result is dereferenced unchecked and copied
// whole into the 32-byte key.
Key32 key_of(std::string_view hex) {
  Key32 k;
  auto b = *encoding::hex_decode(hex);
  std::copy(b.begin(), b.end(), k.bytes.begin());
  return k;
}

const Key32 kDataKey = key_of("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
// The key the derivation test expects for password "pw"; the wrapping test uses it as a ready-made
// key-encryption key, which spares it the derivation.
const Key32 kKek = key_of("1aceaf0dca7f8157074f4e838d645ff9ca519c27590d032763bee4c2c4235e3a");

// The prefix takes 11 characters of the account name, which counts towards the store's length
// limit.
platform::CredentialEntry master_entry(const std::string& user) { return {"zelk:crypto", "master_key:" + user}; }

// The text form of 32 bytes, shared by key checks, key proofs and stored keys.
bool is_lower_hex64(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

// The salt argument is base64 text and is decoded before its length is judged; the one below
// decodes to 16 bytes.
TEST(E2eeKeys, KeyEncryptionKeyDerivation) {
  // argon2 -id -t 3 -k 65536 -p 1 -l 32, password "pw", salt "0123456789abcdef".
  auto kek = derive_key_encryption_key("pw", "MDEyMzQ1Njc4OWFiY2RlZg==");
  ASSERT_TRUE(kek) << kek.error();
  EXPECT_EQ(encoding::hex_encode(kek->span()), encoding::hex_encode(kKek.span()));

  struct Case {
    std::string salt;
    std::string error;
  };
  // Fifteen bytes is one short of the minimum. The second salt lacks its "==", and the third has a
  // space after 14 symbols. Empty text is valid base64 for zero bytes, so it is refused for length
  // and not for its encoding.
  const Case cases[] = {
      {encoding::base64_encode(crypto::Bytes(15, 7)), "Salt quá ngắn"},
      {"MDEyMzQ1Njc4OWFiY2RlZg", "Invalid salt: Invalid padding"},
      {"MDEyMzQ1Njc4OW FiY2RlZg==", "Invalid salt: Invalid symbol 32, offset 14."},
      {"", "Salt quá ngắn"},
  };
  for (const auto& c : cases) EXPECT_EQ(derive_key_encryption_key("pw", c.salt).error(), c.error) << c.salt;
  // An empty secret and a salt longer than 16 bytes are accepted.
  EXPECT_TRUE(derive_key_encryption_key("", encoding::base64_encode(crypto::Bytes(40, 1))));
}

TEST(E2eeKeys, KeyCheckAndProof) {
  // HMAC-SHA256 over the two labels, computed with Node's crypto module.
  KeyCheck check = key_check_of(kDataKey);
  // Fixed values catch a changed label or swapped fields. The command tests below cannot, since
  // they compare replies with key_check_of itself.
  EXPECT_EQ(check.key_check, "c8045c895648ff848c538c339019ace760246ac29b04f51fc41e91a74d6d374d");
  EXPECT_EQ(check.key_proof, "3390b00a53dd53036ad65cbfa054a28495836c63ae50189452e95b2c23d61711");
}

TEST(E2eeKeys, WrapAndUnwrap) {
  auto a = *wrap_data_key(kKek, kDataKey);
  auto b = *wrap_data_key(kKek, kDataKey);
  // A 12-byte nonce, the 32-byte key and a 16-byte tag make 60 bytes, which base64 turns into 80
  // symbols with no padding.
  EXPECT_EQ(a.size(), 80u);
  EXPECT_EQ(a.find('='), std::string::npos);
  // A fresh nonce for each wrap makes the texts differ although both keys are the same.
  EXPECT_NE(a, b);
  for (const auto& w : {a, b})
    EXPECT_EQ(encoding::hex_encode(unwrap_data_key(kKek, w)->span()), encoding::hex_encode(kDataKey.span()));

  // Sealed under the right key, so authentication succeeds and the length check on the opened 16
  // bytes is what refuses it.
  auto sixteen = crypto::Aes256Gcm::create(kKek.span())->seal(crypto::Bytes(16, 9));
  std::string flipped = a;
  // Symbol 40 falls in byte 30 of the 60. Swapping in another letter keeps the base64 valid, so
  // the refusal has to come from authentication; the choice of 'A' or 'B' ensures the text really
  // changes.
  flipped[40] = flipped[40] == 'A' ? 'B' : 'A';
  struct Case {
    std::string text;
    std::string error;
  };
  // Eleven bytes cannot hold the nonce. Twelve can, and 27 is one short of nonce plus tag, yet
  // both get the same answer as a failed authentication. Base64 faults are reported earlier, with
  // their own prefix.
  const Case cases[] = {
      {encoding::base64_encode(crypto::Bytes(11, 0)), "Wrapped key quá ngắn"},
      {encoding::base64_encode(crypto::Bytes(12, 0)), "unwrap_failed"},
      {encoding::base64_encode(crypto::Bytes(27, 0)), "unwrap_failed"},
      {flipped, "unwrap_failed"},
      {encoding::base64_encode(*sixteen), "Wrapped key sai độ dài"},
      {a.substr(0, 79), "Invalid wrapped key: Invalid padding"},
      {a + "\n", "Invalid wrapped key: Invalid symbol 10, offset 80."},
  };
  for (const auto& c : cases) EXPECT_EQ(unwrap_data_key(kKek, c.text).error(), c.error) << c.text;
  // The data key merely serves as a convenient wrong key here.
  EXPECT_EQ(unwrap_data_key(kDataKey, a).error(), "unwrap_failed") << "another key-encryption key";
}

TEST(E2eeKeys, RecoveryKeyText) {
  std::array<std::uint8_t, 32> zeros{};
  std::array<std::uint8_t, 32> ones{};
  ones.fill(0xFF);
  std::string all_a, all_7;
  // 256 bits at five per symbol need 52 symbols, hence 13 groups of four. The last symbol holds
  // one key bit followed by four zero bits, so all ones end in 10000, which is 16, or 'Q'.
  for (int g = 0; g < 13; ++g) {
    all_a += (g ? "-" : "") + std::string("AAAA");
    all_7 += (g ? "-" : "") + std::string(g < 12 ? "7777" : "777Q");
  }
  EXPECT_EQ(encode_recovery_key(zeros), all_a);
  EXPECT_EQ(encode_recovery_key(ones), all_7);

  struct Case {
    std::string typed;
    std::string normalized;
  };
  // ASCII letters are upper-cased and digits kept, while separators, spaces and everything else
  // go, so a key can be typed with or without its dashes.
  const Case cases[] = {
      {"abcd-efgh", "ABCDEFGH"},
      {"  AbCd EfGh  ", "ABCDEFGH"},
      {"a0b1-8c9d!", "A0B18C9D"},  // digits base32 does not use stay
      {"\xc3\xa9t\xc3\xa9", "T"},   // letters outside ASCII are dropped
      {"", ""},
      {"-- --", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_recovery_key(c.typed), c.normalized) << c.typed;
}

// GoogleTest builds a new fixture for each test, so neither the unlocked state nor stored entries
// carry over from one to the next.
class E2eeCommands : public ::testing::Test {
 protected:
  TestApp app;
  // Not a plain query: it generates a new key, makes it the current one in place of any earlier
  // key, and writes it to the credential store.
  json keycheck_for(const std::string& user) { return ok_value(app.call("e2ee_generate", {{"userId", user}})); }
  bool unlocked() { return ok_value(app.call("e2ee_status")).get<bool>(); }
};

TEST_F(E2eeCommands, GenerateWrapLockUnlockV2) {
  EXPECT_FALSE(unlocked());
  json check = keycheck_for("user-1");
  ASSERT_TRUE(is_lower_hex64(check["key_check"])) << check;
  ASSERT_TRUE(is_lower_hex64(check["key_proof"]));
  EXPECT_NE(check["key_check"], check["key_proof"]);
  EXPECT_TRUE(unlocked());
  auto stored = app.credentials().peek_text(master_entry("user-1"));
  ASSERT_TRUE(stored && is_lower_hex64(*stored));
  EXPECT_EQ(to_json(key_check_of(key_of(*stored))), check) << "the stored copy is the current key";

  // The same password is wrapped twice to show that salt and wrapped text are new each time, while
  // the check and proof stay those of the one data key.
  json w1 = ok_value(app.call("e2ee_wrap_with_password", {{"password", "mật khẩu"}}));
  json w2 = ok_value(app.call("e2ee_wrap_with_password", {{"password", "mật khẩu"}}));
  // Sixteen salt bytes become 24 base64 characters, padding included.
  EXPECT_EQ(w1["kdf_salt"].get<std::string>().size(), 24u);
  EXPECT_EQ(w1["wrapped_dek"].get<std::string>().size(), 80u);
  EXPECT_NE(w1["kdf_salt"], w2["kdf_salt"]);
  EXPECT_NE(w1["wrapped_dek"], w2["wrapped_dek"]);
  EXPECT_EQ(w1["key_check"], check["key_check"]);
  EXPECT_EQ(w2["key_proof"], check["key_proof"]);

  // Locking without a userId drops the key from memory but leaves the stored copy; the unlock
  // below works from the password and the wrapped text.
  EXPECT_EQ(ok_value(app.call("e2ee_lock")), nullptr);
  EXPECT_FALSE(unlocked());
  EXPECT_EQ(err_text(app.call("e2ee_wrap_with_password", {{"password", "x"}})), "E2EE chưa mở khoá");
  json v2_args = {{"password", "mật khẩu"}, {"kdfSalt", w1["kdf_salt"]}, {"wrappedDek", w1["wrapped_dek"]},
                  {"userId", "user-1"}};
  auto wrong = v2_args;
  // The same words without their diacritics are different UTF-8 bytes, so they derive another key
  // and the unwrap fails.
  wrong["password"] = "mat khau";
  EXPECT_EQ(err_text(app.call("e2ee_unlock_v2", wrong)), "unwrap_failed");
  auto bad_type = v2_args;
  bad_type["kdfSalt"] = 5;
  EXPECT_EQ(err_text(app.call("e2ee_unlock_v2", bad_type)),
            "invalid args `kdfSalt` for command `e2ee_unlock_v2`: invalid type: integer `5`, expected a string");
  // Neither the wrong password nor the badly typed argument may leave a key behind.
  EXPECT_FALSE(unlocked());
  EXPECT_EQ(ok_value(app.call("e2ee_unlock_v2", v2_args)), check);
  EXPECT_TRUE(unlocked());
}

TEST_F(E2eeCommands, RecoveryKitUnlocksTheSameKey) {
  EXPECT_EQ(err_text(app.call("e2ee_create_recovery")), "E2EE chưa mở khoá");
  json check = keycheck_for("u");
  json kit = ok_value(app.call("e2ee_create_recovery"));
  json kit2 = ok_value(app.call("e2ee_create_recovery"));
  const std::string rk = kit["recovery_key"];
  // 52 symbols and the 12 dashes between 13 groups.
  ASSERT_EQ(rk.size(), 64u);
  for (std::size_t i = 0; i < rk.size(); ++i) {
    // Dashes sit at indices 4, 9 and so on up to 59; the final group ends at index 63 with no dash
    // after it.
    if ((i + 1) % 5 == 0)
      EXPECT_EQ(rk[i], '-') << i;
    else
      EXPECT_NE(std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567").find(rk[i]), std::string::npos) << rk;
  }
  // The last symbol carries a single key bit and four zero bits, so it is 00000 ('A') or 10000
  // ('Q').
  EXPECT_TRUE(rk.back() == 'A' || rk.back() == 'Q');
  EXPECT_EQ(kit["rk_salt"].get<std::string>().size(), 24u);
  EXPECT_EQ(kit["wrapped_dek_rk"].get<std::string>().size(), 80u);
  // Each kit has its own recovery key and salt, but both wrap the same data key, so making a
  // second kit does not invalidate the first.
  EXPECT_NE(kit["recovery_key"], kit2["recovery_key"]);
  EXPECT_NE(kit["rk_salt"], kit2["rk_salt"]);
  EXPECT_EQ(kit["key_check"], check["key_check"]);
  EXPECT_EQ(kit2["key_proof"], check["key_proof"]);

  // Naming the user also deletes the stored copy, which leaves the kit as the way back to the key.
  ok_value(app.call("e2ee_lock", {{"userId", "u"}}));
  EXPECT_EQ(err_text(app.call("e2ee_create_recovery")), "E2EE chưa mở khoá");
  std::string typed;  // lower case, spaces between the groups and around
  for (char ch : rk) typed += ch == '-' ? ' ' : static_cast<char>(std::tolower(ch));
  typed = "  " + typed + " ";
  std::string one_off = rk;
  // The replacement stays within the base32 alphabet, so the text is a well-formed recovery key
  // that is simply the wrong one.
  one_off[0] = one_off[0] == 'B' ? 'C' : 'B';
  struct Case {
    std::string recovery_key;
    std::string rk_salt;
    std::string error;  // empty: unlocks
  };
  // An empty recovery key gets no message of its own: it is accepted as a secret for derivation
  // and then fails at the unwrap. The first case already unlocks, so for the refusals the reply is
  // checked and not the state.
  const Case cases[] = {
      {typed, kit["rk_salt"], ""},
      {one_off, kit["rk_salt"], "unwrap_failed"},
      {"", kit["rk_salt"], "unwrap_failed"},
      {rk, encoding::base64_encode(crypto::Bytes(15, 1)), "Salt quá ngắn"},
  };
  for (const auto& c : cases) {
    auto r = app.call("e2ee_unlock_recovery", {{"recoveryKey", c.recovery_key},
                                               {"rkSalt", c.rk_salt},
                                               {"wrappedDekRk", kit["wrapped_dek_rk"]},
                                               {"userId", "u"}});
    if (c.error.empty())
      EXPECT_EQ(ok_value(r), check);
    else
      EXPECT_EQ(err_text(r), c.error) << c.recovery_key;
  }
  // The second kit opens the same key too.
  EXPECT_EQ(ok_value(app.call("e2ee_unlock_recovery", {{"recoveryKey", kit2["recovery_key"]},
                                                       {"rkSalt", kit2["rk_salt"]},
                                                       {"wrappedDekRk", kit2["wrapped_dek_rk"]},
                                                       {"userId", "u"}})),
            check);
  // Neither "x" nor "y" is usable, yet the missing key is what gets reported: arguments are
  // checked before any salt is decoded.
  EXPECT_EQ(err_text(app.call("e2ee_unlock_recovery", {{"recoveryKey", rk}, {"rkSalt", "x"}, {"wrappedDekRk", "y"}})),
            "command e2ee_unlock_recovery missing required key userId");
}

// In this older scheme the key derived from password and salt is itself the data key, with nothing
// to unwrap.
TEST_F(E2eeCommands, UnlockV1UsesTheLegacyKey) {
  auto master = ok_value(app.call("derive_master_key", {{"password", "correct horse"}, {"salt", "abcdefgh"}}));
  json check = ok_value(app.call("e2ee_unlock_v1", {{"password", "correct horse"}, {"salt", "abcdefgh"}, {"userId", "v1"}}));
  EXPECT_EQ(check, to_json(key_check_of(key_of(master.get<std::string>()))));
  // The store holds the same hex text that derive_master_key returns.
  EXPECT_EQ(app.credentials().peek_text(master_entry("v1")), master.get<std::string>());
}

TEST_F(E2eeCommands, RestoreFromStoredSecrets) {
  const std::string hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  const json check = to_json(key_check_of(kDataKey));
  std::string upper = hex;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
  std::string z_at_10 = hex;
  z_at_10[10] = 'z';
  struct Case {
    std::optional<std::string> stored;  // nullopt: no entry
    json result;                        // the KeyCheck, or null
    std::string error;                  // when not empty
  };
  // Surrounding whitespace is trimmed, U+3000 included, and either letter case is accepted. 62
  // digits decode to 31 bytes, and blank text to none, so both fail on length; 63 digits fail
  // earlier as an odd count. The 0xFF case keeps 64 bytes, so its encoding is the sole fault.
  const Case cases[] = {
      {std::nullopt, nullptr, ""},
      {hex, check, ""},
      {upper, check, ""},
      {hex + "\n", check, ""},
      {"\xe3\x80\x80 " + hex + "\r\n\t", check, ""},
      {hex.substr(0, 62), nullptr, "Key sai độ dài"},
      {"", nullptr, "Key sai độ dài"},
      {"  \n", nullptr, "Key sai độ dài"},
      {z_at_10, nullptr, "Invalid character 'z' at position 10"},
      {hex.substr(1), nullptr, "Odd number of digits"},
      {"\xff" + hex.substr(1), nullptr, "Data is not UTF-8 encoded"},
  };
  for (const auto& c : cases) {
    // A new app per case, since a key restored by an earlier case would make the status check
    // below meaningless.
    TestApp fresh;
    // Planted as raw bytes because one case is not valid UTF-8.
    if (c.stored) fresh.credentials().plant(master_entry("me"), {c.stored->begin(), c.stored->end()});
    auto r = fresh.call("e2ee_restore", {{"userId", "me"}});
    if (c.error.empty()) {
      EXPECT_EQ(ok_value(r), c.result) << c.stored.value_or("<none>");
    } else {
      EXPECT_EQ(err_text(r), c.error) << *c.stored;
    }
    // Unlocked exactly when a key came back: a missing entry is a null result and not an error,
    // but it leaves the state locked just as a refusal does.
    EXPECT_EQ(ok_value(fresh.call("e2ee_status")), !c.result.is_null());
    // Restoring only reads the store.
    for (const auto& call : fresh.credentials().calls()) EXPECT_EQ(call.op, MemoryCredentialStore::Op::Read);
  }
}

TEST_F(E2eeCommands, LockKeepsOrDeletesTheStoredCopy) {
  // Locking with no key loaded and no entry to delete still succeeds.
  EXPECT_EQ(ok_value(app.call("e2ee_lock", {{"userId", "nobody"}})), nullptr);
  json first = keycheck_for("me");
  json second = keycheck_for("me");
  EXPECT_NE(first, second) << "a second generate replaces the key";
  EXPECT_EQ(to_json(key_check_of(key_of(*app.credentials().peek_text(master_entry("me"))))), second);

  // A missing userId and a null one mean the same: forget the key, keep the stored copy. The
  // restore at the end of each round unlocks again, so the next round has something to lock.
  for (const json& args : {json::object(), json{{"userId", nullptr}}}) {
    EXPECT_EQ(ok_value(app.call("e2ee_lock", args)), nullptr);
    EXPECT_FALSE(unlocked());
    EXPECT_EQ(ok_value(app.call("e2ee_restore", {{"userId", "me"}})), second);
  }
  EXPECT_EQ(ok_value(app.call("e2ee_lock", {{"userId", "me"}})), nullptr);
  // With the entry deleted, restore finds nothing and answers null.
  EXPECT_EQ(ok_value(app.call("e2ee_restore", {{"userId", "me"}})), nullptr);
  EXPECT_FALSE(unlocked());
  // A store that cannot delete still leaves the state locked.
  keycheck_for("me");
  // The failed delete is not passed on to the caller; the reply is the same null as for a full
  // success.
  app.credentials().fail_next(MemoryCredentialStore::Op::Erase, {CredentialFailure::PlatformFailure, "denied"});
  EXPECT_EQ(ok_value(app.call("e2ee_lock", {{"userId", "me"}})), nullptr);
  EXPECT_FALSE(unlocked());
}

TEST_F(E2eeCommands, StoreFailureStillUnlocksAndLogsNoKey) {
  keycheck_for("me");
  const std::string before = *app.credentials().peek_text(master_entry("me"));
  // A failed write does not fail the command: the new key becomes current and the trouble goes to
  // the log.
  app.credentials().fail_next(MemoryCredentialStore::Op::Write, {CredentialFailure::NoStorageAccess, "no session"});
  json check = keycheck_for("me");
  EXPECT_TRUE(unlocked());
  EXPECT_EQ(app.credentials().peek_text(master_entry("me")), before) << "the entry holds no new value";
  // The entry still belongs to the replaced key, so the stored and current keys now differ.
  EXPECT_NE(to_json(key_check_of(key_of(before))), check);

  // The warning names the store's failure and no key material.
  const std::string log = app.log_text();
  EXPECT_NE(log.find("Couldn't access platform secure storage: no session"), std::string::npos) << log;
  EXPECT_EQ(log.find(before), std::string::npos);

  // An account name beyond the store's limit: the key is current, nothing stored.
  const std::string long_user(503, 'u');
  // Clears injected failures so that the name's length is the cause of what follows: 503
  // characters and the 11 of the prefix make 514, one over the limit.
  app.credentials().clear_failures();
  EXPECT_TRUE(app.call("e2ee_generate", {{"userId", long_user}}));
  EXPECT_TRUE(unlocked());
  EXPECT_FALSE(app.credentials().peek(master_entry(long_user)));
  EXPECT_EQ(err_text(app.call("e2ee_restore", {{"userId", long_user}})),
            "Attribute 'user' is longer than platform limit of 513 chars");
  // Unlike a failed write, a failed read is reported to the caller, which keeps it distinct from
  // the null of a missing entry.
  app.credentials().fail_next(MemoryCredentialStore::Op::Read, {CredentialFailure::PlatformFailure, "boom"});
  EXPECT_EQ(err_text(app.call("e2ee_restore", {{"userId", "me"}})), "Platform secure storage failure: boom");
}

TEST_F(E2eeCommands, PoisonedStateRefusesEveryUse) {
  keycheck_for("me");
  // Puts the shared state in the condition left by a failure while its lock was held; from then on
  // the commands below must answer with an error and not use the key.
  app.app().state<E2eeState>()->poison_for_test();
  const std::string poisoned = "poisoned lock: another task failed inside";
  // Status is refused as well, and decrypt_payloads is refused even with an empty list, so the
  // lock is checked whether or not there is work to do.
  const std::pair<const char*, json> calls[] = {
      {"e2ee_status", json::object()},
      {"e2ee_lock", {{"userId", "me"}}},
      {"e2ee_generate", {{"userId", "me"}}},
      {"e2ee_restore", {{"userId", "me"}}},
      {"e2ee_wrap_with_password", {{"password", "p"}}},
      {"e2ee_create_recovery", json::object()},
      {"encrypt_payloads", {{"plaintexts", {"a"}}}},
      {"decrypt_payloads", {{"ciphertexts", json::array()}}},
  };
  for (const auto& [cmd, args] : calls) EXPECT_EQ(err_text(app.call(cmd, args)), poisoned) << cmd;
  // A lock that failed deleted nothing.
  EXPECT_TRUE(app.credentials().peek(master_entry("me")));
}
