// Build-time embedder of the web interface: turns a built front-end folder
// into a Brotli-compressed store linked into the program. It writes one blob
// (every file's stream, back to back), a C++ source with the table of files,
// the SHA-256 script hashes and the inline-script hashes per HTML page, and a
// JSON manifest of what it embedded. HTML pages get the style-nonce
// placeholder on their inline <style> elements. Outputs are rewritten only
// when their content changes, so an unchanged interface causes no rebuild.
//
//   embed_assets --out-cpp F --out-blob F --manifest F --source DIR [--source DIR...]
// The first source folder that holds an index.html is embedded.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <nlohmann/json.hpp>

#include "framework/assets.h"

namespace fs = std::filesystem;
using zelk::assets::kStyleNoncePlaceholder;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool write_if_changed(const fs::path& p, const std::string& content) {
  if (fs::exists(p) && read_file(p) == content) return true;
  fs::create_directories(p.parent_path());
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) return false;
  }
  fs::rename(tmp, p);
  return true;
}

std::string brotli(const std::string& in) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(in.size());
  if (out_size == 0) out_size = in.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const std::uint8_t*>(in.data()), &out_size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    std::cerr << "embed_assets: compression failed\n";
    std::exit(1);
  }
  out.resize(out_size);
  return out;
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Gives each inline <style> element the nonce placeholder (unless it has a
// nonce already) and answers the hashes of the page's inline scripts.
std::vector<std::string> process_html(std::string& html) {
  std::vector<std::string> inline_hashes;
  std::string low = lower(html);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t style = low.find("<style", pos);
    std::size_t script = low.find("<script", pos);
    std::size_t next = std::min(style, script);
    if (next == std::string::npos) break;
    std::size_t tag_end = low.find('>', next);
    if (tag_end == std::string::npos) break;
    std::string_view tag(low.data() + next, tag_end - next);
    if (next == style) {
      char after = low[next + 6];
      bool is_style = after == '>' || std::isspace(static_cast<unsigned char>(after));
      out.append(html, pos, tag_end - pos);
      if (is_style && tag.find("nonce=") == std::string_view::npos)
        out += " nonce=\"" + std::string(kStyleNoncePlaceholder) + "\"";
      pos = tag_end;
      continue;
    }
    std::size_t close = low.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool external = tag.find(" src=") != std::string_view::npos;
    bool data_block = tag.find("application/json") != std::string_view::npos ||
                      tag.find("importmap") != std::string_view::npos;
    std::string body = html.substr(tag_end + 1, close - tag_end - 1);
    if (!external && !data_block && !body.empty()) inline_hashes.push_back(zelk::assets::sha256_source(bytes_of(body)));
    out.append(html, pos, close - pos);
    pos = close;
  }
  out.append(html, pos, std::string::npos);
  html = std::move(out);
  return inline_hashes;
}

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\')
      out += '\\', out += c;
    else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(c));
      out += buf;
    } else
      out += c;
  }
  return out + "\"";
}

struct Entry {
  std::string path;
  std::string mime;
  std::size_t offset;
  std::size_t compressed;
  std::size_t size;
};

}  // namespace

int main(int argc, char** argv) {
  fs::path out_cpp, out_blob, manifest;
  std::vector<fs::path> sources;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view k = argv[i];
    if (k == "--out-cpp") out_cpp = argv[i + 1];
    else if (k == "--out-blob") out_blob = argv[i + 1];
    else if (k == "--manifest") manifest = argv[i + 1];
    else if (k == "--source") sources.emplace_back(argv[i + 1]);
    else {
      std::cerr << "embed_assets: unknown option " << k << "\n";
      return 2;
    }
  }
  if (out_cpp.empty() || out_blob.empty() || sources.empty()) {
    std::cerr << "usage: embed_assets --out-cpp F --out-blob F [--manifest F] --source DIR...\n";
    return 2;
  }
  fs::path root;
  for (const auto& s : sources)
    if (fs::is_regular_file(s / "index.html")) {
      root = s;
      break;
    }
  if (root.empty()) {
    std::cerr << "embed_assets: no source folder holds an index.html\n";
    return 1;
  }

  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());

  std::string blob;
  std::vector<Entry> entries;
  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> inline_hashes;
  for (const auto& f : files) {
    std::string key = "/" + fs::relative(f, root).generic_string();
    std::string content = read_file(f);
    std::string mime(zelk::assets::mime_for(key, bytes_of(content)));
    if (mime == "text/html") inline_hashes.emplace_back(key, process_html(content));
    if (key.ends_with(".js") || key.ends_with(".mjs")) script_hashes.push_back(zelk::assets::sha256_source(bytes_of(content)));
    std::string packed = brotli(content);
    entries.push_back({key, mime, blob.size(), packed.size(), content.size()});
    blob += packed;
    while (blob.size() % 16) blob += '\0';
  }
  std::sort(script_hashes.begin(), script_hashes.end());
  script_hashes.erase(std::unique(script_hashes.begin(), script_hashes.end()), script_hashes.end());

  // A content digest in the source makes it change (and recompile, pulling in
  // the new blob) whenever the blob does.
  std::string digest = zelk::assets::sha256_source(bytes_of(blob));
  std::string blob_path = fs::absolute(out_blob).string();
  if (blob_path.find_first_of("\"\\\n") != std::string::npos) {
    std::cerr << "embed_assets: the blob path must not hold quotes or backslashes\n";
    return 1;
  }
  std::ostringstream cpp;
  cpp << "// Generated by tools/embed_assets from " << root.generic_string() << ": do not edit.\n"
      << "// Blob digest " << digest << "\n"
      << "#include \"framework/assets.h\"\n\n"
      << "__asm__(\".section .rodata.zelk_assets,\\\"a\\\"\\n.balign 16\\n.global zelk_embedded_blob\\n"
         ".hidden zelk_embedded_blob\\nzelk_embedded_blob:\\n.incbin \\\"" << blob_path << "\\\"";
  std::string text = cpp.str();
  std::ostringstream rest;
  rest << "\\n.byte 0\\n.previous\\n\");\n"
       << "extern \"C\" const unsigned char zelk_embedded_blob[];\n\n"
       << "namespace zelk::assets {\nnamespace {\n"
       << "const std::string_view kScriptHashes[] = {\n";
  for (const auto& h : script_hashes) rest << "    " << cpp_string(h) << ",\n";
  if (script_hashes.empty()) rest << "    \"\",\n";
  rest << "};\n";
  for (std::size_t i = 0; i < inline_hashes.size(); ++i) {
    rest << "const std::string_view kInline" << i << "[] = {";
    for (const auto& h : inline_hashes[i].second) rest << cpp_string(h) << ", ";
    rest << "\"\"};\n";
  }
  rest << "const InlineHashes kInline[] = {\n";
  for (std::size_t i = 0; i < inline_hashes.size(); ++i)
    rest << "    {" << cpp_string(inline_hashes[i].first) << ", std::span<const std::string_view>(kInline" << i
         << ", " << inline_hashes[i].second.size() << ")},\n";
  rest << "};\nconst EmbeddedFile kFiles[] = {\n";
  for (const auto& e : entries)
    rest << "    {" << cpp_string(e.path) << ", " << cpp_string(e.mime) << ", zelk_embedded_blob + " << e.offset << ", "
         << e.compressed << ", " << e.size << "},\n";
  rest << "};\n}  // namespace\n\n"
       << "const EmbeddedStore& embedded_store() {\n"
       << "  static const EmbeddedStore store{kFiles, std::span<const std::string_view>(kScriptHashes, "
       << script_hashes.size() << "), kInline};\n"
       << "  return store;\n}\n\n}  // namespace zelk::assets\n";
  text += rest.str();

  if (!write_if_changed(out_blob, blob) || !write_if_changed(out_cpp, text)) {
    std::cerr << "embed_assets: cannot write outputs\n";
    return 1;
  }
  if (!manifest.empty()) {
    nlohmann::json m;
    m["source"] = fs::absolute(root).string();
    m["files"] = nlohmann::json::array();
    for (const auto& e : entries) m["files"].push_back({{"path", e.path}, {"mime", e.mime}, {"size", e.size}});
    m["scriptHashes"] = script_hashes;
    write_if_changed(manifest, m.dump(1) + "\n");
  }
  return 0;
}
