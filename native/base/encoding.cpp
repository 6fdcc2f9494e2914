// Strict base64, hexadecimal, base32 and UTF-8 helpers (see encoding.h).
#include "base/encoding.h"
#include "base/cpu_features.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZELK_X86_VECTORS 1
#endif

namespace zelk::encoding {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_base64_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
  return t;
}
constexpr auto kBase64Table = make_base64_table();

// The decoder's tables: a symbol's six bits already in their place in the
// 24 bits of its group (first symbol highest), bit 24 set for a byte
// outside the alphabet, so one group is four lookups OR-ed together.
constexpr std::array<std::uint32_t, 256> make_placed_table(int shift) {
  std::array<std::uint32_t, 256> t{};
  for (std::size_t c = 0; c < 256; ++c)
    t[c] = kBase64Table[c] == kInvalid ? (1u << 24) : std::uint32_t{kBase64Table[c]} << shift;
  return t;
}
constexpr auto kPlaced0 = make_placed_table(18), kPlaced1 = make_placed_table(12), kPlaced2 = make_placed_table(6),
               kPlaced3 = make_placed_table(0);

#ifdef ZELK_X86_VECTORS
// Decodes whole groups from the start of `src` 32 symbols at a time (Muła
// and Lemire's vector decoder): each byte is classed by its two nibbles (a
// byte outside the alphabet meets a class its other nibble forbids), moved
// to its six bits by an offset of its range, and the bits of four symbols
// packed into three bytes. Each step writes 32 bytes of which 24 are kept,
// so it runs while at least 44 symbols remain (the next 8 bytes are still
// the caller's output); it stops before a block holding a byte outside the
// alphabet, which the portable loop then names. Answers the symbols done.
__attribute__((target("avx2"))) std::size_t base64_decode_blocks_avx2(const std::uint8_t* src, std::size_t n,
                                                                    std::uint8_t* dst) {
  const __m256i lut_lo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                                          0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                          0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_hi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                                          0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                          0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                                            -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i mask_2f = _mm256_set1_epi8(0x2f);
  const __m256i pack_pairs = _mm256_set1_epi32(0x01400140);
  const __m256i pack_quads = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10,
                                         9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
  std::size_t done = 0;
  while (n - done >= 44) {
    __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + done));
    const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(in, 4), mask_2f);
    const __m256i lo_nibbles = _mm256_and_si256(in, mask_2f);
    const __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
    const __m256i lo = _mm256_shuffle_epi8(lut_lo, lo_nibbles);
    if (!_mm256_testz_si256(lo, hi)) break;
    const __m256i is_slash = _mm256_cmpeq_epi8(in, mask_2f);
    in = _mm256_add_epi8(in, _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(is_slash, hi_nibbles)));
    const __m256i merged = _mm256_madd_epi16(_mm256_maddubs_epi16(in, pack_pairs), pack_quads);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(merged, order), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), packed);
    done += 32;
    dst += 24;
  }
  return done;
}

// The length of the run of ASCII bytes at the start of `v`, in whole blocks
// of 32 (the caller looks at the rest).
__attribute__((target("avx2"))) std::size_t ascii_blocks_avx2(const std::uint8_t* v, std::size_t n) {
  std::size_t i = 0;
  while (i + 32 <= n &&
         _mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i))) == 0)
    i += 32;
  return i;
}
#endif

std::string invalid_symbol(std::uint8_t byte, std::size_t offset) {
  return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

// The byte as a quoted character the way the hexadecimal decoder's message
// shows it: printable ASCII as is, the usual escapes, other controls as
// \u{..}, and bytes above 0x7F as the Latin-1 character of that value.
std::string quoted_char(std::uint8_t b) {
  std::string body;
  switch (b) {
    case 0: body = "\\0"; break;
    case '\t': body = "\\t"; break;
    case '\n': body = "\\n"; break;
    case '\r': body = "\\r"; break;
    case '\'': body = "\\'"; break;
    case '\\': body = "\\\\"; break;
    default:
      if (b < 0x20 || (b >= 0x7F && b < 0xA0) || b == 0xAD) {
        body = fmt::format("\\u{{{:x}}}", b);
      } else if (b < 0x80) {
        body = std::string(1, static_cast<char>(b));
      } else {
        body = {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
      }
  }
  return "'" + body + "'";
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Width of the UTF-8 sequence that a lead byte opens; 0 for a byte that
// cannot open one.
int utf8_width(std::uint8_t b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the scalar that starts at `i` of a valid UTF-8 text and advances `i`.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  auto b = static_cast<std::uint8_t>(s[i]);
  int w = utf8_width(b);
  char32_t c = w == 1 ? b : (b & (0x7F >> w));
  for (int k = 1; k < w; ++k) c = (c << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
  i += w;
  return c;
}

// Two output symbols per 12 input bits: one table read instead of two.
constexpr std::array<char, 8192> make_base64_pairs() {
  std::array<char, 8192> t{};
  for (std::size_t v = 0; v < 4096; ++v) {
    t[2 * v] = kBase64Alphabet[v >> 6];
    t[2 * v + 1] = kBase64Alphabet[v & 63];
  }
  return t;
}
constexpr auto kBase64Pairs = make_base64_pairs();

void base64_encode_into(char* dst, std::span<const std::uint8_t> data) {
  const std::size_t whole = data.size() / 3;
  const std::size_t rest = data.size() - whole * 3;
  const std::uint8_t* src = data.data();
  for (std::size_t i = 0; i < whole; ++i, src += 3, dst += 4) {
    const std::uint32_t v = (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) | src[2];
    std::memcpy(dst, &kBase64Pairs[2 * (v >> 12)], 2);
    std::memcpy(dst + 2, &kBase64Pairs[2 * (v & 4095)], 2);
  }
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{src[0]} << 16;
    if (rest == 2) v |= std::uint32_t{src[1]} << 8;
    dst[0] = kBase64Alphabet[v >> 18];
    dst[1] = kBase64Alphabet[(v >> 12) & 63];
    if (rest == 2) dst[2] = kBase64Alphabet[(v >> 6) & 63];
  }
}

}  // namespace

std::size_t base64_length(std::size_t n, Base64Padding padding) {
  const std::size_t whole = n / 3, rest = n - whole * 3;
  return whole * 4 + (rest == 0 ? 0 : padding == Base64Padding::Required ? 4 : rest + 1);
}

void base64_write(char* dst, std::span<const std::uint8_t> data, Base64Padding padding) {
  const std::size_t length = base64_length(data.size(), padding);
  // Only the last group is filled first, for its padding.
  std::fill(dst + length - std::min<std::size_t>(length, 4), dst + length, kPad);
  base64_encode_into(dst, data);
}

std::string base64_encode(std::span<const std::uint8_t> data, Base64Padding padding) {
  std::string out(base64_length(data.size(), padding), kPad);
  base64_encode_into(out.data(), data);
  return out;
}

Result<Bytes> base64_decode(std::string_view text, Base64Padding padding) {
  Bytes out;
  ZELK_CHECK(base64_decode_into(text, out, padding));
  return out;
}

Status base64_decode_into(std::string_view text, Bytes& out, Base64Padding padding) {
  // `out` keeps what it held until it is sized below: a buffer used again and
  // again (a batch of payloads) is then only overwritten, not cleared and
  // zero-filled first.
  const std::size_t n = text.size();
  const std::size_t rem = n % 4;
  auto byte_at = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };

  // A stray last byte (typically a line break) is named before anything else.
  if (rem == 1 && byte_at(n - 1) != kPad && kBase64Table[byte_at(n - 1)] == kInvalid) {
    out.clear();
    return fail(invalid_symbol(byte_at(n - 1), n - 1));
  }

  // Every complete group but the last holds only alphabet symbols; the last
  // group (complete or not) may carry the padding and is checked below.
  const std::size_t body = rem == 0 ? (n >= 4 ? n - 4 : 0) : n - rem;
  out.reserve(n / 4 * 3 + 3);
  out.resize(body / 4 * 3);
  std::uint8_t* dst = out.data();
  const auto* src = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t start = 0;
#ifdef ZELK_X86_VECTORS
  if (cpu::has_avx2()) {
    start = base64_decode_blocks_avx2(src, body, dst);
    dst += start / 4 * 3;
  }
#endif
  for (std::size_t i = start; i < body; i += 4, dst += 3) {
    const std::uint32_t v = kPlaced0[src[i]] | kPlaced1[src[i + 1]] | kPlaced2[src[i + 2]] | kPlaced3[src[i + 3]];
    // Only a byte outside the alphabet sets bit 24.
    if (v >> 24) {
      for (std::size_t k = 0;; ++k)
        if (kBase64Table[byte_at(i + k)] == kInvalid) return fail(invalid_symbol(byte_at(i + k), i + k));
    }
    dst[0] = static_cast<std::uint8_t>(v >> 16);
    dst[1] = static_cast<std::uint8_t>(v >> 8);
    dst[2] = static_cast<std::uint8_t>(v);
  }

  std::size_t symbols = 0, pads = 0, first_pad = 0;
  std::uint32_t acc = 0;
  for (std::size_t i = body; i < n; ++i) {
    std::uint8_t b = byte_at(i);
    if (b == kPad) {
      // Padding may only follow at least two symbols of the group.
      if (i - body < 2) return fail(invalid_symbol(b, i));
      if (pads == 0) first_pad = i;
      ++pads;
      continue;
    }
    if (pads > 0) return fail(invalid_symbol(kPad, first_pad));
    std::uint8_t s = kBase64Table[b];
    if (s == kInvalid) return fail(invalid_symbol(b, i));
    acc = (acc << 6) | s;
    ++symbols;
  }
  if (padding == Base64Padding::Required) {
    if ((pads + symbols) % 4 != 0) return fail(std::string("Invalid padding"));
  } else if (pads > 0) {
    return fail(std::string("Invalid padding"));
  }
  if (symbols == 1) return fail(fmt::format("Invalid input length: {}", body + symbols));
  if (symbols > 0) {
    const std::size_t bits = symbols * 6;
    const std::size_t whole = bits / 8;
    const std::size_t spare = bits - whole * 8;
    if ((acc & ((1u << spare) - 1)) != 0) {
      std::size_t last = body + symbols - 1;
      return fail(fmt::format("Invalid last symbol {}, offset {}.", byte_at(last), last));
    }
    acc >>= spare;
    for (std::size_t k = whole; k > 0; --k) out.push_back(static_cast<std::uint8_t>(acc >> (8 * (k - 1))));
  }
  return {};
}

std::string hex_encode(std::span<const std::uint8_t> data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 15];
  }
  return out;
}

Result<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return fail(std::string("Odd number of digits"));
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_value(static_cast<unsigned char>(text[i]));
    if (hi < 0) return fail(fmt::format("Invalid character {} at position {}", quoted_char(text[i]), i));
    int lo = hex_value(static_cast<unsigned char>(text[i + 1]));
    if (lo < 0) return fail(fmt::format("Invalid character {} at position {}", quoted_char(text[i + 1]), i + 1));
    out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
  }
  return out;
}

std::string base32_encode_unpadded(std::span<const std::uint8_t> data) {
  std::string out;
  out.reserve((data.size() * 8 + 4) / 5);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t b : data) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += kBase32Alphabet[(acc >> bits) & 31];
    }
  }
  if (bits > 0) out += kBase32Alphabet[(acc << (5 - bits)) & 31];
  return out;
}

Status validate_utf8(std::span<const std::uint8_t> v) {
  const std::size_t n = v.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII (the most of a JSON payload) are passed 32 or eight bytes at a time.
#ifdef ZELK_X86_VECTORS
    if (cpu::has_avx2()) i += ascii_blocks_avx2(v.data() + i, n - i);
#endif
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, v.data() + i, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    if (v[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    const std::uint8_t first = v[i];
    auto bad = [&](std::size_t len) {
      return fail(fmt::format("invalid utf-8 sequence of {} bytes from index {}", len, start));
    };
    auto incomplete = [&] { return fail(fmt::format("incomplete utf-8 byte sequence from index {}", start)); };
    const int w = utf8_width(first);
    if (w == 0) return bad(1);
    if (w > 1) {
      if (i + 1 >= n) return incomplete();
      const std::uint8_t second = v[i + 1];
      // The second byte's range also excludes overlong forms, surrogates and
      // code points beyond U+10FFFF.
      bool ok = is_continuation(second);
      if (first == 0xE0) ok = second >= 0xA0 && second <= 0xBF;
      if (first == 0xED) ok = second >= 0x80 && second <= 0x9F;
      if (first == 0xF0) ok = second >= 0x90 && second <= 0xBF;
      if (first == 0xF4) ok = second >= 0x80 && second <= 0x8F;
      if (!ok) return bad(1);
      for (int k = 2; k < w; ++k) {
        if (i + k >= n) return incomplete();
        if (!is_continuation(v[i + k])) return bad(k);
      }
    }
    i += w;
  }
  return {};
}

Utf8Step utf8_step(std::string_view s, std::size_t pos) {
  const auto b = static_cast<std::uint8_t>(s[pos]);
  if (b < 0x80) return {1, Utf8Step::Kind::Char};
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {1, Utf8Step::Kind::Invalid};
  }
  // The second byte's range also excludes overlong forms, surrogates and
  // code points beyond U+10FFFF.
  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= s.size()) return {k, Utf8Step::Kind::CutAtEnd};
    const auto c = static_cast<std::uint8_t>(s[pos + k]);
    if (c < lo || c > hi) return {k, Utf8Step::Kind::Invalid};
    lo = 0x80;
    hi = 0xBF;
  }
  return {need + 1, Utf8Step::Kind::Char};
}

std::string decode_utf8_lossy(std::string_view s, CutTail cut_tail) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const Utf8Step step = utf8_step(s, pos);
    if (step.kind == Utf8Step::Kind::Char)
      out.append(s.substr(pos, step.len));
    else if (!(step.kind == Utf8Step::Kind::CutAtEnd && cut_tail == CutTail::Drop))
      out.append("\xEF\xBF\xBD");
    pos += step.len;
  }
  return out;
}

std::u32string utf8_to_scalars(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) out += next_scalar(s, i);
  return out;
}

std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<std::uint8_t>(c) & 0xC0) != 0x80;
  return n;
}

std::size_t utf16_length(std::string_view s) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size();) units += next_scalar(s, i) >= 0x10000 ? 2 : 1;
  return units;
}

std::string_view trim_unicode_whitespace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_unicode_whitespace(next_scalar(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t lead = end - 1;
    while (lead > begin && is_continuation(static_cast<std::uint8_t>(s[lead]))) --lead;
    std::size_t probe = lead;
    if (!is_unicode_whitespace(next_scalar(s, probe))) break;
    end = lead;
  }
  return s.substr(begin, end - begin);
}

}  // namespace zelk::encoding
