/*
 * Derives a MIME type from a path's text: the last name yields an extension, ICU lower-cases it,
 * and a linear scan of a constant table finds the type. The batch call repeats this for each path
 * in input order. No stage reports an error: a path without an extension, an extension that is not
 * UTF-8 or one without a row all end at kDefaultMime. Nothing here is mutable, so calls need no
 * order or lock.
 */
#include "commands/common/mime_types.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "commands/common/path_parts.h"
#include "platform/linux/fs_open.h"

namespace zelk {

namespace {

// Both views refer to string literals, which live as long as the program, so a lookup can hand out
// a row's type without copying it.
struct MimeRow {
  std::string_view ext;
  std::string_view type;
};

// Keys are written in lower case and without the dot, because the lookup compares exactly and
// paths are lower-cased before it: a row keyed "PDF" would never match a path. Row order decides
// nothing while the keys stay unique; of two equal keys the first would win.
constexpr MimeRow kMimeTable[] = {
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"htm", "text/html"}, {"html", "text/html"},
    {"cjs", "text/javascript"}, {"js", "text/javascript"}, {"mjs", "text/javascript"},
    {"markdown", "text/markdown"}, {"md", "text/markdown"},
    {"bash", "text/plain"}, {"c", "text/plain"}, {"conf", "text/plain"}, {"cpp", "text/plain"},
    {"cs", "text/plain"}, {"env", "text/plain"}, {"go", "text/plain"}, {"h", "text/plain"},
    {"ini", "text/plain"}, {"java", "text/plain"}, {"jsx", "text/plain"}, {"kt", "text/plain"},
    {"log", "text/plain"}, {"php", "text/plain"}, {"py", "text/plain"}, {"rb", "text/plain"},
    {"rs", "text/plain"}, {"sh", "text/plain"}, {"sql", "text/plain"}, {"swift", "text/plain"},
    {"ts", "text/plain"}, {"tsx", "text/plain"}, {"txt", "text/plain"}, {"vue", "text/plain"},
    {"zsh", "text/plain"},
    {"tsv", "text/tab-separated-values"},
    {"json", "application/json"},
    {"xml", "application/xml"},
    {"yaml", "application/yaml"}, {"yml", "application/yaml"},
    {"toml", "application/toml"},
    {"pdf", "application/pdf"},
    {"rtf", "application/rtf"},
    {"doc", "application/msword"},
    {"key", "application/vnd.apple.keynote"},
    {"numbers", "application/vnd.apple.numbers"},
    {"pages", "application/vnd.apple.pages"},
    {"xls", "application/vnd.ms-excel"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"epub", "application/epub+zip"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"gif", "image/gif"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"jfif", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"tif", "image/tiff"}, {"tiff", "image/tiff"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"aac", "audio/aac"},
    {"aif", "audio/aiff"}, {"aiff", "audio/aiff"},
    {"flac", "audio/flac"},
    {"m4a", "audio/mp4"},
    {"mp3", "audio/mpeg"},
    {"oga", "audio/ogg"}, {"ogg", "audio/ogg"},
    {"opus", "audio/opus"},
    {"wav", "audio/wav"},
    {"3gp", "video/3gpp"},
    {"m4v", "video/mp4"}, {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"webm", "video/webm"},
    {"mkv", "video/x-matroska"},
    {"wmv", "video/x-ms-wmv"},
    {"avi", "video/x-msvideo"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"}, {"tgz", "application/gzip"},
    {"7z", "application/x-7z-compressed"},
    {"dmg", "application/x-apple-diskimage"},
    {"bz2", "application/x-bzip2"},
    {"iso", "application/x-iso9660-image"},
    {"rar", "application/x-rar-compressed"},
    {"tar", "application/x-tar"},
    {"xz", "application/x-xz"},
};

}  // namespace

std::string_view mime_for_extension(std::string_view extension) {
  auto it = std::find_if(std::begin(kMimeTable), std::end(kMimeTable), [&](const MimeRow& r) { return r.ext == extension; });
  return it == std::end(kMimeTable) ? kDefaultMime : it->type;
}

std::string unicode_lower(std::string_view text) {
  // ICU's fromUTF8 replaces malformed bytes with U+FFFD instead of failing, so the test has to
  // come first.
  if (!linux_fs::is_valid_utf8(text)) return {};
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language: under Turkish rules "GIF"
  // would become "gıf", with a dotless i, and miss its row.
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string_view mime_for_path(std::string_view path) {
  // Just the last extension counts: "backup.tar.GZ" gives "GZ", then "gz" and application/gzip.
  // The name ".env" has no extension, its one dot being the first character, so it gets the
  // default type, while "prod.env" reaches the "env" row.
  auto ext = path_extension(path);
  // The lower-cased key dies with this statement; the returned view stays valid because it refers
  // to the table or to kDefaultMime, not to the key.
  return mime_for_extension(ext ? unicode_lower(*ext) : std::string());
}

std::vector<std::string> mime_types_for_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  // One type is added per path, repeated paths included, so result i belongs to paths[i].
  for (const auto& p : paths) out.emplace_back(mime_for_path(p));
  return out;
}

}  // namespace zelk
