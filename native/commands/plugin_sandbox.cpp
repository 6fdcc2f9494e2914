/*
 * Confines the file access of plugins to one folder per plugin and screens the settings they
 * store. The file commands read their arguments, get the folder from plugin_data_dir, which also
 * checks the id, and hand the relative path to a sandbox function that first passes it through
 * resolve_sandbox_path. That order matters: the resolver canonicalizes the folder, so it must
 * exist by then. The setting commands skip the folder, check the id themselves and work through
 * the database pool. No state is kept here between calls.
 */
#include "commands/plugin_sandbox.h"
#include "commands/common/module.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>
#include <unicode/unistr.h>

#include "commands/common/file_util.h"
#include "commands/common/plugin_id.h"
#include "commands/plugin_engine/registry.h"
#include "framework/app.h"
#include "base/atomic_file.h"
#include "base/db_pool.h"
#include "framework/command.h"
#include "base/encoding.h"

namespace fs = std::filesystem;

namespace zelk::plugins {

// The id becomes a folder name, so it is checked before it is joined to the path. Creating a
// folder that already exists is no error, so repeated calls give the same result.
Result<fs::path> plugin_data_dir(const App& app, std::string_view plugin_id) {
  ZELK_CHECK(check_plugin_id(plugin_id));
  ZELK_TRY(data, app.app_data_dir());
  fs::path dir = *data / "plugin-data" / std::string(plugin_id);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return dir;
}

std::string invalid_path_error(std::string_view relative) { return fmt::format("Invalid path: {}", relative); }

// Works in two stages: the text is checked and split without touching the disk, then links are
// resolved and the result is compared with the base. The target need not exist, so writes can use
// it for new files. An empty path, or one of slashes alone, gives the base itself.
Result<fs::path> resolve_sandbox_path(const fs::path& base, std::string_view relative) {
  std::string_view stripped = relative;
  while (!stripped.empty() && (stripped.front() == '/' || stripped.front() == '\\')) stripped.remove_prefix(1);
  // Built up front because three checks share it; it quotes the path as the plugin wrote it,
  // before leading slashes were stripped.
  const auto traversal = fail(fmt::format("Path traversal not allowed: {}", relative));
  // Matches two dots anywhere, not just as a whole component, so a name such as "a..b" is refused
  // as well.
  if (stripped.find("..") != std::string_view::npos) return traversal;
  if (stripped.size() >= 2 && stripped[1] == ':') return traversal;  // a drive prefix
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Both slashes separate, so "a\b" becomes a/b. The "<=" admits an empty last component: "a/" has
  // size 2 and its second pass starts at 2, finds nothing to add and ends the loop.
  while (start <= stripped.size()) {
    std::size_t sep = stripped.find_first_of("/\\", start);
    std::string_view c = stripped.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    // Only the very first component is refused: "./a" fails, while "a/./b" drops the dot further
    // down and gives a/b.
    if (c == "." && parts.empty() && start == 0) return traversal;  // a leading "."
    // Names of the program's temporary files are its own: a plugin's file
    // of that form would be taken for a leftover and removed at start.
    if (is_temp_file_name(c)) return fail(fmt::format("Reserved file name not allowed: {}", relative));
    if (!c.empty() && c != ".") parts.emplace_back(c);
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  std::error_code ec;
  // The base is canonicalized too, because the later comparison is between resolved paths; a link
  // above the plugin's folder would otherwise make its own files look outside.
  const fs::path canon_base = fs::canonical(base, ec);
  if (ec) return fail(ec.message());
  fs::path full = canon_base;
  for (const auto& p : parts) full /= p;

  // Walk up to the nearest entry that exists (a link counts, unfollowed).
  std::vector<std::string> missing;
  // With only "a" present under the base, "a/b/c.txt" collects "c.txt" then "b" and stops at "a".
  fs::path existing = full;
  while (true) {
    struct stat st{};
    // lstat makes a dangling link count as existing, so canonical below fails on it instead of the
    // link passing for a name still to be created.
    if (::lstat(existing.c_str(), &st) == 0) break;
    if (errno != ENOENT) return fail(errno_text(errno));
    // Ends the climb when there is no parent left to try.
    if (!existing.has_filename() || !existing.has_parent_path() || existing.parent_path() == existing)
      return fail(invalid_path_error(relative));
    missing.push_back(existing.filename().string());
    existing = existing.parent_path();
  }
  fs::path resolved = fs::canonical(existing, ec);
  if (ec) return fail(ec.message());
  // Must follow canonical: a link "a" pointing to /tmp looks inside the base until it is resolved,
  // and is refused here.
  if (!path_within(resolved, canon_base)) return fail(fmt::format("Path escapes sandbox via symlink: {}", relative));
  // The names were collected deepest first, so they are put back in reverse: "b", then "c.txt".
  // None holds "..", so they only lead further down.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
  return resolved;
}

Result<std::vector<std::uint8_t>> sandbox_read_file(const fs::path& base, std::string_view relative) {
  ZELK_TRY(path, resolve_sandbox_path(base, relative));
  struct stat st{};
  // Gives a directory its own error text. A failed stat is passed over here, leaving
  // read_file_bytes to report the problem.
  if (::stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(errno_text(EISDIR));
  ZELK_TRY(bytes, read_file_bytes(*path));
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

Status sandbox_write_file(const fs::path& base, std::string_view relative, std::span<const std::uint8_t> data) {
  ZELK_TRY(path, resolve_sandbox_path(base, relative));
  std::error_code ec;
  // The resolver accepts missing folders, so they are made here before the file is written.
  if (path->has_parent_path()) {
    fs::create_directories(path->parent_path(), ec);
    if (ec) return fail(ec.message());
  }
  struct stat st{};
  if (::stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(errno_text(EISDIR));
  return write_file_atomic(*path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// Lists one level, files and folders alike, in the order the system gives them. An empty path
// lists the plugin's whole folder.
Result<std::vector<std::string>> sandbox_list_dir(const fs::path& base, std::string_view relative) {
  ZELK_TRY(path, resolve_sandbox_path(base, relative));
  std::error_code ec;
  fs::directory_iterator it(*path, ec);
  if (ec) return fail(ec.message());
  std::vector<std::string> names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string n = it->path().filename().string();
    // Names that are not valid UTF-8 are left out, since the answer is sent as JSON text.
    if (encoding::validate_utf8(n)) names.push_back(std::move(n));
  }
  return names;
}

// Checks a lowered copy and leaves the value itself unchanged. The size test comes first, which
// also keeps the length within the int32_t that ICU takes.
Status validate_setting_value(std::string_view value) {
  if (value.size() > kMaxSettingValueBytes)
    return fail(fmt::format("Setting value too large (max {} bytes)", kMaxSettingValueBytes));
  if (value.find('\0') != std::string_view::npos) return fail("Setting value must not contain null bytes");
  std::string lower;
  icu::UnicodeString::fromUTF8(icu::StringPiece(value.data(), static_cast<int32_t>(value.size())))
      .toLower()
      .toUTF8String(lower);
  // Lowering lets one spelling cover both cases: "%2E%2E" is caught by "%2e%2e". Dots alone are no
  // match, so "1..5" passes.
  for (std::string_view pattern : {"../", "..\\", "%2e%2e", "%252e", "..%2f", "..%5c"})
    if (lower.find(pattern) != std::string::npos) return fail("Setting value contains disallowed path traversal pattern");
  if (lower.starts_with("file://") || lower.starts_with("file:\\"))
    return fail("Setting value must not contain file:// URIs");
  return {};
}

namespace {

// The private folder of "pluginId" and the "path" argument.
struct FileCall {
  // Already created when file_call returns, even for a read.
  fs::path dir;
  std::string path;
};

Result<FileCall> file_call(CommandCall& c) {
  ZELK_TRY(id, c.arg<std::string>("pluginId"));
  ZELK_TRY(path, c.arg<std::string>("path"));
  ZELK_TRY(dir, plugin_data_dir(c.app, *id));
  return FileCall{std::move(*dir), std::move(*path)};
}

Reply fs_read_file(CommandCall& c) {
  ZELK_TRY(call, file_call(c));
  ZELK_TRY(bytes, sandbox_read_file(call->dir, call->path));
  // The bytes go out as an array of numbers, the same form fs_write_file takes in.
  return Answer(json(*bytes));
}

Reply fs_read_dir(CommandCall& c) {
  ZELK_TRY(call, file_call(c));
  ZELK_TRY(names, sandbox_list_dir(call->dir, call->path));
  return Answer(json(*names));
}

// The file's bytes: every element an integer 0..255.
Result<std::vector<std::uint8_t>> read_data_arg(CommandCall& c) {
  ZELK_TRY(raw, c.arg<json>("data"));
  if (!raw->is_array())
    return fail(invalid_args_error(c.name, "data", fmt::format("invalid type: {}, expected a sequence", describe_json(*raw))));
  std::vector<std::uint8_t> out;
  out.reserve(raw->size());
  for (const auto& e : *raw) {
    // An unsigned number too large for int64_t turns negative in the conversion, so the lower
    // bound refuses it too.
    if (e.is_number_integer() && e.get<std::int64_t>() >= 0 && e.get<std::int64_t>() <= 255) {
      out.push_back(static_cast<std::uint8_t>(e.get<std::int64_t>()));
      continue;
    }
    // 256 or -1 is reported as an invalid value, 1.5 or a string as an invalid type. The first bad
    // element ends the call, so no partial data is written.
    std::string why = e.is_number_integer()
                          ? fmt::format("invalid value: {}, expected u8", describe_json(e))
                          : fmt::format("invalid type: {}, expected u8", describe_json(e));
    return fail(invalid_args_error(c.name, "data", why));
  }
  return out;
}

// All checks come before the pool is fetched, so a refused id, key or value never reaches the
// database.
Reply plugin_setting_set(CommandCall& c) {
  ZELK_TRY(id, c.arg<std::string>("pluginId"));
  ZELK_TRY(key, c.arg<std::string>("key"));
  ZELK_TRY(value, c.arg<std::string>("value"));
  ZELK_CHECK(check_plugin_id(*id));
  if (key->empty()) return fail("Setting key must not be empty");
  if (key->size() > kMaxSettingKeyBytes) return fail(fmt::format("Setting key too long (max {} chars)", kMaxSettingKeyBytes));
  ZELK_CHECK(validate_setting_value(*value));
  auto pool = c.state<DbPool>();
  if (!pool) return fail("timed out waiting for connection");
  ZELK_CHECK(plugin_setting_write(*pool, *id, *key, *value));
  return Answer(json(nullptr));
}

Reply plugin_setting_get(CommandCall& c) {
  ZELK_TRY(id, c.arg<std::string>("pluginId"));
  ZELK_TRY(key, c.arg<std::string>("key"));
  ZELK_CHECK(check_plugin_id(*id));
  auto pool = c.state<DbPool>();
  if (!pool) return fail("timed out waiting for connection");
  ZELK_TRY(value, plugin_setting_read(*pool, *id, *key));
  // A setting that was never stored answers null, which keeps it apart from one stored as an empty
  // string.
  return Answer(*value ? json(**value) : json(nullptr));
}

// The data is read before the folder is requested, so a malformed array fails without creating the
// folder.
Reply fs_write_file(CommandCall& c) {
  ZELK_TRY(id, c.arg<std::string>("pluginId"));
  ZELK_TRY(path, c.arg<std::string>("path"));
  ZELK_TRY(data, read_data_arg(c));
  ZELK_TRY(dir, plugin_data_dir(c.app, *id));
  ZELK_CHECK(sandbox_write_file(*dir, *path, *data));
  return Answer(json(nullptr));
}

}  // namespace

}  // namespace zelk::plugins

namespace zelk {

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const Module& plugin_sandbox_module() {
  static const Module module{
      "plugin_sandbox",
      {
        {"fs_read_file", RunMode::Task, plugins::fs_read_file},
        {"fs_read_dir", RunMode::Task, plugins::fs_read_dir},
        {"fs_write_file", RunMode::Task, plugins::fs_write_file},
        {"plugin_setting_set", RunMode::Task, plugins::plugin_setting_set},
        {"plugin_setting_get", RunMode::Task, plugins::plugin_setting_get},
      },
      nullptr,
      {}};
  return module;
}

}  // namespace zelk
