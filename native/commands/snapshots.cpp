// Backup folder and configuration, backup creation and retention, listing,
// and restore at the next start.
#include "commands/snapshots.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "commands/grants.h"
#include "commands/common/path_parts.h"
#include "base/posix.h"
#include "base/atomic_file.h"
#include "base/encoding.h"
#include "base/sqlite.h"
#include "platform/linux/fs_open.h"

namespace zelk {

using linux_fs::os_error_text;
using linux_fs::UniqueFd;

namespace {

constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kPrivateFile = 0600;
constexpr std::size_t kMaxLabel = 40;
constexpr int kPerGroup = 3;
constexpr int kInAll = 15;

std::string errno_text() { return os_error_text(errno); }

bool is_dir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

std::optional<std::string> read_small_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::string random_folder_id() {
  unsigned char b[4];
  if (RAND_bytes(b, sizeof b) != 1) {
    // The id only names a folder; a clock-derived one still works.
    auto t = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(t >> (8 * i));
  }
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", b[0], b[1], b[2], b[3]);
}

Result<std::string> canonical_of(const fs::path& p) {
  ZELK_TRY(opened, linux_fs::open_canonical(p.string()));
  return std::move(opened->path);
}

}  // namespace

// --- folder and configuration --------------------------------------------------

ordered_json to_json(const BackupDirInfo& info) {
  return ordered_json{{"path", info.path},
                      {"custom", info.custom},
                      {"unavailable", info.unavailable ? ordered_json(*info.unavailable) : ordered_json(nullptr)}};
}

fs::path default_backup_dir(const fs::path& data_dir) { return data_dir / kDefaultBackupFolder; }

std::optional<BackupConfig> parse_backup_config(std::string_view text) {
  bool duplicate = false;
  std::set<std::string> keys;
  json::parser_callback_t cb = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second) duplicate = true;
    return true;
  };
  json v = json::parse(text.begin(), text.end(), cb, false);
  if (v.is_discarded() || duplicate) return std::nullopt;
  auto field = [](const json& x, std::optional<std::string>& out) {
    if (x.is_null()) return true;
    if (!x.is_string()) return false;
    out = x.get<std::string>();
    return true;
  };
  BackupConfig c;
  if (v.is_object()) {
    if (auto it = v.find("dir"); it != v.end() && !field(*it, c.dir)) return std::nullopt;
    if (auto it = v.find("machine"); it != v.end() && !field(*it, c.machine)) return std::nullopt;
    return c;
  }
  if (v.is_array() && v.size() <= 2) {
    if (v.size() > 0 && !field(v[0], c.dir)) return std::nullopt;
    if (v.size() > 1 && !field(v[1], c.machine)) return std::nullopt;
    return c;
  }
  return std::nullopt;
}

BackupConfig load_backup_config(const fs::path& data_dir) {
  auto text = read_small_file(data_dir / kBackupConfigFile);
  if (!text) return {};
  return parse_backup_config(*text).value_or(BackupConfig{});
}

std::string format_backup_config(const BackupConfig& config) {
  json v = {{"dir", config.dir ? json(*config.dir) : json(nullptr)},
            {"machine", config.machine ? json(*config.machine) : json(nullptr)}};
  // Keys sorted (dir, machine), two-space indent, UTF-8 kept as is.
  return v.dump(2, ' ', false, json::error_handler_t::replace);
}

Status save_backup_config(const fs::path& data_dir, const BackupConfig& config) {
  return write_file_atomic(data_dir / kBackupConfigFile, format_backup_config(config), kPrivateFile);
}

BackupDirInfo backup_dir(const fs::path& data_dir) {
  const std::string def = default_backup_dir(data_dir).string();
  BackupConfig c = load_backup_config(data_dir);
  if (!c.dir) return {def, false, std::nullopt};
  if (is_dir(*c.dir)) return {*c.dir, true, std::nullopt};
  return {def, false, c.dir};
}

Result<BackupDirInfo> set_backup_dir(const fs::path& data_dir, const std::optional<std::string>& dir) {
  BackupConfig config = load_backup_config(data_dir);
  if (!dir) {
    config.dir.reset();
    ZELK_CHECK(save_backup_config(data_dir, config));
    return backup_dir(data_dir);
  }
  if (dir->empty() || dir->find('\0') != std::string::npos) return fail(std::string(kInvalidPathText));
  auto opened = linux_fs::open_canonical(*dir);
  if (!opened) return fail("Không mở được thư mục: " + opened.error());
  auto st = linux_fs::stat_fd(opened->fd.get());
  if (!st || !S_ISDIR(st->st_mode)) return fail("Hãy chọn một thư mục");
  const std::string id = config.machine.value_or(random_folder_id());
  const std::string sub = std::string(kBackupSubfolderPrefix) + id;
  PathParts target = split_path(opened->path);
  if (target.names.empty() || target.names.back() != sub) target.names.push_back(sub);
  const std::string target_text = join_path(target);

  const std::vector<std::string> own{data_dir.string()};
  if (is_sensitive_path(target_text, own)) return fail("Không lưu bản sao vào thư mục nhạy cảm này");
  if (auto def = canonical_of(default_backup_dir(data_dir)); def && path_starts_with(target, split_path(*def)))
    return fail("Đây là thư mục mặc định — chọn \"Dùng thư mục mặc định\" thay vì chọn lại");

  std::error_code ec;
  fs::create_directories(target_text, ec);
  if (ec) return fail("Không tạo được thư mục sao lưu: " + os_error_text(ec.value()));
  // The subfolder is ours and will hold plaintext copies of everything.
  ::chmod(target_text.c_str(), kPrivateDir);
  const fs::path probe = fs::path(target_text) / ".zelk-write-test";
  {
    UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kPrivateFile));
    if (!fd || ::write(fd.get(), "ok", 2) != 2) return fail("Không ghi được vào thư mục đã chọn: " + errno_text());
  }
  ::unlink(probe.c_str());
  config.machine = id;
  config.dir = target_text;
  ZELK_CHECK(save_backup_config(data_dir, config));
  return backup_dir(data_dir);
}

// --- names, creation, listing -----------------------------------------------------

namespace {
bool label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<BackupName> parse_backup_file_name(std::string_view name) {
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return std::nullopt;
  if (name.size() < 8 || name.find("..") != std::string_view::npos || !name.starts_with("zelk-") || !name.ends_with(".db"))
    return std::nullopt;
  std::string_view middle = name.substr(5, name.size() - 8);
  std::size_t dash = middle.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view num = middle.substr(0, dash);
  std::string_view label = middle.substr(dash + 1);
  if (num.starts_with('+')) num.remove_prefix(1);
  if (num.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : num) {
    if (!is_digit(c)) return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  if (label.empty() || !std::all_of(label.begin(), label.end(), label_char)) return std::nullopt;
  return BackupName{value, std::string(label)};
}

std::string sanitize_backup_label(std::string_view label) {
  std::string out;
  for (char c : label) {
    if (out.size() >= kMaxLabel) break;
    if (label_char(c)) out += c;
  }
  auto first = out.find_first_not_of('.');
  if (first == std::string::npos) out.clear();
  else out = out.substr(first, out.find_last_not_of('.') - first + 1);
  while (out.find("..") != std::string::npos) {
    std::string next;
    for (std::size_t i = 0; i < out.size();) {
      if (out.compare(i, 2, "..") == 0) {
        next += '.';
        i += 2;
      } else {
        next += out[i++];
      }
    }
    out = std::move(next);
  }
  return out.empty() ? "khac" : out;
}

std::string retention_group(std::string_view label) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  for (;;) {
    std::size_t j = label.find('-', i);
    parts.push_back(label.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (!parts[k].empty() && is_digit(parts[k][0])) {
      if (k == 0) return std::string(label);
      std::string g;
      for (std::size_t m = 0; m < k; ++m) {
        if (m) g += '-';
        g += parts[m];
      }
      return g;
    }
  }
  return std::string(label);
}

json to_json(const SnapshotEntry& e) {
  return json{{"createdAt", e.created_at}, {"custom", e.custom}, {"damaged", e.damaged}, {"label", e.label},
              {"name", e.name},            {"path", e.path},     {"size", e.size}};
}

namespace {
// One line of the damaged list: the name and the size, so a file of that
// name written again later is not taken for the damaged one.
std::string damage_line(std::string_view name, std::uint64_t size) { return fmt::format("{}\t{}", name, size); }

std::vector<std::string> damaged_lines(const fs::path& folder) {
  std::vector<std::string> out;
  auto text = read_small_file(folder / kDamagedBackupsFile);
  if (!text) return out;
  std::size_t at = 0;
  while (at < text->size()) {
    std::size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    if (end > at) out.emplace_back(text->substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Remembers a backup found damaged, beside it; a file that is no backup (a
// restore's temporary copy) is not listed anyway and is not remembered.
void remember_damaged_backup(const fs::path& path) {
  const std::string name = path.filename().string();
  if (!parse_backup_file_name(name)) return;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  const fs::path folder = path.parent_path();
  auto lines = damaged_lines(folder);
  const std::string line = damage_line(name, static_cast<std::uint64_t>(st.st_size));
  if (std::find(lines.begin(), lines.end(), line) != lines.end()) return;
  lines.push_back(line);
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  // Without the list the backup is still refused, only not marked in the listing.
  (void)write_file_atomic(folder / kDamagedBackupsFile, text, kPrivateFile);
}
}  // namespace

std::int64_t system_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

namespace {
void sort_entries(std::vector<SnapshotEntry>& v) {
  std::stable_sort(v.begin(), v.end(), [](const SnapshotEntry& a, const SnapshotEntry& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.name > b.name;
  });
}
}  // namespace

bool backup_file_looks_whole(const fs::path& path, std::uint64_t size) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return false;
  unsigned char h[100];
  std::size_t got = 0;
  while (got < sizeof h) {
    ssize_t n = ::read(fd.get(), h + got, sizeof h - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof h || std::memcmp(h, "SQLite format 3", 16) != 0) return false;
  auto be32 = [&](int at) {
    return (std::uint32_t{h[at]} << 24) | (std::uint32_t{h[at + 1]} << 16) | (std::uint32_t{h[at + 2]} << 8) |
           std::uint32_t{h[at + 3]};
  };
  std::uint32_t page = (std::uint32_t{h[16]} << 8) | h[17];
  if (page == 1) page = 65536;
  if (page < 512 || page > 65536 || (page & (page - 1)) != 0) return false;
  if (size == 0 || size % page != 0) return false;
  // The page count in the header is trusted when it was written by the same
  // change as the rest of the header (as every VACUUM INTO output is).
  if (be32(92) == be32(24) && be32(28) != 0) return size == std::uint64_t{be32(28)} * page;
  return true;
}

std::vector<SnapshotEntry> scan_backup_folder(const fs::path& folder, bool custom) {
  std::vector<SnapshotEntry> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  const auto damaged = damaged_lines(folder);
  const std::string base = folder.string();
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    auto parsed = parse_backup_file_name(name);
    if (!parsed) continue;
    SnapshotEntry entry;
    entry.path = (fs::path(base) / name).string();
    struct stat st {};
    if (::lstat(entry.path.c_str(), &st) != 0) continue;
    // A file cut short (by an older version killed while writing, or a
    // copy gone wrong) is no backup: never listed, never counted.
    if (!backup_file_looks_whole(entry.path, static_cast<std::uint64_t>(st.st_size))) continue;
    entry.name = std::move(name);
    entry.label = std::move(parsed->label);
    entry.created_at = parsed->created_at;
    entry.size = static_cast<std::uint64_t>(st.st_size);
    entry.custom = custom;
    entry.damaged = std::find(damaged.begin(), damaged.end(), damage_line(entry.name, entry.size)) != damaged.end();
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  sort_entries(out);
  return out;
}

std::vector<SnapshotEntry> list_backups(const fs::path& data_dir) {
  auto all = scan_backup_folder(default_backup_dir(data_dir), false);
  if (auto c = load_backup_config(data_dir); c.dir) {
    auto more = scan_backup_folder(*c.dir, true);
    all.insert(all.end(), more.begin(), more.end());
  }
  sort_entries(all);
  return all;
}

namespace {
void remove_with_journal(const fs::path& p) {
  ::unlink(p.c_str());
  fs::path j = p;
  j += "-journal";
  ::unlink(j.c_str());
}

using ReadOnlyDb = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

// A read-only connection that never runs code the file brings along.
Result<ReadOnlyDb> open_read_only(const fs::path& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  ReadOnlyDb db(raw, sqlite3_close_v2);
  if (rc != SQLITE_OK) return fail(std::string(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  return db;
}

// The creation order of the backups of one folder, oldest first, kept in a
// small file beside them. Names and their time stamps follow the clock, and
// a clock that ran ahead and was put back makes later backups look older;
// retention follows this list instead, so it always keeps the newest copies.
std::vector<std::string> read_backup_order(const fs::path& folder) {
  std::vector<std::string> names;
  auto text = read_small_file(folder / kBackupOrderFile);
  if (!text) return names;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);)
    if (parse_backup_file_name(line)) names.push_back(line);
  return names;
}

void write_backup_order(const fs::path& folder, const std::vector<std::string>& names) {
  std::string text;
  for (const auto& n : names) text.append(n).push_back('\n');
  (void)write_file_atomic(folder / kBackupOrderFile, text, kPrivateFile);
}

// The folder's backups newest first by creation: those in the order file by
// their place in it, then the others (older versions made them before the
// file existed) by their time stamps.
std::vector<SnapshotEntry> by_creation(std::vector<SnapshotEntry> entries, const std::vector<std::string>& order) {
  std::map<std::string, std::size_t> place;
  for (std::size_t i = 0; i < order.size(); ++i) place[order[i]] = i + 1;
  auto rank = [&](const SnapshotEntry& e) {
    auto it = place.find(e.name);
    return it == place.end() ? std::size_t{0} : it->second;
  };
  std::stable_sort(entries.begin(), entries.end(), [&](const SnapshotEntry& a, const SnapshotEntry& b) {
    if (rank(a) != rank(b)) return rank(a) > rank(b);
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.name > b.name;
  });
  return entries;
}

// Holds the backup folder's lock: two backups taken at once (an automatic one
// and the user's, or two windows of work in one process) would each read the
// order file, name their copy and prune, and the later writer's list would
// rank one backup before an older one. The lock is the kernel's, so a killed
// process never leaves it held.
Result<UniqueFd> lock_backup_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(os_error_text(errno));
  while (::flock(fd.get(), LOCK_EX) != 0)
    if (errno != EINTR) return fail(os_error_text(errno));
  return fd;
}

// How far ahead of the clock the last backup's stamp may be for the next one
// to follow it: backups taken back to back keep their names in creation
// order, while a clock put back by more than this starts again from now.
constexpr std::uint64_t kFollowStampSeconds = 60;

}  // namespace

std::optional<std::string> database_file_problem(const fs::path& path, sql::CheckDepth depth) {
  auto db = open_read_only(path);
  if (!db) return db.error();
  return sql::integrity_problem(db->get(), depth);
}

Result<std::string> create_backup(sqlite3* db, const fs::path& data_dir, std::string_view label, UnixClock clock) {
  const fs::path folder = backup_dir(data_dir).path;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  // Backups are plaintext copies of all user data: only the owner may look in.
  ::chmod(folder.c_str(), kPrivateDir);
  const std::string clean = sanitize_backup_label(label);
  auto damaged = [](const std::string& problem) { return fail(fmt::format("{}: {}", kDamagedBackupText, problem)); };

  // The copy is written under a temporary name (which no listing takes for a
  // backup), flushed, checked, and only then renamed to its backup name: a
  // backup name always holds a whole, sound file.
  ZELK_TRY(tmp, create_temp_file(folder, kPrivateFile));
  auto st = sql::Statement::prepare(db, "VACUUM INTO ?1");
  Status done = st ? st->bind_text(1, tmp->string()) : Status(fail(st.error()));
  if (done) done = st->run();
  if (done) done = fsync_file(*tmp);
  if (!done) {
    remove_with_journal(*tmp);
    // A damaged page makes the copy fail with a misleading text (often
    // "database or disk is full"): the database itself is what is wrong.
    if (auto problem = sql::integrity_problem(db, sql::CheckDepth::Full)) return damaged(*problem);
    return fail(done.error());
  }
  // A damaged source is copied with its damage; such a copy must never be
  // listed, counted by retention or offered for a restore.
  if (auto problem = database_file_problem(*tmp, sql::CheckDepth::Full)) {
    remove_with_journal(*tmp);
    return damaged(*problem);
  }
  auto held = lock_backup_folder(folder);
  if (!held) {
    remove_with_journal(*tmp);
    return fail(held.error());
  }
  std::vector<std::string> order = read_backup_order(folder);
  auto stamp = static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock()));
  if (!order.empty())
    if (auto last = parse_backup_file_name(order.back());
        last && last->created_at >= stamp && last->created_at - stamp < kFollowStampSeconds)
      stamp = last->created_at + 1;
  fs::path target;
  for (;; ++stamp) {
    target = folder / fmt::format("zelk-{}-{}.db", stamp, clean);
    if (exists_no_follow(target)) continue;
    // The name enters the order before the file takes it, so a kill in
    // between never leaves the newest backup looking like the oldest.
    std::vector<std::string> listed = order;
    listed.push_back(target.filename().string());
    write_backup_order(folder, listed);
    auto moved = rename_no_replace(*tmp, target);
    if (moved) break;
    if (exists_no_follow(target)) continue;  // taken in between
    remove_with_journal(*tmp);
    return fail(moved.error());
  }
  {
    fs::path journal = *tmp;
    journal += "-journal";
    ::unlink(journal.c_str());
  }
  (void)fsync_dir(folder);

  // Retention walks the backups newest first by creation; the new one is
  // always kept (it was just checked: the folder never loses its last sound
  // backup to this).
  const std::string written = target.filename().string();
  order.push_back(written);
  std::map<std::string, int> per_group;
  int total = 0;
  std::vector<std::string> kept;
  for (const auto& e : by_creation(scan_backup_folder(folder, false), order)) {
    int& g = per_group[retention_group(e.label)];
    if (e.name == written || (g < kPerGroup && total < kInAll)) {
      ++g;
      ++total;
      kept.push_back(e.name);
    } else {
      ::unlink(e.path.c_str());
    }
  }
  // The order file keeps only what is still there, in creation order.
  std::set<std::string> still(kept.begin(), kept.end());
  std::vector<std::string> next;
  for (const auto& n : order)
    if (still.erase(n)) next.push_back(n);
  // Backups an older version made come first, in the order found.
  std::vector<std::string> older;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it)
    if (still.count(*it)) older.push_back(*it);
  older.insert(older.end(), next.begin(), next.end());
  write_backup_order(folder, older);
  return target.string();
}

void remove_backup_leftovers(const fs::path& folder) {
  remove_stale_temp_files(folder);
  // Journals that an older version's copy left beside a backup.
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<std::string> journals;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.ends_with("-journal") && parse_backup_file_name(name.substr(0, name.size() - 8)))
      journals.emplace_back(name);
  }
  ::closedir(d);
  for (const auto& j : journals) ::unlink((folder / j).c_str());
}

Result<std::string> create_backup(DbPool& pool, const fs::path& data_dir, std::string_view label) {
  ZELK_TRY(conn, pool.get());
  return create_backup(conn->get(), data_dir, label);
}

// --- restore ------------------------------------------------------------------------

std::optional<std::string> read_trimmed_text(const fs::path& file) {
  auto text = read_small_file(file);
  if (!text || !encoding::validate_utf8(*text)) return std::nullopt;
  return std::string(encoding::trim_unicode_whitespace(*text));
}

std::optional<std::string> read_restore_marker(const fs::path& data_dir) {
  return read_trimmed_text(data_dir / kRestoreMarkerFile);
}

Result<std::string> resolve_backup_path(const fs::path& data_dir, std::string_view path) {
  const std::string invalid = "Đường dẫn bản sao lưu không hợp lệ";
  const std::string missing = "Không tìm thấy bản sao lưu";
  auto name = final_name(path);
  if (!name || !linux_fs::is_valid_utf8(*name)) return fail(invalid);
  if (!parse_backup_file_name(*name)) return fail("Tên bản sao lưu không hợp lệ");
  PathParts parent = split_path(path);
  if (parent.names.empty()) return fail(invalid);
  parent.names.pop_back();
  auto canon_parent = canonical_of(join_path(parent).empty() ? "." : join_path(parent));
  if (!canon_parent) return fail(missing);
  const PathParts cp = split_path(*canon_parent);
  std::vector<fs::path> folders{default_backup_dir(data_dir)};
  if (auto c = load_backup_config(data_dir); c.dir) folders.emplace_back(*c.dir);
  bool inside = false;
  for (const auto& f : folders) {
    auto cf = canonical_of(f);
    if (cf && split_path(*cf) == cp) inside = true;
  }
  if (!inside) return fail("Bản sao lưu nằm ngoài thư mục sao lưu");
  const std::string joined = append_path(*canon_parent, *name);
  // A link named like a backup is no backup: it could point anywhere.
  struct stat st {};
  if (::lstat(joined.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(missing);
  return joined;
}

Status verify_backup_file(const fs::path& path) {
  // A pipe or a device is refused before the database library opens it.
  if (auto regular = posix::check_regular_file(path.string()); !regular)
    return fail("Không mở được bản sao lưu: " + regular.error());
  auto opened = open_read_only(path);
  if (!opened) return fail("Không mở được bản sao lưu: " + opened.error());
  sqlite3* db = opened->get();
  if (auto problem = sql::integrity_problem(db, sql::CheckDepth::Full)) {
    remember_damaged_backup(path);
    return fail(fmt::format("{}: {}", kBackupDamagedCode, *problem));
  }
  const std::string not_ours = "Tệp không phải bản sao lưu của Zelk";
  ZELK_TRY(tables,
           sql::query_int(
               db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN ('plugin_registry','app_meta')"));
  if (tables->value_or(0) < 2) return fail(not_ours);
  ZELK_TRY(foreign, sql::query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE type IN ('trigger','view')"));
  if (foreign->value_or(0) > 0) return fail(not_ours);
  return {};
}

Status schedule_restore(const fs::path& data_dir, std::string_view path, bool move_current_aside) {
  ZELK_TRY(resolved, resolve_backup_path(data_dir, path));
  if (auto v = verify_backup_file(*resolved); !v) return v;
  // The mark goes first: a marker never names a restore that would replace
  // a database nobody could copy.
  const fs::path mark = data_dir / kRestoreMoveAsideFile;
  if (move_current_aside) {
    ZELK_CHECK(write_file_atomic(mark, "1", kPrivateFile));
  } else {
    ::unlink(mark.c_str());
  }
  return write_file_atomic(data_dir / kRestoreMarkerFile, *resolved, kPrivateFile);
}

void clear_restore_marker(const fs::path& data_dir) {
  ::unlink((data_dir / kRestoreMarkerFile).c_str());
  ::unlink((data_dir / kRestoreMoveAsideFile).c_str());
}

Status delete_backup(const fs::path& data_dir, std::string_view path) {
  ZELK_TRY(resolved, resolve_backup_path(data_dir, path));
  if (auto pending = read_restore_marker(data_dir); pending && split_path(*pending) == split_path(*resolved))
    return fail("Bản này đang chờ khôi phục — huỷ khôi phục trước");
  if (::unlink(resolved->c_str()) != 0) return fail(errno_text());
  return {};
}

std::optional<std::string> needs_pre_upgrade_backup(sqlite3* db) {
  auto has = sql::query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='plugin_registry'");
  if (!has || has->value_or(0) == 0) return std::nullopt;
  auto rows = sql::query_int(db, "SELECT COUNT(*) FROM plugin_registry");
  if (!rows || rows->value_or(0) == 0) return std::nullopt;
  auto st = sql::Statement::prepare(db, "SELECT value FROM app_meta WHERE scope='app' AND key='last_run_version'");
  if (!st) return "cu";
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != SQLITE_TEXT) return "cu";
  return st->column_text(0);
}

}  // namespace zelk
