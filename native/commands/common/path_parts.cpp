/*
 * Turns path text into a list of names and an absolute flag, then joins, compares and searches
 * that list. It works on the text alone: links are not resolved and ".." is not folded away, so a
 * prefix test answers for the names as written and /data/../etc counts as starting with /data. The
 * extension helpers build on the same split, so a trailing "/" or "/." does not hide the last
 * name.
 */
#include "commands/common/path_parts.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "platform/linux/fs_open.h"

namespace zelk {

PathParts split_path(std::string_view path) {
  PathParts out;
  out.absolute = !path.empty() && path.front() == '/';
  std::size_t i = 0;
  // The bound includes path.size() so that an empty rest is still a valid pass, dropped by the
  // empty-name test. "/a//./b/" gives the absolute flag and the names "a" and "b".
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view name = path.substr(i, j - i);
    if (!name.empty() && name != ".") out.names.emplace_back(name);
    i = j + 1;
  }
  return out;
}

std::string join_path(const PathParts& parts) {
  std::string out = parts.absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.names.size(); ++i) {
    if (i) out += '/';
    out += parts.names[i];
  }
  return out;
}

std::string append_path(std::string_view base, std::string_view rel) {
  PathParts p = split_path(base);
  // Only the names of `rel` are taken, not its absolute flag: "/data" with "/x/./y" gives
  // "/data/x/y", where std::filesystem's "/" operator would let the absolute right side replace
  // the base.
  for (auto& n : split_path(rel).names) p.names.push_back(std::move(n));
  return join_path(p);
}

namespace {
template <class Eq>
bool starts_with_by(const PathParts& path, const PathParts& base, Eq eq) {
  // The length test guards the loop, which indexes path.names by the positions of `base`. A base
  // without names matches any path with the same absolute flag.
  if (path.absolute != base.absolute || base.names.size() > path.names.size()) return false;
  for (std::size_t i = 0; i < base.names.size(); ++i)
    if (!eq(path.names[i], base.names[i])) return false;
  return true;
}
}  // namespace

bool path_starts_with(const PathParts& path, const PathParts& base) {
  return starts_with_by(path, base, [](const std::string& a, const std::string& b) { return a == b; });
}

std::string fold_name(std::string_view name) {
  // Bytes that are not UTF-8 cannot be folded as text: only their ASCII
  // letters are, which is what a case-folding file system does with them.
  if (!linux_fs::is_valid_utf8(name)) return ascii_lower(name);
  UErrorCode status = U_ZERO_ERROR;
  // The instance belongs to ICU and must not be deleted. Its folding can change a name's length:
  // "ß" becomes "ss".
  const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status) || !fold) return ascii_lower(name);
  icu::UnicodeString folded = fold->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size()))), status);
  if (U_FAILURE(status)) return ascii_lower(name);
  std::string out;
  folded.toUTF8String(out);
  return out;
}

bool path_starts_with_folded(const PathParts& path, const PathParts& base) {
  // Identical names skip both ICU folds.
  return starts_with_by(path, base, [](const std::string& a, const std::string& b) { return a == b || fold_name(a) == fold_name(b); });
}

std::optional<std::string> final_name(std::string_view path) {
  PathParts p = split_path(path);
  if (p.names.empty() || p.names.back() == "..") return std::nullopt;
  return p.names.back();
}

std::optional<std::string_view> name_extension(std::string_view name) {
  // The last dot of ".." is at index 1, so without this test the name would pass as one with an
  // empty extension.
  if (name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<std::string> path_extension(std::string_view path) {
  auto name = final_name(path);
  if (!name) return std::nullopt;
  auto ext = name_extension(*name);
  if (!ext) return std::nullopt;
  // `ext` is a view into the local `name`, so it has to be copied before the return.
  return std::string(*ext);
}

}  // namespace zelk
