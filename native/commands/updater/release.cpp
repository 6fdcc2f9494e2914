/*
 * Decides whether an endpoint's answer offers something for this machine: it reads version texts,
 * orders them, names the platform and pulls that platform's package address and signature out of
 * the JSON. Reading is strict where a value is needed, and gives none or an error instead of a
 * guess. The small parsing helpers feed the version reader, which the release reader uses in turn
 * to reject an answer whose version could not be compared later.
 */
#include "commands/updater/release.h"

#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <tuple>

#include <fmt/format.h>

namespace zelk::updater {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Refuses leading zeros, so "0" is read but "01" is not. A value above the 64-bit range makes
// from_chars report an error and gives none instead of wrapping.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and an empty text gives one empty part.
// Callers rely on this to notice misplaced dots.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::optional<std::string> text_field(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // Build metadata goes first because it may contain a dash: in "1.2.3+a-b" the dash must not
  // start a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view core = text, pre;
  // Only the first dash separates, so "1.2.3-rc-1" has the single identifier "rc-1". A dash with
  // nothing after it is refused.
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  Version v;
  auto a = number(parts[0]), b = number(parts[1]), c = number(parts[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a, v.minor = *b, v.patch = *c;
  if (!pre.empty())
    for (auto id : split(pre, '.')) {
      if (id.empty()) return std::nullopt;
      for (char ch : id)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '-'))
          return std::nullopt;
      v.pre.emplace_back(id);
    }
  return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // true orders above false, so the side without identifiers wins; two releases come out equal
  // here.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();  // a release above its pre-releases
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros: longer is larger
      // For digit texts of equal length, text order is number order, so no conversion is needed
      // and a long identifier cannot overflow.
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal, so the longer list wins: 1.0.0-beta is below 1.0.0-beta.1.
  return a.pre.size() <=> b.pre.size();
}

std::string platform_key() {
  struct utsname u {};
  std::string arch = ::uname(&u) == 0 ? u.machine : "unknown";
  return "linux-" + arch;
}

std::string expand_endpoint(std::string_view endpoint) {
  std::string out(endpoint);
  // Skips the six characters of "linux-" to leave the architecture alone.
  const std::string arch = platform_key().substr(6);
  for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"{{target}}", "linux"}, {"{{arch}}", arch}})
    for (std::size_t at; (at = out.find(from)) != std::string::npos;) out.replace(at, from.size(), to);
  return out;
}

// `platform` must match a key of `platforms` exactly. Missing notes or date are accepted and stay
// empty, as do ones that are not texts.
Result<Release> parse_release(const nlohmann::json& body, std::string_view platform) {
  if (!body.is_object()) return fail(std::string("the release information is not a JSON object"));
  auto version = text_field(body, "version");
  if (!version || !parse_version(*version))
    return fail(std::string("the release information has no valid `version`"));
  Release r;
  r.version = *version;
  r.notes = text_field(body, "notes");
  r.date = text_field(body, "pub_date");
  auto platforms = body.find("platforms");
  // Points into `body`; the texts are copied out below, so the result does not depend on `body`
  // afterwards.
  const nlohmann::json* entry = nullptr;
  if (platforms != body.end() && platforms->is_object())
    if (auto it = platforms->find(std::string(platform)); it != platforms->end() && it->is_object()) entry = &*it;
  if (!entry)
    return fail(fmt::format("None of the fallback platforms `[\"{}\"]` were found in the response `platforms` object",
                            platform));
  auto url = text_field(*entry, "url");
  auto signature = text_field(*entry, "signature");
  if (!url || url->empty()) return fail(fmt::format("the release entry `{}` has no `url`", platform));
  if (!signature || signature->empty()) return fail(fmt::format("the release entry `{}` has no `signature`", platform));
  r.url = *url;
  r.signature = *signature;
  return r;
}

}  // namespace zelk::updater
