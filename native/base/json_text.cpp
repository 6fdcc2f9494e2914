// Writers of JSON text (see json_text.h).
#include "base/json_text.h"
#include "base/cpu_features.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZELK_X86_VECTORS 1
#endif

namespace zelk::json_text {

namespace {
// 0: copied as is; otherwise the second character of a short escape, or 'u'.
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr auto kEscape = make_escape_table();
constexpr char kHex[] = "0123456789abcdef";

// Writes the escape of `c` (one kEscape names) into `esc`; answers its length.
std::size_t escape_of(unsigned char c, char (&esc)[6]) {
  esc[0] = '\\';
  if (const char e = kEscape[c]; e != 'u') {
    esc[1] = e;
    return 2;
  }
  esc[1] = 'u';
  esc[2] = esc[3] = '0';
  esc[4] = kHex[c >> 4];
  esc[5] = kHex[c & 15];
  return 6;
}

// Whether any of the eight bytes may need an escape: one below 0x20, a quote
// or a backslash. It may also say so of a word that needs none (a borrow
// runs into the next byte); the caller then looks at each byte.
constexpr bool may_need_escape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const auto zero_byte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return (below_space | zero_byte(w ^ (ones * '"')) | zero_byte(w ^ (ones * '\\'))) != 0;
}

#ifdef ZELK_X86_VECTORS
// The bytes below 0x20 (as unsigned), quotes and backslashes of a block, and
// those below 0x20 alone.
struct SpecialMasks {
  std::uint32_t special, control;
};
__attribute__((target("avx2"))) inline SpecialMasks special_masks(__m256i b) {
  const __m256i space = _mm256_set1_epi8(0x1f);
  const __m256i control = _mm256_cmpeq_epi8(_mm256_max_epu8(b, space), space);
  const __m256i special = _mm256_or_si256(
      control, _mm256_or_si256(_mm256_cmpeq_epi8(b, _mm256_set1_epi8('"')), _mm256_cmpeq_epi8(b, _mm256_set1_epi8('\\'))));
  return {static_cast<std::uint32_t>(_mm256_movemask_epi8(special)), static_cast<std::uint32_t>(_mm256_movemask_epi8(control))};
}

// From `i`, 32 bytes at a time: the index of the first byte that needs an
// escape within the whole blocks, or the end of the last whole block.
__attribute__((target("avx2"))) std::size_t plain_blocks_avx2(const char* p, std::size_t i, std::size_t n) {
  for (; i + 32 <= n; i += 32)
    if (const auto mask = special_masks(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i))).special; mask != 0)
      return i + static_cast<std::size_t>(__builtin_ctz(mask));
  return i;
}

// string_length's count over the whole blocks: the bytes the escapes add
// (one for a short escape, five for \u00XX); answers where the blocks end.
__attribute__((target("avx2,popcnt"))) std::size_t escape_growth_avx2(const char* p, std::size_t n, std::size_t& growth) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const auto m = special_masks(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
    growth += static_cast<std::size_t>(__builtin_popcount(m.special));
    // Control characters without a short escape take four bytes more.
    for (std::uint32_t c = m.control; c != 0; c &= c - 1)
      if (kEscape[static_cast<unsigned char>(p[i + static_cast<std::size_t>(__builtin_ctz(c))])] == 'u') growth += 4;
  }
  return i;
}

// write_string's body over the whole blocks, from `p` to `dst`: each block
// is stored whole, then overwritten from its first byte that needs an escape
// on. A store never reaches beyond the string's own output (every byte left
// writes at least one), so what it leaves past the kept bytes is overwritten
// next. Answers where the blocks end; `dst` is moved past what was written.
__attribute__((target("avx2"))) std::size_t write_blocks_avx2(const char* p, std::size_t n, char*& dst) {
  std::size_t i = 0;
  while (i + 32 <= n) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), b);
    const std::uint32_t mask = special_masks(b).special;
    if (mask == 0) {
      i += 32;
      dst += 32;
      continue;
    }
    const auto k = static_cast<std::size_t>(__builtin_ctz(mask));
    dst += k;
    char esc[6];
    const std::size_t len = escape_of(static_cast<unsigned char>(p[i + k]), esc);
    std::memcpy(dst, esc, len);
    dst += len;
    i += k + 1;
  }
  return i;
}
#endif

// The index of the first byte from `i` on that needs an escape, or the end.
std::size_t next_escape(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  for (;; ++i) {
#ifdef ZELK_X86_VECTORS
    if (cpu::has_avx2()) i = plain_blocks_avx2(s.data(), i, n);
#endif
    // Eight bytes at a time while none of them needs an escape.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if (may_need_escape(word)) break;
      i += 8;
    }
    if (i >= n || kEscape[static_cast<unsigned char>(s[i])] != 0) return std::min(i, n);
  }
}
}  // namespace

namespace {
// Walks `s` as JSON writes it: `copy(from, to)` for each run of bytes kept as
// they are, `escape(text, size)` for the escape standing for the byte after it.
template <class Copy, class Escape>
void walk_string(std::string_view s, Copy&& copy, Escape&& escape) {
  std::size_t run = 0;
  for (std::size_t i = next_escape(s, 0); i < s.size(); i = next_escape(s, i + 1)) {
    copy(run, i);
    run = i + 1;
    char esc[6];
    escape(esc, escape_of(static_cast<unsigned char>(s[i]), esc));
  }
  copy(run, s.size());
}
}  // namespace

void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  walk_string(
      s, [&](std::size_t from, std::size_t to) { out.append(s.data() + from, to - from); },
      [&](const char* esc, std::size_t n) { out.append(esc, n); });
  out.push_back('"');
}

std::size_t string_length(std::string_view s) {
  std::size_t n = s.size() + 2;
  std::size_t from = 0;
#ifdef ZELK_X86_VECTORS
  if (cpu::has_avx2()) from = escape_growth_avx2(s.data(), s.size(), n);
#endif
  walk_string(s.substr(from), [](std::size_t, std::size_t) {}, [&](const char*, std::size_t len) { n += len - 1; });
  return n;
}

char* write_string(char* dst, std::string_view s) {
  *dst++ = '"';
#ifdef ZELK_X86_VECTORS
  if (cpu::has_avx2()) s = s.substr(write_blocks_avx2(s.data(), s.size(), dst));
#endif
  walk_string(
      s,
      [&](std::size_t from, std::size_t to) {
        std::memcpy(dst, s.data() + from, to - from);
        dst += to - from;
      },
      [&](const char* esc, std::size_t n) {
        std::memcpy(dst, esc, n);
        dst += n;
      });
  *dst++ = '"';
  return dst;
}

void append_int(std::string& out, std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(end - buf));
}

void append_double(std::string& out, double v) {
  // nlohmann's own number writer, so a real prints exactly as before.
  out += nlohmann::json(v).dump();
}

}  // namespace zelk::json_text
