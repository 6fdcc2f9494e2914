#include "commands/native_files.h"
#include "commands/common/module.h"

#include <algorithm>
#include <cerrno>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/posix.h"
#include "commands/grants.h"
#include "commands/grant_scope.h"
#include "commands/common/mime_types.h"
#include "commands/common/path_parts.h"

namespace zelk {

namespace {

std::string whole_too_large(std::uint64_t size) {
  return fmt::format("File quá lớn để đọc (tối đa 512MB, thực tế {} bytes)", size);
}
std::string preview_too_large(std::uint64_t size) { return fmt::format("file_too_large:{}", size); }

// Kernel file systems whose "regular" files report no true size and are
// produced on reading: never user data, wherever they are mounted.
constexpr decltype(statfs::f_type) kPseudoFileSystems[] = {
    PROC_SUPER_MAGIC, SYSFS_MAGIC, DEBUGFS_MAGIC, TRACEFS_MAGIC, SECURITYFS_MAGIC,
    CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, BPF_FS_MAGIC,
};

bool on_pseudo_file_system(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return true;
  return std::find(std::begin(kPseudoFileSystems), std::end(kPseudoFileSystems), fs.f_type) != std::end(kPseudoFileSystems);
}

}  // namespace

Result<linux_fs::UniqueFd> open_regular_for_reading(const linux_fs::OpenedPath& opened) {
  ZELK_TRY(st, linux_fs::stat_fd(opened.fd.get()));
  if (S_ISDIR(st->st_mode)) return fail(linux_fs::os_error_text(EISDIR));
  // FIFOs, sockets and devices would block or never end: only regular files are read.
  if (!S_ISREG(st->st_mode) || on_pseudo_file_system(opened.fd.get())) return fail("Chỉ đọc được file thường");
  ZELK_TRY(fd, linux_fs::reopen_for_reading(opened.fd));
  ZELK_TRY(again, linux_fs::stat_fd(fd->get()));
  if (!S_ISREG(again->st_mode) || again->st_ino != st->st_ino || again->st_dev != st->st_dev)
    return fail("Chỉ đọc được file thường");
  return std::move(*fd);
}

Result<std::vector<std::uint8_t>> read_opened_file(const linux_fs::OpenedPath& opened, const ReadRule& rule) {
  ZELK_TRY(st, linux_fs::stat_fd(opened.fd.get()));
  const auto size = static_cast<std::uint64_t>(st->st_size);
  if (rule.fail_over_limit && S_ISREG(st->st_mode) && size > rule.limit) return fail(rule.too_large(size));
  ZELK_TRY(fd, open_regular_for_reading(opened));

  // One byte past the limit tells a file that grew since it was measured.
  const std::uint64_t cap = rule.fail_over_limit ? rule.limit + 1 : rule.limit;
  std::vector<std::uint8_t> buf;
  buf.resize(static_cast<std::size_t>(std::min(cap, size + (rule.fail_over_limit ? 1 : 0))));
  std::size_t got = 0;
  for (;;) {
    if (got == buf.size()) {
      if (got >= cap) break;
      buf.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, std::max<std::uint64_t>(got * 2, 65536))));
    }
    ssize_t n = ::read(fd->get(), buf.data() + got, buf.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(linux_fs::os_error_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (rule.fail_over_limit && got > rule.limit) {
    auto now = linux_fs::stat_fd(fd->get());
    return fail(rule.too_large(now ? std::max<std::uint64_t>(static_cast<std::uint64_t>(now->st_size), got) : got));
  }
  buf.resize(got);
  return buf;
}

Result<std::vector<std::uint8_t>> read_whole_file(const linux_fs::OpenedPath& opened) {
  return read_opened_file(opened, {kMaxNativeRead, true, whole_too_large});
}

Result<std::vector<std::uint8_t>> read_file_preview(const linux_fs::OpenedPath& opened, std::optional<std::uint64_t> max_bytes) {
  if (max_bytes) return read_opened_file(opened, {std::min(*max_bytes, kMaxPreviewBytes), false, preview_too_large});
  // Without a limit from the caller a larger file is refused, not cut.
  ZELK_TRY(st, linux_fs::stat_fd(opened.fd.get()));
  if (S_ISREG(st->st_mode) && static_cast<std::uint64_t>(st->st_size) > kMaxPreviewBytes)
    return fail(preview_too_large(static_cast<std::uint64_t>(st->st_size)));
  return read_opened_file(opened, {kMaxPreviewBytes, false, preview_too_large});
}

std::string text_of_bytes(std::span<const std::uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return encoding::decode_utf8_lossy(text);
}

Result<json> file_metadata(const linux_fs::OpenedPath& opened, std::string_view given) {
  ZELK_TRY(st, linux_fs::stat_fd(opened.fd.get()));
  const auto ms = posix::mtime_unix_ms(*st);
  const json mtime = ms ? json(*ms) : json(nullptr);
  // nlohmann's object keeps its keys sorted: mimeType, mtime, name, path, size.
  return json{{"name", final_name(given).value_or("")},
              {"size", static_cast<std::uint64_t>(st->st_size)},
              {"mimeType", std::string(mime_for_path(given))},
              {"path", std::string(given)},
              {"mtime", mtime}};
}

namespace {

Result<linux_fs::OpenedPath> guarded(CommandCall& c, const std::string& path) {
  ZELK_TRY(pool, command_pool(c));
  return guard_open_granted(**pool, path);
}

Reply cmd_read_native_file(CommandCall& c) {
  ZELK_TRY(path, c.arg<std::string>("path"));
  ZELK_TRY(opened, guarded(c, *path));
  ZELK_TRY(bytes, read_whole_file(*opened));
  json arr = json::array();
  arr.get_ref<json::array_t&>().reserve(bytes->size());
  for (auto b : *bytes) arr.push_back(b);
  return Answer(std::move(arr));
}

Reply cmd_read_native_file_preview(CommandCall& c) {
  ZELK_TRY(path, c.arg<std::string>("path"));
  ZELK_TRY(max, c.opt<std::uint64_t>("maxBytes"));
  ZELK_TRY(scope, read_call_scope(c));
  ZELK_CHECK(check_call_scope(*scope, *path));
  ZELK_TRY(opened, guarded(c, *path));
  ZELK_TRY(bytes, read_file_preview(*opened, *max));
  return Answer::binary(std::move(*bytes));
}

// One file of a text chunk: the same scope, guard and regular-file checks as
// the preview read; a file over `limit` bytes fails as the preview read
// without a limit does. `budget` is what the chunk may still take: a file
// that would pass it is left for the next call (nullopt), unless `first`.
std::optional<json> chunk_entry(DbPool& pool, const CallScope& scope, const std::string& path, std::uint64_t limit,
                                std::uint64_t& budget, bool first) {
  auto error = [](const std::string& text) { return json{{"error", text}}; };
  if (auto in_scope = check_call_scope(scope, path); !in_scope) return error(in_scope.error());
  auto opened = guard_open_granted(pool, path);
  if (!opened) return error(opened.error());
  if (!first) {
    auto st = linux_fs::stat_fd(opened->fd.get());
    if (st && S_ISREG(st->st_mode) && static_cast<std::uint64_t>(st->st_size) > budget) return std::nullopt;
  }
  auto bytes = read_opened_file(*opened, {limit, true, preview_too_large});
  if (!bytes) return error(bytes.error());
  budget -= std::min<std::uint64_t>(budget, bytes->size());
  return json{{"text", text_of_bytes(*bytes)}};
}

// The texts of several granted files, in the order given: each entry
// {"text"} or {"error"} (one unreadable file is that entry's error, not the
// call's). The answer may stop short of the list when the texts reach the
// chunk's byte budget; the caller asks again from the first path left.
Reply cmd_read_native_text_files(CommandCall& c) {
  ZELK_TRY(paths, c.arg<std::vector<std::string>>("paths"));
  ZELK_TRY(max, c.opt<std::uint64_t>("maxBytes"));
  ZELK_TRY(scope, read_call_scope(c));
  if (paths->size() > kTextChunkFilesMax)
    return fail(fmt::format("invalid args `paths` for command `read_native_text_files`: at most {} paths", kTextChunkFilesMax));
  ZELK_TRY(pool, command_pool(c));
  const std::uint64_t limit = std::min(max->value_or(kMaxPreviewBytes), kMaxPreviewBytes);
  std::uint64_t budget = kTextChunkBytesMax;
  json out = json::array();
  for (const auto& path : *paths) {
    auto entry = chunk_entry(**pool, *scope, path, limit, budget, out.empty());
    if (!entry) break;
    out.push_back(std::move(*entry));
  }
  return Answer(std::move(out));
}

Reply cmd_get_file_metadata(CommandCall& c) {
  ZELK_TRY(path, c.arg<std::string>("path"));
  ZELK_TRY(opened, guarded(c, *path));
  ZELK_TRY(meta, file_metadata(*opened, *path));
  return Answer(std::move(*meta));
}

}  // namespace

const Module& native_files_module() {
  static const Module module{
      "native_files",
      {
        {"read_native_file", RunMode::Main, cmd_read_native_file},
        {"read_native_file_preview", RunMode::Main, cmd_read_native_file_preview},
        {"read_native_text_files", RunMode::Task, cmd_read_native_text_files},
        {"get_file_metadata", RunMode::Main, cmd_get_file_metadata},
      },
      nullptr,
      {}};
  return module;
}

}  // namespace zelk
