// Payload encryption, crypto salts and the legacy master-key derivation,
// called through the dispatcher as the page calls them. Fixed vectors come
// from Node's crypto module (ciphertexts), CPython's SipHash-1-3 (the salt
// fold) and the argon2 command-line tool (master keys).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/crypto_cmds.h"
#include "commands/legacy_key.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "tests/support/test_app.h"

using namespace zelk;
using zelk::testing::err_text;
using zelk::testing::ok_value;
using zelk::testing::TestApp;

namespace {

const std::string kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kOtherKey = "ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kDecryptFailed = std::string("Decryption failed: ") + std::string(crypto::kCipherFailure);

// A ciphertext text of raw plaintext bytes under `key_hex` (for plaintexts
// the commands would never produce, such as invalid UTF-8).
std::string seal_raw(const std::string& key_hex, const crypto::Bytes& plain) {
  auto key = *encoding::hex_decode(key_hex);
  std::array<std::uint8_t, 32> k{};
  std::copy(key.begin(), key.end(), k.begin());
  return encoding::base64_encode(*crypto::Aes256Gcm::create(k)->seal(plain));
}

// Base64 of `n` arbitrary bytes.
std::string b64_of_len(std::size_t n) { return encoding::base64_encode(crypto::Bytes(n, 0x41)); }

std::string flip_char(std::string text, std::size_t at) {
  text[at] = text[at] == 'A' ? 'B' : 'A';
  return text;
}

}  // namespace

class PayloadCommands : public ::testing::Test {
 protected:
  TestApp app;
  Reply encrypt(const std::string& key, const std::string& plain) {
    return app.call("encrypt_payload", {{"keyHex", key}, {"plaintext", plain}});
  }
  Reply decrypt(const std::string& key, const std::string& text) {
    return app.call("decrypt_payload", {{"keyHex", key}, {"ciphertextB64", text}});
  }
};

TEST_F(PayloadCommands, KeyTextRules) {
  struct Case {
    std::string key;
    std::string error;
  };
  const Case cases[] = {
      {kKey.substr(0, 63), "Invalid key hex: Odd number of digits"},
      {"zz" + kKey.substr(2), "Invalid key hex: Invalid character 'z' at position 0"},
      {kKey.substr(0, 62), "Key must be 32 bytes"},
      {kKey + "00", "Key must be 32 bytes"},
      {"", "Key must be 32 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(err_text(encrypt(c.key, "x")), c.error) << c.key;
    // The key is parsed before the ciphertext is looked at.
    EXPECT_EQ(err_text(decrypt(c.key, "not base64!")), c.error) << c.key;
  }
  // Upper-case digits name the same key.
  std::string upper = kKey;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
  auto sealed = ok_value(encrypt(upper, "same key"));
  EXPECT_EQ(ok_value(decrypt(kKey, sealed)), "same key");
}

TEST_F(PayloadCommands, CiphertextLayoutAndRoundTrip) {
  // A ciphertext made by Node's crypto module (nonce 0b x 12) opens here.
  EXPECT_EQ(ok_value(decrypt(kKey, "CwsLCwsLCwsLCwsL06xmyPsA6Ivh63jXZui6utIc/GsGhl72cq0ss1JF4NRy")),
            "{\"title\":\"ch\xc3\xa0o\"}");

  struct Case {
    std::string plain;
    std::size_t text_length;
  };
  const Case cases[] = {{"", 40}, {"abc", 44}, {"  spaces kept \n", 60}, {"\xf0\x9f\x98\x80 ti\xe1\xba\xbfng", 56}};
  for (const auto& c : cases) {
    auto first = ok_value(encrypt(kKey, c.plain)).get<std::string>();
    auto second = ok_value(encrypt(kKey, c.plain)).get<std::string>();
    EXPECT_EQ(first.size(), c.text_length) << c.plain;
    EXPECT_EQ(encoding::base64_decode(first)->size(), 28 + c.plain.size());
    EXPECT_NE(first, second) << "a fresh nonce per encryption";
    EXPECT_EQ(ok_value(decrypt(kKey, first)), c.plain);
    EXPECT_EQ(ok_value(decrypt(kKey, second)), c.plain);
  }
}

TEST_F(PayloadCommands, DecryptRefusals) {
  const std::string good = ok_value(encrypt(kKey, "abc")).get<std::string>();  // 31 bytes: 44 characters
  ASSERT_TRUE(good.ends_with("=="));
  const std::string unpadded = good.substr(0, 42);
  std::string with_break = good;
  with_break.insert(20, "\n");
  // The symbol before "==" carries 4 spare bits, which must be zero.
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string noncanonical = good;
  noncanonical[41] = kAlphabet[kAlphabet.find(good[41]) ^ 1];
  const std::string noncanonical_error =
      fmt::format("Invalid base64: Invalid last symbol {}, offset 41.", static_cast<int>(noncanonical[41]));
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {unpadded, "Invalid base64: Invalid padding"},
      {with_break, "Invalid base64: Invalid symbol 10, offset 20."},
      {noncanonical, noncanonical_error},
      {b64_of_len(11), "Ciphertext too short"},
      {b64_of_len(12), kDecryptFailed},
      {b64_of_len(27), kDecryptFailed},
      {b64_of_len(28), kDecryptFailed},
      {flip_char(good, 0), kDecryptFailed},   // nonce
      {flip_char(good, 17), kDecryptFailed},  // body
      {flip_char(good, 40), kDecryptFailed},  // tag
      {ok_value(encrypt(kOtherKey, "abc")).get<std::string>(), kDecryptFailed},
      {seal_raw(kKey, {0xFF}), "Invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {seal_raw(kKey, {'o', 'k', 0xE2, 0x82}), "Invalid UTF-8: incomplete utf-8 byte sequence from index 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(err_text(decrypt(kKey, c.text)), c.error) << c.text;
}

TEST_F(PayloadCommands, BatchesWithGivenOrUnlockedKey) {
  // Locked: no key argument fails before anything, even for an empty list.
  for (bool null_key : {false, true}) {
    json enc = {{"plaintexts", json::array()}};
    json dec = {{"ciphertexts", json::array()}};
    if (null_key) enc["keyHex"] = dec["keyHex"] = nullptr;
    EXPECT_EQ(err_text(app.call("encrypt_payloads", enc)), "E2EE chưa mở khoá");
    EXPECT_EQ(err_text(app.call("decrypt_payloads", dec)), "E2EE chưa mở khoá");
  }
  EXPECT_EQ(ok_value(app.call("encrypt_payloads", {{"keyHex", kKey}, {"plaintexts", json::array()}})), json::array());
  EXPECT_EQ(err_text(app.call("decrypt_payloads", {{"keyHex", "abc"}, {"ciphertexts", json::array()}})),
            "Invalid key hex: Odd number of digits");
  EXPECT_EQ(err_text(app.call("encrypt_payloads", {{"keyHex", kKey}, {"plaintexts", {"a", 1}}})),
            "invalid args `plaintexts` for command `encrypt_payloads`: invalid type: integer `1`, expected a string");

  // A mixed batch: the middle item was sealed under another key.
  auto sealed = ok_value(app.call("encrypt_payloads", {{"keyHex", kKey}, {"plaintexts", {"one", "two", "three"}}}));
  ASSERT_EQ(sealed.size(), 3u);
  sealed[1] = ok_value(encrypt(kOtherKey, "two"));
  auto opened = ok_value(app.call("decrypt_payloads", {{"keyHex", kKey}, {"ciphertexts", sealed}}));
  EXPECT_EQ(opened, json::parse(R"([{"ok":true,"value":"one","error":null},
                                     {"ok":false,"value":null,"error":")" + kDecryptFailed + R"("},
                                     {"ok":true,"value":"three","error":null}])"));

  // With a data key unlocked, the batches use it; an empty key text is still a key.
  ok_value(app.call("e2ee_generate", {{"userId", "u1"}}));
  EXPECT_EQ(err_text(app.call("encrypt_payloads", {{"keyHex", ""}, {"plaintexts", {"a"}}})), "Key must be 32 bytes");
  auto mine = ok_value(app.call("encrypt_payloads", {{"plaintexts", {"p1", ""}}}));
  auto back = ok_value(app.call("decrypt_payloads", {{"keyHex", nullptr}, {"ciphertexts", mine}}));
  EXPECT_EQ(back, json::parse(R"([{"ok":true,"value":"p1","error":null},{"ok":true,"value":"","error":null}])"));
  // The given key is not the data key.
  EXPECT_EQ(ok_value(app.call("decrypt_payloads", {{"keyHex", kKey}, {"ciphertexts", mine}}))[0]["ok"], false);
}

// Batches of several MiB are split between threads, each writing its records
// into its part of one text: every length class of base64 (a remainder of 0,
// 1 or 2 bytes) on both sides of each cut, in order. Sealing gives the same
// layout on one thread or four; opening gives, byte for byte, the records
// one payload at a time would give, refusals included (at the first and last
// records and next to a cut).
TEST_F(PayloadCommands, LargeBatchesSplitBetweenThreads) {
  std::vector<std::string> plains;
  for (int i = 0; i < 3000; ++i) plains.push_back(std::to_string(i) + ":" + std::string(i % 7 == 0 ? 0 : 1000 + i % 5, 'x'));
  plains[1500].clear();
  plains[10] = "quote \" backslash \\ tab \t ti\u1ebfng vi\u1ec7t";
  const std::vector<std::string_view> views(plains.begin(), plains.end());
  auto cipher = parse_payload_key(kKey);
  auto other = parse_payload_key(kOtherKey);
  ASSERT_TRUE(cipher && other);
  for (unsigned threads : {1u, 4u}) {
    auto text = encrypt_payload_batch(*cipher, views, threads);
    ASSERT_TRUE(text) << text.error();
    const json sealed = json::parse(*text);
    ASSERT_EQ(sealed.size(), plains.size());
    EXPECT_EQ(*text, sealed.dump()) << "compact JSON, nothing around the records";
    auto texts = sealed.get<std::vector<std::string>>();
    texts[0] = "!!!!";
    texts[749] = "AAAA";
    texts[750] = *seal_payload(*other, "another key");
    texts[1501] = *seal_payload(*cipher, "\xff\xfe");
    texts[2999] = texts[2999].substr(0, texts[2999].size() - 4) + "AAA=";
    ordered_json expected = ordered_json::array();
    for (const auto& t : texts) {
      auto one = open_payload(*cipher, t);
      expected.push_back(one ? ordered_json{{"ok", true}, {"value", *one}, {"error", nullptr}}
                             : ordered_json{{"ok", false}, {"value", nullptr}, {"error", one.error()}});
    }
    EXPECT_EQ(decrypt_payload_batch(*cipher, {texts.begin(), texts.end()}, threads), expected.dump())
        << threads << " threads";
    // With room for the bridge's envelope the same text follows the blanks.
    EXPECT_EQ(decrypt_payload_batch(*cipher, {texts.begin(), texts.end()}, threads, kAnswerHeadRoom),
              std::string(kAnswerHeadRoom, ' ') + expected.dump())
        << threads << " threads";
    EXPECT_EQ(expected[1]["value"], plains[1]);
    EXPECT_EQ(expected[10]["value"], plains[10]);
    EXPECT_EQ(expected[1501]["error"], "Invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 0");
  }
  // Texts escaped far beyond the answer's estimate from the middle of a batch
  // on (control characters take six bytes each): the records that no longer
  // fit follow in order, on one thread or four, with room for the envelope or
  // without.
  std::vector<std::string> heavy;
  for (int i = 0; i < 4000; ++i)
    heavy.push_back(std::to_string(i) + (i < 1500 ? std::string(1000, 'p') : std::string(1000, '\x01') + "\"\\\n"));
  std::vector<std::string> heavy_texts;
  ordered_json heavy_expected = ordered_json::array();
  for (const auto& h : heavy) {
    heavy_texts.push_back(*seal_payload(*cipher, h));
    heavy_expected.push_back(ordered_json{{"ok", true}, {"value", h}, {"error", nullptr}});
  }
  heavy_texts[3999] = "AAAA";
  heavy_expected[3999] = ordered_json{{"ok", false}, {"value", nullptr}, {"error", "Ciphertext too short"}};
  for (unsigned threads : {1u, 4u})
    for (std::size_t lead : {std::size_t{0}, kAnswerHeadRoom})
      EXPECT_EQ(decrypt_payload_batch(*cipher, {heavy_texts.begin(), heavy_texts.end()}, threads, lead),
                std::string(lead, ' ') + heavy_expected.dump())
          << threads << " threads, lead " << lead;

  // Empty lists and a single record.
  EXPECT_EQ(*encrypt_payload_batch(*cipher, {}), "[]");
  EXPECT_EQ(decrypt_payload_batch(*cipher, {}), "[]");
  EXPECT_EQ(json::parse(*encrypt_payload_batch(*cipher, {std::string_view("a")}))[0].get<std::string>().size(), 40u);
}

// The answer's text is read 32 or eight bytes at a time where nothing needs
// an escape and the UTF-8 check passes ASCII the same way: a character that
// needs one, or a byte that is no UTF-8, is met at every place of three
// vector blocks.
TEST_F(PayloadCommands, OpenedTextEscapedAndCheckedAtEveryPlace) {
  auto cipher = parse_payload_key(kKey);
  ASSERT_TRUE(cipher);
  const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\x01'), "\x1f", "\x7f", "\u1ec7", "\U0001F600", " ", "~"};
  std::vector<std::string> plains, texts;
  for (const auto& sp : specials)
    for (std::size_t at = 0; at < 70; ++at) plains.push_back(std::string(at, 'a') + sp + std::string(69 - at, 'b'));
  for (const auto& p : plains) texts.push_back(*seal_payload(*cipher, p));
  const std::size_t first_bad = texts.size();
  for (std::size_t at = 0; at < 70; ++at) {
    std::string bytes = std::string(at, 'a') + "\xC3" + std::string(69 - at, 'b');  // a lead byte without its tail
    texts.push_back(seal_raw(kKey, crypto::Bytes(bytes.begin(), bytes.end())));
  }
  ordered_json expected = ordered_json::array();
  for (const auto& p : plains) expected.push_back(ordered_json{{"ok", true}, {"value", p}, {"error", nullptr}});
  for (std::size_t at = 0; at < 70; ++at)
    expected.push_back(ordered_json{{"ok", false}, {"value", nullptr},
                                    {"error", at == 69 ? "Invalid UTF-8: incomplete utf-8 byte sequence from index 69"
                                                       : fmt::format("Invalid UTF-8: invalid utf-8 sequence of 1 bytes from index {}", at)}});
  EXPECT_EQ(decrypt_payload_batch(*cipher, {texts.begin(), texts.end()}, 1), expected.dump());
  EXPECT_EQ(first_bad, plains.size());
}

TEST_F(PayloadCommands, CryptoSalt) {
  auto a = ok_value(app.call("generate_crypto_salt")).get<std::string>();
  auto b = ok_value(app.call("generate_crypto_salt")).get<std::string>();
  EXPECT_EQ(a.size(), 44u);
  EXPECT_TRUE(a.ends_with("=") && !a.ends_with("=="));
  EXPECT_EQ(encoding::base64_decode(a)->size(), 32u);
  EXPECT_NE(a, b);
}

TEST(LegacyMasterKey, SaltFoldMatchesIndependentSipHash) {
  struct Case {
    std::string salt_text;
    const char* argon2_salt;
  };
  const Case cases[] = {
      {"", "00000000000000000000000000000000"},
      {"abc", "2094ec22a79156e60000000000000000"},
      {"abcd", "19d0faca5b78d3c20000000000000000"},
      {"abcde", "19d0faca5b78d3c2f52970d9bb68f3d0"},
      {"abcdefgh", "19d0faca5b78d3c2a96688e1748b0770"},
      // Chunks 2 and 3 fall on the dropped half of the fold.
      {"abcdefghXXXXXXXX", "19d0faca5b78d3c2a96688e1748b0770"},
      {"abcdefghYYYYYYYY", "19d0faca5b78d3c2a96688e1748b0770"},
      // A base64-looking salt text is folded as text, never decoded.
      {"q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq8M=", "f17d7f20729918cc9acf73d826809bca"},
      {"h\xc3\xa9llo w\xc3\xb6rld, ch\xc3\xa0o b\xe1\xba\xa1n", "e6b50ecffe0ad1cabce3096ec76a0241"},
  };
  for (const auto& c : cases) {
    auto salt = legacy_argon2_salt(c.salt_text);
    ASSERT_TRUE(salt);
    EXPECT_EQ(encoding::hex_encode(*salt), c.argon2_salt) << c.salt_text;
  }
}

TEST(LegacyMasterKey, DerivationThroughTheCommand) {
  TestApp app;
  struct Case {
    std::string password;
    std::string salt;
    const char* master_key;  // from the argon2 tool over the folded salt
  };
  const Case cases[] = {
      {"correct horse", "abcdefgh", "703f5ac84358c4b7f250e2f09e0ab1779bf10ddd1d4600d49e7bfb2b4f317cba"},
      {"correct horse", "abcdefghXXXXXXXX", "703f5ac84358c4b7f250e2f09e0ab1779bf10ddd1d4600d49e7bfb2b4f317cba"},
      {"m\xe1\xba\xadt kh\xe1\xba\xa9u", "h\xc3\xa9llo w\xc3\xb6rld, ch\xc3\xa0o b\xe1\xba\xa1n",
       "a90432da5dca94178099a261d9c20534e74ceb37a2e39712eb5f5a01123355ee"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ok_value(app.call("derive_master_key", {{"password", c.password}, {"salt", c.salt}})), c.master_key);
  // Empty password and salt are derived too; "abcd" and "abcde" differ.
  auto empty = ok_value(app.call("derive_master_key", {{"password", ""}, {"salt", ""}})).get<std::string>();
  EXPECT_EQ(empty.size(), 64u);
  EXPECT_NE(ok_value(app.call("derive_master_key", {{"password", "p"}, {"salt", "abcd"}})),
            ok_value(app.call("derive_master_key", {{"password", "p"}, {"salt", "abcde"}})));
  EXPECT_EQ(err_text(app.call("derive_master_key", {{"password", "p"}})),
            "command derive_master_key missing required key salt");
}
