/*
 * Works out the application's folders from an environment lookup passed in as a function, so a
 * caller can supply other variables than the real ones. app_paths finds the home folder first,
 * picks a base for each kind of folder and appends the identifier. A base that cannot be named
 * travels through every step as an empty path, never as an error.
 */
#include "platform/linux/xdg.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace zelk::platform::linux_paths {

namespace fs = std::filesystem;

std::optional<std::string> real_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

fs::path home_dir(const EnvLookup& env) {
  if (auto h = env("HOME")) return fs::path(*h);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system names no size, so 16384 bytes stand in.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A missing entry also returns 0 but leaves `found` null, so both are checked. pw_dir points
  // into `buf` and is copied before `buf` goes.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return fs::path(found->pw_dir);
  return {};
}

namespace {

// $VAR when it holds an absolute path (the XDG rules ignore relative ones),
// else the home folder joined with `fallback`.
fs::path xdg_base(const EnvLookup& env, const char* var, const char* fallback, const fs::path& home) {
  if (auto v = env(var); v && fs::path(*v).is_absolute()) return fs::path(*v);
  if (home.empty()) return {};
  return home / fallback;
}

// Joining onto an empty base would give the bare identifier, a path relative to the working
// folder.
fs::path join(const fs::path& base, const std::string& identifier) { return base.empty() ? fs::path() : base / identifier; }

fs::path executable_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

}  // namespace

AppPaths app_paths(const std::string& identifier, const EnvLookup& env) {
  fs::path home = home_dir(env);
  AppPaths p;
  p.data_dir = join(xdg_base(env, "XDG_DATA_HOME", ".local/share", home), identifier);
  p.config_dir = join(xdg_base(env, "XDG_CONFIG_HOME", ".config", home), identifier);
  p.cache_dir = join(xdg_base(env, "XDG_CACHE_HOME", ".cache", home), identifier);
  fs::path state = join(xdg_base(env, "XDG_STATE_HOME", ".local/state", home), identifier);
  p.log_dir = state.empty() ? fs::path() : state / "logs";
  p.resource_dir = executable_dir();
  if (auto t = env("TMPDIR"); t && fs::path(*t).is_absolute())
    p.temp_dir = fs::path(*t);
  else
    p.temp_dir = "/tmp";
  return p;
}

}  // namespace zelk::platform::linux_paths
