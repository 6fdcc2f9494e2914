// The URL parser: the states of the WHATWG URL Standard that http, https, ws,
// wss and ftp URLs go through (with the host parser, its IPv4 and IPv6
// readers and the domain-to-ASCII step through ICU's UTS #46), plus enough of
// the other schemes to tell a parsable URL from an unparsable one.
#include "commands/net/url.h"
#include "base/ascii.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <unicode/uidna.h>

namespace zelk::net {

namespace {

// These schemes take a backslash for a slash, need a host and get at least "/" as path, except
// "file", which parse_url handles on its own.
constexpr std::string_view kSpecial[] = {"ftp", "file", "http", "https", "ws", "wss"};

bool is_special_scheme(std::string_view s) { return std::ranges::find(kSpecial, s) != std::end(kSpecial); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that is_hex accepts; for others the result means nothing.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  // Holds for every set. UTF-8 text is therefore encoded byte by byte, "é" giving "%C3%A9".
  if (c < 0x20 || c > 0x7e) return true;
  auto any = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::C0:
      return false;
    case EncodeSet::Fragment:
      return any(" \"<>`");
    case EncodeSet::Query:
      return any(" \"#<>");
    case EncodeSet::SpecialQuery:
      return any(" \"#<>'");
    case EncodeSet::Path:
      return any(" \"#<>?`{}");
    case EncodeSet::Userinfo:
      // Covers the characters that divide an authority, so a user name holding ':' or '@' cannot
      // shift the host when the URL is read again.
      return any(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

// '%' is in none of the sets, so escapes already present stay as they are and are not doubled:
// "a%20b c" becomes "a%20b%20c" in a path.
void encode_into(std::string& out, std::string_view in, EncodeSet set) {
  for (unsigned char c : in) {
    if (in_set(c, set))
      out += fmt::format("%{:02X}", c);
    else
      out += static_cast<char>(c);
  }
}

std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands. Decoded bytes are not looked
    // at again, so "%2541" gives "%41".
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// --- IPv4 -----------------------------------------------------------------

std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // Only a bare "0x" is empty by now and reads as zero; a truly empty part, as in "1..2", was
  // refused above.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c))
      d = hex_value(c);
    else if (radix == 10 && is_digit(c))
      d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      d = c - '0';
    else
      return std::nullopt;
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (v > 0xffffffffffULL) v = 0xffffffffffULL;  // saturate: anything this big fails below
  }
  return v;
}

// Returns at least one part, even for empty text, so callers may use back() at once. The parts are
// views into the argument and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Decides whether a host has to be an IPv4 address, by its last label alone and ignoring one
// trailing dot. "1.2.3.4.5" says yes here and then fails as IPv4, so it is refused and not taken
// for a domain.
bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty() && std::ranges::all_of(last, is_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
    return std::all_of(last.begin() + 2, last.end(), is_hex);
  return false;
}

std::optional<Ipv4> parse_ipv4_host(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> nums;
  for (auto p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return std::nullopt;
  // The last number fills all the bytes the others leave. For "127.1" there are two numbers, so
  // the limit is 2^24, and 1 + (127 << 24) is 127.0.0.1. A single number may go up to 2^32 - 1.
  std::uint64_t limit = 1ULL << (8 * (5 - nums.size()));
  if (nums.back() >= limit) return std::nullopt;
  std::uint64_t v = nums.back();
  for (std::size_t i = 0; i + 1 < nums.size(); ++i) v += nums[i] << (8 * (3 - i));
  return Ipv4{static_cast<std::uint32_t>(v)};
}

// --- IPv6 -----------------------------------------------------------------

std::optional<Ipv6> parse_ipv6(std::string_view in) {
  // Takes the address without brackets. Pieces start at zero, and `piece` is the index of the next
  // one to fill.
  Ipv6 out;
  auto& a = out.pieces;
  std::size_t piece = 0, p = 0;
  std::optional<std::size_t> compress;
  // Reading past the end gives NUL, which matches no digit, colon or dot, so the look-ahead below
  // needs no bounds checks.
  auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // Counts one piece as part of the gap and remembers the index just after it; the final shift
    // starts from there.
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the length of both gaps open.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex belong to a dotted IPv4 tail, so they are read again as
      // decimal. The tail fills two pieces, hence the limit of 6 on the next line.
      p -= length;
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (p < in.size()) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int n = at(p) - '0';
          if (v4 == -1)
            v4 = n;
          else if (v4 == 0)
            return std::nullopt;
          else
            v4 = v4 * 10 + n;
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share one piece: 192 then 168 gives 0xC0 * 0x100 + 0xA8 = 0xC0A8.
        a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon may not end the address. "1::" gets past this, as its second colon is still
      // to come.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    a[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, leaving zeros in the gap. For "1::2", the 2
    // sits at index 2 with compress 2 and piece 3, so one swap puts it at index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return out;
}

// --- domains --------------------------------------------------------------

bool forbidden_host_char(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' || c == '<' ||
         c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}
bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f; }

Result<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  // Nontransitional processing, CheckBidi and CheckJoiners on, no STD3 rules.
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (U_FAILURE(status)) return fail("invalid international domain name");
  // If the name outgrows this buffer, ICU reports an overflow, which counts as a failure below.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &status);
  // Closed before the outcome is judged, so the failure return below does not leak it.
  uidna_close(idna);
  // CheckHyphens and VerifyDnsLength are off: those errors do not count.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || n <= 0) return fail("invalid international domain name");
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct Host {
  HostKind kind;
  std::string text;
  std::optional<IpAddress> ip;
};

// Brackets mean IPv6 under any scheme. Otherwise a non-special scheme keeps its host as opaque
// text, while a special one gets a domain or an IPv4 address.
Result<Host> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return fail("invalid IPv6 address");
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return fail("invalid IPv6 address");
    return Host{HostKind::Ipv6, "[" + format_ipv6(*v6) + "]", IpAddress(*v6)};
  }
  if (!special) {
    for (unsigned char c : input)
      if (forbidden_host_char(c) && c != '%') return fail("invalid domain character");
    std::string out;
    encode_into(out, input, EncodeSet::C0);
    return Host{out.empty() ? HostKind::Empty : HostKind::Opaque, out, std::nullopt};
  }
  std::string decoded = percent_decode(input);
  ZELK_TRY(ascii, domain_to_ascii(decoded));
  for (unsigned char c : *ascii)
    if (forbidden_domain_char(c)) return fail("invalid domain character");
  if (ascii->empty()) return fail("empty host");
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4_host(*ascii);
    // No fallback to a domain: a host that ends in a number and is not valid IPv4 fails the URL.
    if (!v4) return fail("invalid IPv4 address");
    return Host{HostKind::Ipv4, format_ipv4(*v4), IpAddress(*v4)};
  }
  return Host{HostKind::Domain, *ascii, std::nullopt};
}

// --- paths ----------------------------------------------------------------

bool is_single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}
// An encoded dot counts as a dot in any mix, so "%2E." climbs a level just like "..".
bool is_double_dot(std::string_view s) {
  const std::string l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Appends the segments of `input` to `segments` (dot segments applied).
void push_path(std::vector<std::string>& segments, std::string_view input, bool special) {
  std::size_t start = 0;
  // Runs one step past the text so that the last segment is stored even when empty: "a/" gives "a"
  // and "", which join_path writes as "/a/".
  for (std::size_t i = 0; i <= input.size(); ++i) {
    bool end = i == input.size();
    char c = end ? '\0' : input[i];
    if (!end && c != '/' && !(special && c == '\\')) continue;
    std::string_view seg = input.substr(start, i - start);
    start = i + 1;
    if (is_double_dot(seg)) {
      // At the root there is nothing to remove, so extra ".." segments have no effect.
      if (!segments.empty()) segments.pop_back();
      // A final dot segment leaves an empty one behind to keep the closing slash: "a/b/.." becomes
      // "/a/".
      if (end) segments.emplace_back();
    } else if (is_single_dot(seg)) {
      if (end) segments.emplace_back();
    } else {
      std::string enc;
      encode_into(enc, seg, EncodeSet::Path);
      segments.push_back(std::move(enc));
    }
  }
}

// Undoes join_path: "/a/b" gives "a" and "b", "/" gives one empty segment, and empty text gives
// none.
std::vector<std::string> split_serialised_path(std::string_view path) {
  std::vector<std::string> out;
  if (path.empty()) return out;
  if (path.front() == '/') path.remove_prefix(1);
  for (auto p : split(path, '/')) out.emplace_back(p);
  return out;
}

std::string join_path(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out;
}

std::string_view trim_controls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

// Splits "rest" into (before ?#, query, fragment).
struct Tail {
  std::string_view before;
  // Unset differs from empty: "a?" has an empty query, which is written back as "?", and "a" has
  // none.
  std::optional<std::string_view> query, fragment;
};
Tail split_tail(std::string_view rest) {
  Tail t;
  // The '#' is looked for first, because a '?' after it belongs to the fragment: "a#b?c" has no
  // query.
  auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    t.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  auto q = rest.find('?');
  if (q != std::string_view::npos) {
    t.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  t.before = rest;
  return t;
}

// Leaves alone whatever the tail does not hold, so a query already taken from a base survives.
void set_query_fragment(Url& url, const Tail& t) {
  if (t.query) {
    std::string q;
    encode_into(q, *t.query, url.special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
    url.query = q;
  }
  if (t.fragment) {
    std::string f;
    encode_into(f, *t.fragment, EncodeSet::Fragment);
    url.fragment = f;
  }
}

// "user:pass@host:port" of a URL with an authority.
Status parse_authority(Url& url, std::string_view auth) {
  // The last '@' ends the credentials, so in "a@b@host" the user is "a@b", stored as "a%40b", and
  // the host is "host".
  auto at = auth.rfind('@');
  if (at != std::string_view::npos) {
    auto info = auth.substr(0, at);
    auth = auth.substr(at + 1);
    auto colon = info.find(':');
    encode_into(url.username, info.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) encode_into(url.password, info.substr(colon + 1), EncodeSet::Userinfo);
    if (auth.empty()) return fail("empty host");
  }
  // The port begins at the last ':' outside brackets.
  std::string_view host_text = auth;
  std::optional<std::string_view> port_text;
  bool in_brackets = false;
  for (std::size_t i = 0; i < auth.size(); ++i) {
    if (auth[i] == '[') in_brackets = true;
    if (auth[i] == ']') in_brackets = false;
    if (auth[i] == ':' && !in_brackets) {
      host_text = auth.substr(0, i);
      port_text = auth.substr(i + 1);
      // Stops at the first ':' outside brackets. In "h:80:90" the port text is "80:90", which the
      // digit check refuses, while the colons in "[::1]:80" are passed over.
      break;
    }
  }
  if (host_text.empty()) {
    if (url.special()) return fail("empty host");
    if (port_text || url.has_credentials()) return fail("empty host");
    url.host_kind = HostKind::Empty;
  } else {
    ZELK_TRY(host, parse_host(host_text, url.special()));
    url.host_kind = host->kind;
    url.host = host->text;
    url.host_ip = host->ip;
  }
  if (port_text && !port_text->empty()) {
    std::uint32_t port = 0;
    for (char c : *port_text) {
      if (!is_digit(c)) return fail("invalid port number");
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Tested after every digit, so a long run of digits fails early and cannot wrap round.
      if (port > 65535) return fail("invalid port number");
    }
    if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
  }
  return {};
}

// The part after "scheme:" (or after the authority slashes) of an absolute URL.
Status parse_after_authority_start(Url& url, std::string_view rest) {
  bool special = url.special();
  std::size_t end = 0;
  while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#' &&
         !(special && rest[end] == '\\'))
    ++end;
  if (auto ok = parse_authority(url, rest.substr(0, end)); !ok) return ok;
  Tail t = split_tail(rest.substr(end));
  std::vector<std::string> segs;
  if (!t.before.empty()) push_path(segs, t.before.substr(1), special);
  if (segs.empty() && special) segs.emplace_back();
  url.path = join_path(segs);
  set_query_fragment(url, t);
  return {};
}

bool starts_with_slash(std::string_view s, bool special) {
  return !s.empty() && (s[0] == '/' || (special && s[0] == '\\'));
}

// The start of the input decides how much of the base is kept: two slashes keep only the scheme,
// one slash also the authority, other text also the folder of the base's path, and an empty path
// the whole path. The base's fragment is not carried over.
Result<Url> parse_relative(std::string_view input, const Url& base) {
  Url url;
  url.scheme = base.scheme;
  bool special = url.special();
  if (starts_with_slash(input, special) && input.size() >= 2 && (input[1] == '/' || (special && input[1] == '\\'))) {
    std::size_t skip = 0;
    while (skip < input.size() && starts_with_slash(input.substr(skip), special)) ++skip;
    // A special scheme skips any run of slashes, so "///h" still names host "h". Others skip
    // exactly two, and a third starts the path.
    if (!special) skip = 2;
    ZELK_CHECK(parse_after_authority_start(url, input.substr(skip)));
    return url;
  }
  url.username = base.username;
  url.password = base.password;
  url.host_kind = base.host_kind;
  url.host = base.host;
  url.host_ip = base.host_ip;
  url.port = base.port;
  Tail t = split_tail(input);
  std::vector<std::string> segs;
  if (t.before.empty()) {
    url.path = base.path;
    url.opaque_path = base.opaque_path;
    if (!t.query) url.query = base.query;
  } else if (starts_with_slash(t.before, special)) {
    push_path(segs, t.before.substr(1), special);
    url.path = join_path(segs);
  } else {
    segs = split_serialised_path(base.path);
    // Drops what follows the last slash before adding the new text: "c" against "/a/b" gives
    // "/a/c".
    if (!segs.empty()) segs.pop_back();
    push_path(segs, t.before, special);
    url.path = join_path(segs);
  }
  if (url.path.empty() && special) url.path = "/";
  set_query_fragment(url, t);
  // A bare "#f" keeps the base's query, while "?x" replaces it.
  if (!t.query && t.before.empty()) url.query = base.query;
  return url;
}

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<std::uint16_t> Url::port_or_default() const { return port ? port : default_port(scheme); }

// The whole URL without its fragment, credentials included, and not just path and query. A default
// port does not show, since parsing dropped it.
std::string Url::request_target() const {
  std::string out = scheme + ":";
  if (has_host()) {
    out += "//";
    if (has_credentials()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.starts_with("//")) {
    // Without a host, a path starting with "//" would be read back as an authority. The "/." in
    // front prevents that and vanishes on parsing: "foo:/.//x" has the path "//x" again.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  return out;
}

std::string Url::href() const {
  std::string out = request_target();
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string format_ipv4(Ipv4 ip) {
  return fmt::format("{}.{}.{}.{}", ip.value >> 24, (ip.value >> 16) & 0xff, (ip.value >> 8) & 0xff, ip.value & 0xff);
}

std::string format_ipv6(const Ipv6& ip) {
  // The longest run of two or more zero pieces (the first of equal runs) becomes "::".
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (ip.pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && ip.pieces[j] == 0) ++j;
    if (j - i > best_len && j - i >= 2) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // After the first piece one colon is enough, because the piece before has written its own:
      // "1:" and ":" make "1::".
      out += i == 0 ? "::" : ":";
      // The loop's own increment steps over the last zero of the run.
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", ip.pieces[i]);
    if (i != 7) out += ":";
  }
  return out;
}

std::string format_ip(const IpAddress& ip) {
  if (auto* v4 = std::get_if<Ipv4>(&ip)) return format_ipv4(*v4);
  return format_ipv6(std::get<Ipv6>(ip));
}

// Stricter than the host parser: four decimal parts without leading zeros, or IPv6 without
// brackets. "127.1" and "0x7f.0.0.1" give nothing here, though as URL hosts they parse to
// 127.0.0.1.
std::optional<IpAddress> parse_ip_literal(std::string_view text) {
  if (text.find(':') != std::string_view::npos) {
    if (auto v6 = parse_ipv6(text)) return IpAddress(*v6);
    return std::nullopt;
  }
  auto parts = split(text, '.');
  if (parts.size() != 4) return std::nullopt;
  std::uint32_t v = 0;
  for (auto p : parts) {
    if (p.empty() || p.size() > 3 || !std::ranges::all_of(p, is_digit)) return std::nullopt;
    if (p.size() > 1 && p[0] == '0') return std::nullopt;
    unsigned n = 0;
    for (char c : p) n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > 255) return std::nullopt;
    v = (v << 8) | n;
  }
  return IpAddress(Ipv4{v});
}

// The base may be null, in which case only absolute URLs parse. It is read during the call and not
// kept.
Result<Url> parse_url(std::string_view raw, const Url* base) {
  if (raw.size() > 0xffffffffULL) return fail("URLs more than 4 GB are not supported");
  std::string cleaned;
  // Tabs and line breaks go from anywhere in the text before the scheme is read, so one placed
  // inside "http:" does not hide it from the checks.
  for (char c : trim_controls(raw))
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  std::string_view input = cleaned;

  // The scheme: a letter, then letters, digits, "+", "-", "." up to ":".
  std::size_t colon = std::string_view::npos;
  if (!input.empty() && is_alpha(input[0])) {
    std::size_t i = 1;
    while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' || input[i] == '-' ||
                                input[i] == '.'))
      ++i;
    // Without a ':' right after the scheme characters the text is relative: "a/b:c" stops at the
    // slash.
    if (i < input.size() && input[i] == ':') colon = i;
  }
  if (colon == std::string_view::npos) {
    if (!base) return fail("relative URL without a base");
    if (base->opaque_path) {
      // An opaque path has no segments to resolve against, so only a new fragment can be applied
      // to it.
      if (input.empty() || input[0] != '#') return fail("relative URL with a cannot-be-a-base base");
      Url url = *base;
      std::string f;
      encode_into(f, input.substr(1), EncodeSet::Fragment);
      url.fragment = f;
      return url;
    }
    return parse_relative(input, *base);
  }
  Url url;
  for (char c : input.substr(0, colon)) url.scheme += ascii_lower(c);
  std::string_view rest = input.substr(colon + 1);
  bool special = url.special();

  if (special && url.scheme != "file") {
    // "http:x" against an http base is a relative path. With no base or another scheme the same
    // text is absolute and "x" becomes the host.
    if (base && base->scheme == url.scheme && !starts_with_slash(rest, true)) return parse_relative(rest, *base);
    std::size_t skip = 0;
    while (skip < rest.size() && (rest[skip] == '/' || rest[skip] == '\\')) ++skip;
    ZELK_CHECK(parse_after_authority_start(url, rest.substr(skip)));
    return url;
  }
  if (url.scheme == "file") {
    // Local files are never fetched; keep the text as an opaque path so the
    // URL parses and its scheme can be judged.
    url.host_kind = HostKind::Empty;
    std::string p;
    encode_into(p, rest, EncodeSet::Path);
    url.path = p;
    return url;
  }
  if (rest.starts_with("//")) {
    ZELK_CHECK(parse_after_authority_start(url, rest.substr(2)));
    return url;
  }
  Tail t = split_tail(rest);
  if (starts_with_slash(t.before, false)) {
    std::vector<std::string> segs;
    push_path(segs, t.before.substr(1), false);
    url.path = join_path(segs);
  } else {
    // Text such as "mailto:a@b" has no authority or segments. It is kept nearly as written, and
    // later relative input against it is limited to fragments.
    url.opaque_path = true;
    std::string p;
    encode_into(p, t.before, EncodeSet::C0);
    url.path = p;
  }
  set_query_fragment(url, t);
  return url;
}

}  // namespace zelk::net
