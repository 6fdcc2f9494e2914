// The path guard, the sensitive-folder table, the extension tables and the
// grant store with its two commands.
#include "commands/grants.h"

#include <algorithm>
#include <array>

#include <sys/stat.h>

#include "commands/common/module.h"
#include "commands/common/path_parts.h"
#include "base/log.h"
#include "base/sqlite.h"
#include "platform/linux/xdg.h"

namespace zelk {

namespace {

// The identifier feeds app_paths as well as the four XDG rows that name this program's folders,
// while the home rows of the table spell the same text out. A change here has to be repeated in
// those rows, or the folders below home lose their match.
constexpr std::string_view kAppIdentifier = "app.zelk.desktop";

// Where a sensitive entry is anchored.
enum class Anchor { Home, XdgConfig, XdgData, XdgCache, XdgState, Root };

// The rel text is split into names and appended to the anchor's folder, and the entry then covers
// that folder or file and whatever lies below it. With home at /home/u, {Home, ".config/gh"}
// stands for /home/u/.config/gh and so also matches /home/u/.config/gh/hosts.yml.
struct SensitiveEntry {
  Anchor anchor;
  std::string_view rel;  // names separated by "/"
};

// Every sensitive folder, in one table. The home entries are the credential
// and configuration folders, browser profiles and this program's own folders
// as other desktops place them; the XDG entries are the same kinds of
// folders where the XDG variables put them on Linux (they coincide with the
// home entries when the variables are unset); the root entries are the
// kernel's pseudo file systems, whose files are neither user data nor safe
// to read.
constexpr SensitiveEntry kSensitiveEntries[] = {
    // credentials and tool configuration
    {Anchor::Home, ".ssh"},
    {Anchor::Home, ".gnupg"},
    {Anchor::Home, ".aws"},
    {Anchor::Home, ".azure"},
    {Anchor::Home, ".kube"},
    {Anchor::Home, ".docker"},
    {Anchor::Home, ".netrc"},
    {Anchor::Home, ".npmrc"},
    {Anchor::Home, ".pypirc"},
    {Anchor::Home, ".git-credentials"},
    {Anchor::Home, ".config/gcloud"},
    {Anchor::Home, ".config/gh"},
    {Anchor::Home, ".password-store"},
    // browser profiles
    {Anchor::Home, "Library/Keychains"},
    {Anchor::Home, "Library/Cookies"},
    {Anchor::Home, "Library/Application Support/Google/Chrome"},
    {Anchor::Home, "Library/Application Support/Microsoft Edge"},
    {Anchor::Home, "Library/Application Support/BraveSoftware"},
    {Anchor::Home, "Library/Application Support/Firefox"},
    {Anchor::Home, "Library/Safari"},
    {Anchor::Home, "Library/Containers/com.apple.Safari"},
    {Anchor::Home, ".config/google-chrome"},
    {Anchor::Home, ".config/chromium"},
    {Anchor::Home, ".config/BraveSoftware"},
    {Anchor::Home, ".mozilla"},
    {Anchor::Home, "AppData/Local/Google/Chrome"},
    {Anchor::Home, "AppData/Local/Microsoft/Edge"},
    {Anchor::Home, "AppData/Local/BraveSoftware"},
    {Anchor::Home, "AppData/Roaming/Mozilla"},
    // this program's own folders
    {Anchor::Home, "Library/Application Support/app.zelk.desktop"},
    {Anchor::Home, ".local/share/app.zelk.desktop"},
    {Anchor::Home, "AppData/Roaming/app.zelk.desktop"},
    {Anchor::Home, "AppData/Local/app.zelk.desktop"},
    {Anchor::Home, "Library/Caches/app.zelk.desktop"},
    {Anchor::Home, "Library/Logs/app.zelk.desktop"},
    {Anchor::Home, "Library/WebKit/app.zelk.desktop"},
    {Anchor::Home, ".cache/app.zelk.desktop"},
    {Anchor::Home, ".config/app.zelk.desktop"},
    // Linux key and certificate stores
    {Anchor::Home, ".local/share/keyrings"},
    {Anchor::Home, ".pki"},
    {Anchor::XdgData, "keyrings"},
    {Anchor::XdgData, "gnupg"},
    {Anchor::XdgConfig, "gcloud"},
    {Anchor::XdgConfig, "gh"},
    // browsers and mail clients in the XDG folders
    {Anchor::XdgConfig, "google-chrome"},
    {Anchor::XdgConfig, "chromium"},
    {Anchor::XdgConfig, "BraveSoftware"},
    {Anchor::XdgConfig, "microsoft-edge"},
    {Anchor::XdgConfig, "vivaldi"},
    {Anchor::XdgConfig, "opera"},
    {Anchor::XdgConfig, "evolution"},
    {Anchor::XdgData, "evolution"},
    {Anchor::XdgCache, "google-chrome"},
    {Anchor::XdgCache, "chromium"},
    {Anchor::XdgCache, "BraveSoftware"},
    {Anchor::XdgCache, "microsoft-edge"},
    {Anchor::XdgCache, "mozilla"},
    {Anchor::XdgCache, "thunderbird"},
    {Anchor::XdgCache, "evolution"},
    {Anchor::Home, ".thunderbird"},
    {Anchor::Home, ".mozilla-thunderbird"},
    // this program's own folders wherever the XDG variables put them
    {Anchor::XdgConfig, kAppIdentifier},
    {Anchor::XdgData, kAppIdentifier},
    {Anchor::XdgCache, kAppIdentifier},
    {Anchor::XdgState, kAppIdentifier},
    // kernel pseudo file systems
    {Anchor::Root, "proc"},
    {Anchor::Root, "sys"},
    {Anchor::Root, "dev"},
};

// Programs, scripts, installers and shortcuts: never opened, written or exported.
constexpr std::string_view kExecutableExtensions[] = {
    "exe", "msi", "bat", "cmd", "com", "scr", "pif", "cpl", "lnk", "reg", "hta", "ps1", "psm1", "vbs",
    "vbe", "js", "jse", "wsf", "wsh", "jar", "sh", "bash", "zsh", "command", "tool", "app", "pkg", "mpkg",
    "workflow", "terminal", "url", "inetloc", "fileloc", "scf", "msc", "appref-ms", "settingcontent-ms",
    "library-ms", "chm", "jnlp", "vb", "ws", "msp", "mst", "appx", "msix", "appinstaller", "diagcab", "xll",
    "dmg", "iso", "desktop", "appimage",
};

// Kinds that may be handed to the system's default application.
constexpr std::string_view kSystemOpenExtensions[] = {
    "jpg", "jpeg", "jfif", "png", "gif", "webp", "svg", "bmp", "ico", "tif", "tiff", "heic", "heif", "avif",
    "mp4", "m4v", "mov", "mkv", "webm", "avi", "wmv", "3gp", "mpg", "mpeg", "mp3", "wav", "m4a", "aac",
    "flac", "ogg", "oga", "opus", "aiff", "aif", "wma", "pdf", "doc", "docx", "dotx", "xls", "xlsx", "xltx",
    "ppt", "pptx", "ppsx", "potx", "odt", "ods", "odp", "odg", "ott", "rtf", "rtfd", "epub", "pages",
    "numbers", "key", "ics", "vcf", "eml", "txt", "text", "md", "markdown", "csv", "tsv", "log", "ini",
    "conf", "json", "xml", "yaml", "yml", "toml", "html", "htm", "css", "srt", "vtt", "ts", "tsx", "jsx",
    "vue", "rs", "go", "java", "kt", "swift", "c", "h", "cpp", "cs", "sql", "zip", "rar", "7z", "gz", "tgz",
    "tar", "bz2", "xz",
};

// The comparison is exact, so callers pass the extension already lowered and the tables have to
// stay in lower case without a dot.
template <std::size_t N>
bool in_table(const std::string_view (&table)[N], std::string_view key) {
  return std::find(std::begin(table), std::end(table), key) != std::end(table);
}

// A base folder as written and, when it differs, in canonical form.
std::vector<PathParts> base_forms(const std::optional<std::string>& base) {
  // An unknown base yields no forms at all, and the entries anchored there then match nothing
  // instead of matching from the root.
  std::vector<PathParts> out;
  if (!base || base->empty()) return out;
  out.push_back(split_path(*base));
  // The paths under test are canonical, so a base that is reached through a link needs its
  // resolved form too. If /home/u links to /disk/u, a file arrives as /disk/u/.ssh/id and the
  // written form alone would miss it. A base that can't be opened keeps just its written form.
  if (auto c = linux_fs::open_canonical(*base); c && split_path(c->path) != out.front())
    out.push_back(split_path(c->path));
  return out;
}

// The anchors' folders, read afresh from the environment at every call. The
// XDG base folders are the parents of this program's own folders there.
std::optional<std::string> anchor_dir(Anchor a, const AppPaths& own) {
  // An empty path becomes nullopt, which base_forms turns into an empty list.
  auto text = [](const std::filesystem::path& p) -> std::optional<std::string> {
    if (p.empty()) return std::nullopt;
    return p.string();
  };
  switch (a) {
    case Anchor::Home: return text(platform::linux_paths::home_dir());
    case Anchor::XdgConfig: return text(own.config_dir.parent_path());
    case Anchor::XdgData: return text(own.data_dir.parent_path());
    case Anchor::XdgCache: return text(own.cache_dir.parent_path());
    // The log folder sits two levels below the state base, whereas the config, data and cache
    // folders sit one level below theirs. A single step up would stop at this program's own
    // folder, and the XdgState entry would then be appended to the wrong place.
    case Anchor::XdgState: return text(own.log_dir.parent_path().parent_path());
    case Anchor::Root: return std::string("/");
  }
  // Each enumerator returns inside the switch, so this is reached just for a value outside the
  // enum.
  return std::nullopt;
}

// The system calls take C strings and stop at the first NUL: "/a\0b" would be checked as one text
// and opened as "/a". Texts from outside are therefore refused before they reach such a call.
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The message carries the canonical path, not the text the caller sent, because that is the key a
// grant row must have. A refused /data/a.txt gives "path_not_granted:/data/a.txt".
std::string not_granted(std::string_view canonical) { return std::string(kNotGrantedPrefix) + std::string(canonical); }

}  // namespace

// --- canonical paths ----------------------------------------------------------

Result<linux_fs::OpenedPath> open_checked(std::string_view text) {
  if (text.empty() || has_nul(text)) return fail(std::string(kInvalidPathText));
  auto opened = linux_fs::open_canonical(std::string(text));
  if (!opened) return fail("Không mở được đường dẫn: " + opened.error());
  if (!linux_fs::is_valid_utf8(opened->path)) return fail(std::string(kInvalidPathText));
  return opened;
}

// Only the text survives the call, so opening the file by this name later is a new lookup. Code
// that goes on to read the file should keep the descriptor from open_checked instead.
Result<std::string> canonicalize_checked(std::string_view text) {
  ZELK_TRY(opened, open_checked(text));
  return std::move(opened->path);
}

// --- sensitive folders --------------------------------------------------------

bool is_sensitive_path(std::string_view path, std::span<const std::string> own_dirs) {
  // The path is merely split here and none of its links are resolved, so callers have to pass a
  // canonical path for the folder comparisons to mean anything.
  const PathParts p = split_path(path);
  // A root (or nothing at all) is never grantable, home folder known or not.
  if (!has_parent(p)) return true;

  const AppPaths own = platform::linux_paths::app_paths(std::string(kAppIdentifier));
  // The array is indexed by the numeric value of Anchor, and 6 is the number of its enumerators. A
  // new anchor needs both this size and the loop bound below raised, or its entries would index
  // past the end.
  std::array<std::vector<PathParts>, 6> anchors;
  for (int a = 0; a < 6; ++a) anchors[a] = base_forms(anchor_dir(static_cast<Anchor>(a), own));

  for (const auto& entry : kSensitiveEntries) {
    for (const auto& base : anchors[static_cast<int>(entry.anchor)]) {
      // The base is copied because the next entries with the same anchor start from it again.
      PathParts folder = base;
      for (auto& n : split_path(entry.rel).names) folder.names.push_back(std::move(n));
      if (path_starts_with_folded(p, folder)) return true;
    }
  }
  // The home folder itself and every folder above it: a grant there would
  // cover the sensitive folders inside.
  for (const auto& home : anchors[static_cast<int>(Anchor::Home)])
    if (path_starts_with_folded(home, p)) return true;
  // These folders come from the caller, usually the one that holds the open database. They protect
  // a database that was opened somewhere other than the XDG data folder, which the table can't
  // know about.
  for (const auto& dir : own_dirs)
    for (const auto& form : base_forms(dir))
      if (path_starts_with_folded(p, form)) return true;
  return false;
}

// Builds the folder from the name SQLite reports for the main database, so it needs no pool:
// /x/y/app.db gives /x/y.
std::vector<std::string> own_dirs_of(sqlite3* db) {
  std::vector<std::string> out;
  const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
  // SQLite reports null or an empty name for an in-memory or temporary database. There is no
  // folder to protect then, and the list stays empty.
  if (file && *file) {
    PathParts p = split_path(file);
    if (p.absolute && !p.names.empty()) {
      p.names.pop_back();
      out.push_back(join_path(p));
    }
  }
  return out;
}

// Works on the pool's path as written, without opening anything. A bare file name has no parent
// and gives an empty list.
std::vector<std::string> own_dirs_of(const DbPool& pool) {
  auto dir = pool.path().parent_path();
  if (dir.empty()) return {};
  return {dir.string()};
}

// --- grant checks -------------------------------------------------------------

Result<bool> path_is_granted(sqlite3* db, std::string_view canonical) {
  {
    // An exact row is enough whatever its kind. The path is the primary key, so this is one
    // indexed lookup, and the directory rows are read only when it finds nothing.
    ZELK_TRY(st, sql::Statement::prepare(db, "SELECT kind FROM path_grants WHERE path = ?1"));
    ZELK_CHECK(st->bind_text(1, canonical));
    ZELK_TRY(row, st->step());
    if (*row) return true;
  }
  // Only 'dir' rows can cover something below them, so a 'file' row for /data/a never admits
  // /data/a/b. The rows are compared one by one in code because coverage is decided name by name,
  // not by text prefix.
  ZELK_TRY(st, sql::Statement::prepare(db, "SELECT path FROM path_grants WHERE kind = 'dir'"));
  const PathParts target = split_path(canonical);
  for (;;) {
    ZELK_TRY(row, st->step());
    // Running out of rows is the one way to a plain "no"; a database error leaves through ZELK_TRY
    // and stays distinguishable from a missing grant.
    if (!*row) return false;
    // SQLite lets a TEXT primary key hold NULL unless the column says NOT NULL, and such a row
    // names no folder.
    if (st->column_is_null(0)) continue;
    // Compared as paths: a grant of /data covers /data/x, never /database.
    if (path_starts_with(target, split_path(st->column_text(0)))) return true;
  }
}

// Sensitivity is tested before the grant, so a 'dir' row above a sensitive folder does not open
// what is inside it. Both tests use the path of the descriptor that is returned, never the
// caller's text.
Result<linux_fs::OpenedPath> open_granted(sqlite3* db, std::string_view text) {
  ZELK_TRY(opened, open_checked(text));
  if (is_sensitive_path(opened->path, own_dirs_of(db))) return fail(std::string(kSensitivePathText));
  ZELK_TRY(granted, path_is_granted(db, opened->path));
  if (!*granted) return fail(not_granted(opened->path));
  return opened;
}

Result<std::string> check_granted(sqlite3* db, std::string_view text) {
  ZELK_TRY(opened, open_granted(db, text));
  return std::move(opened->path);
}

// The argument has to be canonical already, since rows are looked up by that form. It comes back
// unchanged on success, which lets a caller pass the result on directly.
Result<std::string> check_granted_pooled(DbPool& pool, std::string canonical) {
  ZELK_TRY(conn, pool.get());
  ZELK_TRY(granted, path_is_granted(conn->get(), canonical));
  if (!*granted) return fail(not_granted(canonical));
  return canonical;
}

// Same order as open_granted, but a pooled connection is taken only once the path has opened and
// passed the sensitivity test. The answer of check_granted_pooled matters only as success or
// failure; the path and descriptor come from the first step.
Result<linux_fs::OpenedPath> guard_open_granted(DbPool& pool, std::string_view text) {
  ZELK_TRY(opened, open_checked(text));
  if (is_sensitive_path(opened->path, own_dirs_of(pool))) return fail(std::string(kSensitivePathText));
  ZELK_TRY(granted, check_granted_pooled(pool, opened->path));
  return opened;
}

Result<std::string> guard_granted_path(DbPool& pool, std::string_view text) {
  ZELK_TRY(opened, guard_open_granted(pool, text));
  return std::move(opened->path);
}

// Walks up from the full path until a name exists. With only /data present, /data/a/b.txt collects
// "b.txt" and then "a", and the answer is the ancestor /data with missing names "a", "b.txt".
Result<AncestorSplit> split_existing_ancestor(std::string_view text) {
  const std::string invalid(kInvalidPathText);
  if (text.empty() || has_nul(text)) return fail(invalid);
  PathParts p = split_path(text);
  // A relative path has no fixed root for the walk to end at.
  if (!p.absolute) return fail(invalid);
  // Names are removed as text, which is wrong for "..": behind a link the kernel would go to the
  // parent of the link's target. A ".." among the missing names could also lead back out of the
  // ancestor that was judged.
  if (std::find(p.names.begin(), p.names.end(), "..") != p.names.end()) return fail(invalid);
  std::vector<std::string> missing;
  for (;;) {
    struct stat st {};
    // A dangling link counts as existing: it is judged by what it names.
    if (::lstat(join_path(p).c_str(), &st) == 0) break;
    // Even the root could not be examined, so there is nothing left to remove.
    if (p.names.empty()) return fail(invalid);
    missing.push_back(std::move(p.names.back()));
    p.names.pop_back();
  }
  // The ancestor is resolved only now, so links inside the existing part are replaced while the
  // missing names stay as written.
  ZELK_TRY(opened, linux_fs::open_canonical(join_path(p)));
  if (!linux_fs::is_valid_utf8(opened->path)) return fail(invalid);
  // The names were collected from the bottom up, and callers append them from the top down.
  std::reverse(missing.begin(), missing.end());
  return AncestorSplit{std::move(opened->path), std::move(missing)};
}

bool is_path_allowed(DbPool& pool, std::string_view text) {
  auto conn = pool.get();
  if (!conn) return false;
  std::string target;
  // An existing path is judged by its own canonical form; the ancestor route serves paths that
  // can't be opened as they stand.
  if (auto c = canonicalize_checked(text)) {
    target = std::move(*c);
  } else if (auto split = split_existing_ancestor(text)) {
    // The missing names are put back on the canonical ancestor, giving the path a new file would
    // have. If /data links to /mnt/d, /data/new/x.txt is judged as /mnt/d/new/x.txt, so a grant
    // must cover that form.
    PathParts p = split_path(split->ancestor);
    for (auto& n : split->missing) p.names.push_back(std::move(n));
    target = join_path(p);
  } else {
    return false;
  }
  if (is_sensitive_path(target, own_dirs_of(pool))) return false;
  auto granted = path_is_granted(conn->get(), target);
  // A failed lookup counts as "no", the same as a missing grant.
  return granted && *granted;
}

// --- extension checks ---------------------------------------------------------

bool is_executable_path(std::string_view path) {
  // A name without a usable extension answers false, which only means that it is not in the table.
  // It is not permission to open the file; can_open_with_system decides that with a list of its
  // own.
  auto ext = path_extension(path);
  if (!ext || !linux_fs::is_valid_utf8(*ext)) return false;
  // Lowering first makes "Setup.EXE" match the entry "exe".
  return in_table(kExecutableExtensions, ascii_lower(*ext));
}

bool can_open_with_system(std::string_view path) {
  // The refusal list goes first, so an extension added to both tables by mistake stays refused.
  if (is_executable_path(path)) return false;
  auto ext = path_extension(path);
  if (!ext || !linux_fs::is_valid_utf8(*ext)) {
    // Without a usable extension only an existing folder passes, and stat follows a link to it. A
    // plain file without an extension is refused.
    struct stat st {};
    return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  return in_table(kSystemOpenExtensions, ascii_lower(*ext));
}

// --- grant store --------------------------------------------------------------

Status insert_path_grant(sqlite3* db, std::string_view canonical, std::string_view source) {
  // The kind is fixed at the moment of the grant and decides its reach: a folder gets 'dir' and
  // covers its contents, while everything else, a failed stat included, gets the narrower 'file'.
  // The caller has to pass a canonical path and to have tested its sensitivity, since neither is
  // done here.
  struct stat st {};
  const char* kind = ::stat(std::string(canonical).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? "dir" : "file";
  // Replacing drops the old row for the same path, so a repeated grant takes the new source and a
  // fresh created_at from the column default.
  ZELK_TRY(stmt,
           sql::Statement::prepare(db, "INSERT OR REPLACE INTO path_grants (path, kind, source) VALUES (?1, ?2, ?3)"));
  if (auto b = stmt->bind_text(1, canonical); !b) return b;
  if (auto b = stmt->bind_text(2, kind); !b) return b;
  if (auto b = stmt->bind_text(3, source); !b) return b;
  return stmt->run();
}

Result<std::int64_t> init_path_grants(sqlite3* db) {
  // The table has to exist before the marker is looked at, because a run that finds the marker
  // returns early and later lookups still need the table.
  ZELK_CHECK(sql::exec(db, kCreatePathGrants));
  {
    ZELK_TRY(st,
             sql::Statement::prepare(db,
                                     "SELECT value FROM app_meta WHERE scope='grants' AND key='backfill_files_v1'"));
    ZELK_TRY(row, st->step());
    if (*row) return 0;
  }
  // The file library's table may not exist in this database, and preparing a SELECT on a missing
  // table fails. Without it the backfill goes on with an empty list and still writes its marker.
  ZELK_TRY(tables,
           sql::query_int(
               db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='p_com_zelk_files__file_items'"));
  // All paths are read before the first insert, so no open SELECT overlaps the writes.
  std::vector<std::string> paths;
  if (tables->value_or(0) > 0) {
    ZELK_TRY(st,
             sql::Statement::prepare(
                 db, "SELECT fs_path FROM p_com_zelk_files__file_items WHERE fs_path IS NOT NULL AND fs_path != ''"));
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;  // a failing step ends the list with what was read
      // SQLite columns can hold a value of another type than declared, and only text can be a
      // path.
      if (st->column_type(0) == SQLITE_TEXT) paths.push_back(st->column_text(0));
    }
  }
  const auto own = own_dirs_of(db);
  std::int64_t count = 0;
  for (const auto& value : paths) {
    auto opened = open_checked(value);
    if (!opened) continue;
    // The type is read through the descriptor, so it belongs to the file whose canonical path is
    // stored. Folders are left out, as a 'dir' row would grant more than the one item.
    auto st = linux_fs::stat_fd(opened->fd.get());
    if (!st || !S_ISREG(st->st_mode)) continue;
    if (is_sensitive_path(opened->path, own)) continue;
    // A failing insert returns before the marker is written, so the next start repeats the
    // backfill. Rows already stored are replaced then, not doubled.
    ZELK_CHECK(insert_path_grant(db, opened->path, "backfill"));
    ++count;
  }
  // The marker goes last for that reason. Its value is the count as text, but only the presence of
  // the row is tested, so a count of 0 also ends the backfill for good.
  ZELK_TRY(mark,
           sql::Statement::prepare(
               db, "INSERT OR REPLACE INTO app_meta (scope, key, value) VALUES ('grants', 'backfill_files_v1', ?1)"));
  ZELK_CHECK(mark->bind_text(1, std::to_string(count)));
  ZELK_CHECK(mark->run());
  return count;
}

Result<std::int64_t> init_path_grants(DbPool& pool) {
  ZELK_TRY(conn, pool.get());
  return init_path_grants(conn->get());
}

Result<ordered_json> list_path_grants(sqlite3* db) {
  ZELK_TRY(st,
           sql::Statement::prepare(db,
                                   "SELECT path, kind, source, created_at FROM path_grants ORDER BY created_at DESC"));
  ordered_json out = ordered_json::array();
  for (;;) {
    // A failing step ends the list quietly, and the caller gets the rows read so far.
    auto row = st->step();
    if (!row || !*row) break;
    bool text = true;
    // A row with any column that isn't text is left out, so the page can rely on four strings in
    // each entry.
    for (int i = 0; i < 4; ++i) text = text && st->column_type(i) == SQLITE_TEXT;
    if (!text) continue;
    out.push_back(ordered_json{{"path", st->column_text(0)},
                               {"kind", st->column_text(1)},
                               {"source", st->column_text(2)},
                               {"createdAt", st->column_text(3)}});
  }
  return out;
}

// Matches the stored path exactly, so the caller passes it as list_path_grants gave it. Removing a
// 'dir' row leaves separate rows below it in force, and a file covered only by a folder's row
// answers false and stays covered.
Result<bool> revoke_path_grant(sqlite3* db, std::string_view path) {
  ZELK_TRY(st, sql::Statement::prepare(db, "DELETE FROM path_grants WHERE path = ?1"));
  ZELK_CHECK(st->bind_text(1, path));
  ZELK_CHECK(st->run());
  // The count belongs to the latest completed change on this connection, so it is read before any
  // other statement runs.
  return sqlite3_changes(db) > 0;
}

Result<std::shared_ptr<DbPool>> command_pool(const CommandCall& c) {
  auto pool = c.state<DbPool>();
  if (!pool) return fail("DbPool chưa sẵn sàng");
  return pool;
}

namespace {

Reply cmd_list_path_grants(CommandCall& c) {
  ZELK_TRY(pool, command_pool(c));
  ZELK_TRY(conn, (*pool)->get());
  ZELK_TRY(list, list_path_grants(conn->get()));
  return Answer::ordered(*list);
}

Reply cmd_revoke_path_grant(CommandCall& c) {
  // The argument is read before the pool, so a call without "path" is refused without touching the
  // database.
  ZELK_TRY(path, c.arg<std::string>("path"));
  ZELK_TRY(pool, command_pool(c));
  ZELK_TRY(conn, (*pool)->get());
  ZELK_TRY(removed, revoke_path_grant(conn->get(), *path));
  return Answer(json(*removed));
}

}  // namespace

namespace {

// Creates path_grants and runs its one-time backfill; never stops start-up.
Status step_path_grants(SetupContext& c) {
  // The failure is only logged and the step still reports success. Without a marker the backfill
  // is tried again at the next start.
  if (auto n = init_path_grants(*c.pool); !n) logging::warn("desktop_lib", "Backfill path grants thất bại: {}", n.error());
  return {};
}

}  // namespace

// The static is built on the first call and lives until exit, so the reference stays valid for
// whoever keeps it.
const Module& grants_module() {
  static const Module module{
      "grants",
      {
        {"list_path_grants", RunMode::Task, cmd_list_path_grants},
        {"revoke_path_grant", RunMode::Task, cmd_revoke_path_grant},
      },
      nullptr,
      {{"path grants", SetupPhase::Tables, step_path_grants}}};
  return module;
}

}  // namespace zelk
