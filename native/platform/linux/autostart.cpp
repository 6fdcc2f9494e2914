/*
 * Writes, removes and looks for a desktop entry that starts a program at login, and starts
 * programs in a session of their own. The folder is passed in by the caller, usually from
 * autostart_dir, whose empty result makes enable fail. The entry's file name comes from the name
 * alone, so enabling, disabling and checking must use the same one.
 */
#include "platform/linux/autostart.h"
#include "base/posix.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/atomic_file.h"
#include "platform/linux/xdg.h"

extern char** environ;

namespace zelk::platform::linux_autostart {

namespace fs = std::filesystem;

namespace {
// Quoting of one Exec argument per the desktop entry rules: inside double
// quotes, `"`, `` ` ``, `$` and `\` are escaped with a backslash, and a
// literal `%` is doubled. Backslashes are then escaped once more for the
// string-value level of the key file.
std::string exec_arg(const std::string& arg) {
  // The first pass quotes the argument, the second doubles each backslash the first one left. A
  // dollar sign thus ends up behind two backslashes, and 100% becomes 100%%.
  std::string q = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
    if (c == '%') q += '%';
    q += c;
  }
  q += '"';
  std::string out;
  for (char c : q) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

fs::path entry_path(const fs::path& dir, const std::string& name) { return dir / (name + ".desktop"); }
}  // namespace

std::string entry_text(const std::string& name, const fs::path& exe) {
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name + "\nComment=" + name +
         " startup script\nExec=" + exec_arg(exe.string()) + " --autostart\nStartupNotify=false\nTerminal=false\n";
}

fs::path autostart_dir() {
  // A relative value is ignored, as the XDG rules ask, and the home folder is used instead.
  if (auto c = linux_paths::real_env("XDG_CONFIG_HOME"); c && c->starts_with('/')) return fs::path(*c) / "autostart";
  auto home = linux_paths::home_dir();
  if (home.empty()) return {};
  return home / ".config" / "autostart";
}

Status enable(const fs::path& dir, const std::string& name, const fs::path& exe) {
  if (dir.empty()) return fail("no autostart folder");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  // The entry is read line by line, so a line break in the path would end the Exec value early.
  for (char c : exe.string())
    if (c == '\n' || c == '\r') return fail("the program's path cannot be written in an autostart entry");
  return write_file_atomic(entry_path(dir, name), entry_text(name, exe));
}

Status disable(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  // An entry that is already absent sets no error, so disabling twice succeeds.
  fs::remove(entry_path(dir, name), ec);
  if (ec) return fail(ec.message());
  return {};
}

Result<bool> is_enabled(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  bool e = fs::is_regular_file(entry_path(dir, name), ec);
  return e;
}

Result<fs::path> self_exe() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return p;
}

Status spawn(const fs::path& exe, const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  if (args.empty())
    args.push_back(exe.string());
  else
    args[0] = exe.string();
  std::vector<char*> cargs;
  // These pointers lead into the strings of args, which must stay unchanged until the spawn.
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A new session keeps the child clear of signals from this process's terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // The error number is the return value; errno is not used.
  int rc = posix_spawn(&pid, exe.c_str(), nullptr, &attr, cargs.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(posix::errno_text(rc));
  return {};
}

}  // namespace zelk::platform::linux_autostart
