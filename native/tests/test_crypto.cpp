// The cryptographic primitives against published vectors (the published GCM test cases,
// RFC 4231) and values computed by independent tools (Node's crypto module,
// CPython's SipHash-1-3 string hash with a zero key, the argon2 command).
#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/encoding.h"

using namespace zelk;
using namespace zelk::crypto;

namespace {

// The decode result is dereferenced unchecked, so the text must be valid hex with an even number
// of digits.
Bytes hex(std::string_view h) { return *encoding::hex_decode(h); }

// Needs exactly 64 digits. The copy runs for as many bytes as were decoded, not for the 32 that
// the key holds, so a longer text would write past its end.
Key32 key_from_hex(std::string_view h) {
  Key32 k;
  auto b = hex(h);
  std::copy(b.begin(), b.end(), k.bytes.begin());
  return k;
}

}  // namespace

TEST(AesGcm, KnownVectors) {
  struct Case {
    const char* key;
    const char* nonce;
    const char* plaintext;
    const char* ciphertext;
    const char* tag;
  };
  const Case cases[] = {
      // Published GCM test cases 13 and 14 (256-bit key, 96-bit IV).
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
      // Computed with Node's crypto module (test case 16's text, no associated data).
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
       "57ba637b39",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
       "bcc9f662",
       "eb9f796c8d356fc31a8433884b696f4f"},
  };
  for (const auto& c : cases) {
    auto key = key_from_hex(c.key);
    auto gcm = Aes256Gcm::create(key.span());
    ASSERT_TRUE(gcm);
    auto nonce = hex(c.nonce);
    std::array<std::uint8_t, 12> n{};
    std::copy(nonce.begin(), nonce.end(), n.begin());
    // Passing the nonce in makes the output repeatable; seal() gives a different record per call
    // and could not be compared with a fixed vector.
    auto sealed = gcm->seal_with_nonce(n, hex(c.plaintext));
    ASSERT_TRUE(sealed);
    // Pins the record layout as nonce, ciphertext, tag. With an empty plaintext that is 12 + 0 +
    // 16 = 28 bytes, or 56 hex digits. open() gets this one record and no separate nonce.
    EXPECT_EQ(encoding::hex_encode(*sealed), std::string(c.nonce) + c.ciphertext + c.tag);
    auto opened = gcm->open(*sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(encoding::hex_encode(*opened), c.plaintext);
  }
}

TEST(AesGcm, RefusesEveryAlteration) {
  auto key = key_from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  auto gcm = Aes256Gcm::create(key.span());
  ASSERT_TRUE(gcm);
  auto sealed = *gcm->seal(encoding::as_bytes("attack at dawn"));
  // The 42 bytes split into nonce 0-11, body 12-25 and tag 26-41. The offsets flipped below are
  // the first and last byte of each part, so a part left out of the check would show.
  ASSERT_EQ(sealed.size(), 12u + 14u + 16u);
  // A flipped bit in the nonce, the body and the tag; then truncations.
  for (std::size_t at : {std::size_t{0}, std::size_t{11}, std::size_t{12}, std::size_t{25}, std::size_t{26},
                         sealed.size() - 1}) {
    auto bad = sealed;
    // XOR with 1 changes the byte whatever its value, which matters because the nonce, and so the
    // whole record, differs from run to run.
    bad[at] ^= 0x01;
    auto r = gcm->open(bad);
    ASSERT_FALSE(r) << "flipped byte " << at;
    EXPECT_EQ(r.error(), kCipherFailure);
  }
  // Nothing at all, one byte short of a nonce, a nonce alone, and 27 bytes, one short of the
  // smallest record (12 + 16). They must give the same error as a flipped bit.
  for (std::size_t len : {0, 11, 12, 27}) {
    auto r = gcm->open(std::span(sealed).first(len));
    ASSERT_FALSE(r) << len;
    EXPECT_EQ(r.error(), kCipherFailure);
  }
  // Differs from the first key in its first byte only.
  auto other = key_from_hex("ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  EXPECT_FALSE(Aes256Gcm::create(other.span())->open(sealed));
  // The same cipher keeps working after refusals, and nonces differ per seal.
  EXPECT_TRUE(gcm->open(sealed));
  EXPECT_NE(*gcm->seal(encoding::as_bytes("x")), *gcm->seal(encoding::as_bytes("x")));
}

TEST(Hmac, Rfc4231Vectors) {
  // Round brackets matter here: they build 20 bytes of 0x0b, where braces would build the two
  // bytes 20 and 0x0b.
  EXPECT_EQ(encoding::hex_encode(hmac_sha256(Bytes(20, 0x0b), encoding::as_bytes("Hi There"))),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(encoding::hex_encode(hmac_sha256(encoding::as_bytes("Jefe"), encoding::as_bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(SipHash13, MatchesIndependentImplementation) {
  const std::array<std::uint8_t, 16> zero_key{};
  struct Case {
    Bytes message;
    std::uint64_t expected;
  };
  Bytes counting(15);
  for (int i = 0; i < 15; ++i) counting[i] = static_cast<std::uint8_t>(i);
  // SipHash reads 8-byte words and folds the rest into a last one. The 19-byte message leaves a
  // tail of 3 bytes and the 15-byte one a tail of 7, so both cases test the tail.
  const Case cases[] = {
      {hex("03000000000000006162630000000000000000"), 0xe65691a722ec9420ULL},
      {counting, 0xf30eb725bb91c9eaULL},
  };
  for (const auto& c : cases) {
    auto h = siphash13(zero_key, c.message);
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(*h, c.expected);
  }
}

TEST(Argon2, MatchesArgon2CommandLine) {
  struct Case {
    Argon2Params params;
    std::string password;
    std::string salt;
    const char* expected;
  };
  const Case cases[] = {
      {{Argon2Type::Id, 0x13, 19456, 2, 1}, "password", "somesaltsomesalt",
       "2b5dc4054886ec957ef59c73b661c54dd6fb274590b278f657c6d96aac8fa6d1"},
      {{Argon2Type::Id, 0x13, 65536, 3, 1}, "pw", "0123456789abcdef",
       "1aceaf0dca7f8157074f4e838d645ff9ca519c27590d032763bee4c2c4235e3a"},
  };
  for (const auto& c : cases) {
    // Argon2 mixes the output length into the hash, so another array size would change every byte,
    // not just cut or extend the expected text.
    std::array<std::uint8_t, 32> out{};
    ASSERT_TRUE(argon2_hash(c.params, encoding::as_bytes(c.password), encoding::as_bytes(c.salt), out));
    EXPECT_EQ(encoding::hex_encode(out), c.expected);
  }
  std::array<std::uint8_t, 32> out{};
  // Five bytes of salt are below Argon2's minimum of eight, so the call must return an error
  // instead of a hash.
  auto r = argon2_hash({}, encoding::as_bytes("pw"), encoding::as_bytes("short"), out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Salt is too short");
}

TEST(ConstantTimeEqual, LengthAndContent) {
  EXPECT_TRUE(constant_time_equal(hex("0102"), hex("0102")));
  EXPECT_FALSE(constant_time_equal(hex("0102"), hex("0103")));
  // The shorter input is a prefix of the longer, so a comparison over the common length alone
  // would wrongly call them equal.
  EXPECT_FALSE(constant_time_equal(hex("0102"), hex("01")));
  EXPECT_TRUE(constant_time_equal({}, {}));
}
