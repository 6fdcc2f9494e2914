// The Secret Service credential store against a real gnome-keyring daemon: a
// private D-Bus session (dbus-run-session), a private home and runtime folder,
// and the keyring unlocked with a test password. One runner process stores a
// data key and a secret; a second process restores them from the keyring;
// once the keyring is locked, a stored entry reads as locked, not missing.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/test_app.h"

using namespace zelk;
using zelk::testing::TempDir;

namespace {

std::filesystem::path runner_path() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return self.parent_path() / "zelk-commands";
}

bool have_tool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<json> read_lines(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<json> out;
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line, nullptr, false));
  return out;
}

// Inside the session: start the daemon (unlocking a fresh login keyring),
// wait for it on the bus, run the runner once per "phase-N.in" file, stop it.
constexpr const char* kSessionScript = R"(set -eu
T="$1"; RUNNER="$2"
export HOME="$T/home" XDG_DATA_HOME="$T/home/share" XDG_CONFIG_HOME="$T/home/config"
export XDG_CACHE_HOME="$T/home/cache" XDG_STATE_HOME="$T/home/state" XDG_RUNTIME_DIR="$T/run"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'zelk-test-keyring' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$T/keyring.log" 2>&1 &
KEYRING=$!
trap 'kill $KEYRING 2>/dev/null || true' EXIT
for i in $(seq 1 100); do
  if dbus-send --session --dest=org.freedesktop.DBus --print-reply /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; then
    break
  fi
  sleep 0.1
done
for n in 1 2 3; do
  "$RUNNER" --data-dir "$T/data-$n" <"$T/phase-$n.in" >"$T/phase-$n.out"
done
# The keyring locked, as after a screen lock or a session started without it.
dbus-send --session --dest=org.freedesktop.secrets --print-reply /org/freedesktop/secrets \
  org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null
"$RUNNER" --data-dir "$T/data-4" <"$T/phase-4.in" >"$T/phase-4.out"
)";

}  // namespace

TEST(SecretService, KeyAndSecretsSurviveIntoAnotherProcess) {
  for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "dbus-send"})
    if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
  ASSERT_TRUE(std::filesystem::exists(runner_path())) << runner_path();

  TempDir dir;
  const std::string secret = "m\xe1\xba\xadt kh\xe1\xba\xa9u \xf0\x9f\x94\x91 ";
  auto call = [](const char* cmd, json args) { return json{{"cmd", cmd}, {"args", std::move(args)}}.dump() + "\n"; };
  // Each phase is one process; calls inside a phase do not depend on each other.
  std::ofstream(dir / "phase-1.in") << call("e2ee_generate", {{"userId", "it-user"}})
                                    << call("keychain_set", {{"service", "zelk:smtp"}, {"account", "password"},
                                                             {"secret", secret}});
  std::ofstream(dir / "phase-2.in") << call("e2ee_restore", {{"userId", "it-user"}})
                                    << call("keychain_get", {{"service", "zelk:smtp"}, {"account", "password"}})
                                    << call("keychain_get", {{"service", "zelk:oauth"}, {"account", "password"}});
  std::ofstream(dir / "phase-3.in") << call("e2ee_lock", {{"userId", "it-user"}})
                                    << call("keychain_delete", {{"service", "zelk:smtp"}, {"account", "password"}})
                                    << call("keychain_set", {{"service", "zelk:oauth"}, {"account", "kept"},
                                                             {"secret", secret}});
  // Locked: the stored entry is locked, not missing; one never stored is missing.
  std::ofstream(dir / "phase-4.in") << call("keychain_get", {{"service", "zelk:oauth"}, {"account", "kept"}})
                                    << call("keychain_get", {{"service", "zelk:oauth"}, {"account", "never"}});
  std::ofstream(dir / "session.sh") << kSessionScript;

  std::string command = "timeout 120 dbus-run-session -- sh '" + (dir / "session.sh").string() + "' '" +
                        dir.path().string() + "' '" + runner_path().string() + "' >'" +
                        (dir / "session.log").string() + "' 2>&1";
  int rc = std::system(command.c_str());
  std::ifstream log(dir / "session.log");
  std::stringstream log_text;
  log_text << log.rdbuf();
  ASSERT_EQ(rc, 0) << log_text.str();

  auto first = read_lines(dir / "phase-1.out");
  auto second = read_lines(dir / "phase-2.out");
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 3u);
  ASSERT_TRUE(first[0].contains("ok")) << first[0];
  EXPECT_EQ(first[1], json({{"ok", nullptr}}));
  EXPECT_EQ(second[0], json({{"ok", first[0]["ok"]}})) << "the second process unlocks the same key";
  EXPECT_EQ(second[1], json({{"ok", secret}}));
  EXPECT_EQ(second[2], json({{"ok", nullptr}}));
  EXPECT_EQ(read_lines(dir / "phase-3.out"),
            (std::vector<json>{{{"ok", nullptr}}, {{"ok", nullptr}}, {{"ok", nullptr}}}));
  EXPECT_EQ(read_lines(dir / "phase-4.out"), (std::vector<json>{{{"err", "keyring_locked"}}, {{"ok", nullptr}}}));
}

TEST(SecretService, NoSessionBusIsAnErrorNotAFallback) {
  // Without a session bus the store fails with its description; nothing is
  // kept anywhere else.
  TempDir dir;
  std::ofstream(dir / "in") << json{{"cmd", "keychain_set"},
                                    {"args", {{"service", "zelk:smtp"}, {"account", "a"}, {"secret", "s"}}}}
                                   .dump()
                            << "\n"
                            << json{{"cmd", "e2ee_restore"}, {"args", {{"userId", "u"}}}}.dump() << "\n";
  std::string command = "env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY XDG_RUNTIME_DIR='" + dir.path().string() +
                        "' '" + runner_path().string() + "' --data-dir '" + (dir / "data").string() + "' <'" +
                        (dir / "in").string() + "' >'" + (dir / "out").string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto lines = read_lines(dir / "out");
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    ASSERT_TRUE(line.contains("err")) << line;
    EXPECT_TRUE(line["err"].get<std::string>().starts_with("Couldn't access platform secure storage: ")) << line;
  }
}
