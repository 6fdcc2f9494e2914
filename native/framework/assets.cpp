/*
 * Serves the files embedded in the program. The path is looked up in an AssetIndex and the file
 * unpacked with Brotli; an HTML page also has its nonce placeholders filled and gets a
 * Content-Security-Policy header made for that response. The header is written after the nonces
 * are filled, since it must list the ones in the body. The index points into the store, which must
 * outlive it.
 */
#include "framework/assets.h"
#include "base/ascii.h"

#include <array>
#include <cctype>

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace zelk::assets {

// The map holds pointers to the elements of store.files, so that container must not change while
// the index is in use. If a path occurs twice, the first entry is kept.
AssetIndex::AssetIndex(const EmbeddedStore& store) : store_(store) {
  files_.reserve(store.files.size());
  for (const auto& f : store.files) files_.emplace(f.path, &f);
  for (const auto& h : store.inline_hashes) inline_.emplace(h.html_path, h.hashes);
}

const EmbeddedFile* AssetIndex::find(std::string_view path) const {
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : it->second;
}

// A page without an entry gets an empty span, so callers can loop over the answer without a check.
std::span<const std::string_view> AssetIndex::inline_hashes(std::string_view html_path) const {
  auto it = inline_.find(html_path);
  return it == inline_.end() ? std::span<const std::string_view>{} : it->second;
}

namespace {

struct MimeRow {
  std::string_view ext;
  std::string_view mime;
};

// Scripts must be text/javascript: WebKit refuses a module of any other type.
constexpr MimeRow kMimeTable[] = {
    {".html", "text/html"},       {".htm", "text/html"},          {".js", "text/javascript"},
    {".mjs", "text/javascript"},  {".css", "text/css"},           {".json", "application/json"},
    {".map", "application/json"}, {".svg", "image/svg+xml"},      {".png", "image/png"},
    {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},        {".gif", "image/gif"},
    {".webp", "image/webp"},      {".ico", "image/x-icon"},       {".avif", "image/avif"},
    {".wasm", "application/wasm"}, {".woff2", "font/woff2"},      {".woff", "font/woff"},
    {".ttf", "font/ttf"},         {".otf", "font/otf"},           {".txt", "text/plain"},
    {".xml", "application/xml"},  {".webmanifest", "application/manifest+json"},
};

struct MagicRow {
  std::string_view magic;
  std::string_view mime;
};

// Compared with the start of the content, in this order. The wasm row states its length because
// its magic begins with a zero byte: read as a plain literal it would be empty, and an empty
// prefix matches any content.
constexpr MagicRow kMagicTable[] = {
    {"\x89PNG\r\n\x1a\n", "image/png"},
    {"\xff\xd8\xff", "image/jpeg"},
    {"GIF8", "image/gif"},
    {std::string_view("\0asm", 4), "application/wasm"},
    {"wOF2", "font/woff2"},
    {"<svg", "image/svg+xml"},
    {"<!DOCTYPE html", "text/html"},
    {"<!doctype html", "text/html"},
};

// Only the text is lowered, so the suffix must be given in lower case: "A.PNG" ends with ".png",
// but nothing ends with ".PNG".
bool ends_with_nocase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (ascii_lower(s[s.size() - suffix.size() + i]) != suffix[i]) return false;
  return true;
}

// Four characters for every three bytes, rounded up: a 32-byte digest gives 4 * (34 / 3) = 44.
// EVP_EncodeBlock also writes a zero byte after the text, which falls on the string's own
// terminator.
std::string base64(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Splits at semicolons, then at white space: the first word of a part is the directive's name, the
// others its sources. Empty parts, such as the one after a closing semicolon, are dropped.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  std::size_t pos = 0;
  while (pos <= policy.size()) {
    auto semi = policy.find(';', pos);
    std::string_view part = policy.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
    Directive d;
    std::size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
      std::size_t start = i;
      while (i < part.size() && !std::isspace(static_cast<unsigned char>(part[i]))) ++i;
      if (i > start) {
        std::string token(part.substr(start, i - start));
        if (d.name.empty())
          d.name = std::move(token);
        else
          d.sources.push_back(std::move(token));
      }
    }
    if (!d.name.empty()) out.push_back(std::move(d));
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  return out;
}

}  // namespace

// The extension wins and the content is looked at only when no row fits: "x.bin" starting with
// "GIF8" becomes image/gif, but "x.txt" with the same bytes stays text/plain.
std::string_view mime_for(std::string_view path, std::span<const std::uint8_t> content) {
  for (const auto& row : kMimeTable)
    if (ends_with_nocase(path, row.ext)) return row.mime;
  std::string_view head(reinterpret_cast<const char*>(content.data()), content.size());
  for (const auto& row : kMagicTable)
    if (head.starts_with(row.magic)) return row.mime;
  return "application/octet-stream";
}

// The quotes are part of the source as a policy spells it. The hash covers the exact bytes, so
// even a changed space gives another source.
std::string sha256_source(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
  return "'sha256-" + base64(digest) + "'";
}

Result<std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  // Carries the buffer's capacity into the decoder and the number of bytes written out of it. A
  // result shorter than the recorded size therefore counts as damage too.
  std::size_t out_size = file.size;
  if (file.size == 0) return out;
  auto r = BrotliDecoderDecompress(file.compressed_size, file.data, &out_size,
                                   reinterpret_cast<std::uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != file.size)
    return fail("embedded file " + std::string(file.path) + " is damaged");
  return out;
}

std::string extend_policy(std::string_view policy, const std::vector<std::pair<std::string, std::string>>& additions) {
  auto directives = parse_policy(policy);
  auto find = [&](std::string_view name) -> Directive* {
    for (auto& d : directives)
      if (d.name == name) return &d;
    return nullptr;
  };
  for (const auto& [name, source] : additions) {
    Directive* d = find(name);
    if (!d) {
      Directive added{name, {}};
      // A browser uses default-src only while the specific directive is absent. The new directive
      // ends that fallback, so it starts with the same sources: "default-src 'self'" plus a
      // script-src source X gives "default-src 'self'; script-src 'self' X". They are copied
      // before push_back, which may move the elements and leave the pointer dangling.
      if (Directive* def = find("default-src")) added.sources = def->sources;
      directives.push_back(std::move(added));
      d = &directives.back();
    }
    bool present = false;
    for (const auto& s : d->sources) present = present || s == source;
    if (!present) d->sources.push_back(source);
  }
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

std::string random_nonce() {
  std::array<std::uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // Without randomness there is no safe nonce: an empty one is never emitted,
    // the caller then leaves the placeholder unmatched and the style refused.
    return {};
  }
  return base64(bytes);
}

namespace {

// Replaces every occurrence of `placeholder` with its own fresh nonce and
// answers the nonces used.
std::vector<std::string> fill_nonces(std::string& html, std::string_view placeholder, const NonceSource& nonce) {
  std::vector<std::string> used;
  std::size_t pos = 0;
  // The search goes on behind the inserted nonce, so its text is not scanned again. When the
  // source has no nonce to give, the remaining placeholders stay in the page and those already
  // filled are still answered.
  while ((pos = html.find(placeholder, pos)) != std::string::npos) {
    std::string n = nonce();
    if (n.empty()) break;
    html.replace(pos, placeholder.size(), n);
    pos += n.size();
    used.push_back(std::move(n));
  }
  return used;
}

}  // namespace

HttpResponse serve(const AssetIndex& index, std::string_view path, const ServeOptions& options) {
  HttpResponse res;
  // Done before the lookups, so "/" also finds the inline hashes recorded for "/index.html".
  if (path.empty() || path == "/") path = "/index.html";
  const EmbeddedFile* file = index.find(path);
  if (!file) {
    res.status = 404;
    res.content_type = "text/plain";
    std::string_view text = "Not Found";
    res.body.assign(text.begin(), text.end());
    return res;
  }
  auto bytes = decompress(*file);
  if (!bytes) {
    res.status = 500;
    res.content_type = "text/plain";
    res.body.assign(bytes.error().begin(), bytes.error().end());
    return res;
  }
  res.content_type = std::string(file->mime);
  if (file->mime != "text/html") {
    res.body = std::move(*bytes);
    return res;
  }

  std::string html = std::move(*bytes);
  std::vector<std::pair<std::string, std::string>> additions;
  // 'self' never matches inside an opaque-origin (sandboxed) frame, so the
  // origin is named explicitly for scripts and styles.
  if (!options.origin.empty()) {
    additions.emplace_back("script-src", std::string(options.origin));
    additions.emplace_back("style-src", std::string(options.origin));
  }
  // The store's script hashes go into the policy of every HTML page, the inline hashes only into
  // that of the page they were recorded for.
  for (auto h : index.store().script_hashes) additions.emplace_back("script-src", std::string(h));
  for (auto h : index.inline_hashes(path)) additions.emplace_back("script-src", std::string(h));
  for (auto& n : fill_nonces(html, kScriptNoncePlaceholder, options.nonce))
    additions.emplace_back("script-src", "'nonce-" + n + "'");
  for (auto& n : fill_nonces(html, kStyleNoncePlaceholder, options.nonce))
    additions.emplace_back("style-src", "'nonce-" + n + "'");
  // The frame page gets its own policy only when one is set, and otherwise the general one. The
  // additions apply to either.
  std::string_view policy = path == kFramePagePath && !options.frame_policy.empty() ? options.frame_policy : options.policy;
  res.headers.emplace_back("Content-Security-Policy", extend_policy(policy, additions));
  res.body = std::move(html);
  return res;
}

}  // namespace zelk::assets
