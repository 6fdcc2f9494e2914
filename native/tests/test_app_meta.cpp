// The app_meta commands: the web interface's write policy, write-once
// entries, and racing writers of one write-once entry.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "commands/app_meta.h"
#include "tests/support/test_app.h"

namespace zelk {
namespace {

using testing::err_text;
using testing::ok_value;

// The rows run in order against one app, so the table is a story rather than a set of separate
// cases: writing "other" to salt_v1: is refused only because an earlier row stored "s0". Moving or
// removing a row can change what later ones should expect.
TEST(AppMeta, WritePolicyThroughTheCommands) {
  testing::TestApp app;
  auto set = [&](const std::string& scope, const std::string& key, const std::string& value) {
    return app.call("app_meta_set", {{"scope", scope}, {"key", key}, {"value", value}});
  };
  auto get = [&](const std::string& scope, const std::string& key) {
    return ok_value(app.call("app_meta_get", {{"scope", scope}, {"key", key}}));
  };
  // The prefix has 8 characters, so this key is 80 long and salt81 is 81. The table accepts the
  // first and refuses the second, which pins the length limit from both sides.
  const std::string salt80 = "salt_v1:" + std::string(72, 'x');
  const std::string salt81 = salt80 + "x";
  auto refused = [](const std::string& s, const std::string& k) {
    return "app_meta " + s + "/" + k + " không được ghi từ frontend";
  };
  // This refusal is for a key that may be written but already holds a different value. Repeating
  // the stored value succeeds, as the doubled "s0" and "d1" rows show.
  auto once = [](const std::string& s, const std::string& k) { return "app_meta " + s + "/" + k + " chỉ ghi 1 lần"; };
  struct Case {
    std::string scope, key, value;
    std::string error;  // empty: success
    json stored;        // what app_meta_get answers afterwards
  };
  // The last row calls get while the table is being built, before any set runs. It therefore
  // compares the entry with its own earlier value and proves that the refused write left it alone.
  const std::vector<Case> cases = {
      {"crypto", "salt_v1:", "s0", "", "s0"},
      {"crypto", "salt_v1:", "s0", "", "s0"},
      {"crypto", "salt_v1:", "other", once("crypto", "salt_v1:"), "s0"},
      {"crypto", salt80, "a", "", "a"},
      {"crypto", salt81, "a", refused("crypto", salt81), nullptr},
      {"crypto", "salt_v2:x", "a", refused("crypto", "salt_v2:x"), nullptr},
      {"crypto", "salt", "a", refused("crypto", "salt"), nullptr},
      {"sync", "device_id", "d1", "", "d1"},
      {"sync", "device_id", "d1", "", "d1"},
      {"sync", "device_id", "d2", once("sync", "device_id"), "d1"},
      {"sync", "paused", "yes", "", "yes"},
      {"sync", "paused", "", "", ""},
      {"sync", "last_sync_at", "t", "", "t"},
      {"sync", "last_revision", "7", "", "7"},
      {"sync", "other", "x", refused("sync", "other"), nullptr},
      {"Sync", "paused", "x", refused("Sync", "paused"), nullptr},
      {"sync", "Paused", "x", refused("sync", "Paused"), nullptr},
      {"auth", "profile_cache", "p1", "", "p1"},
      {"auth", "profile_cache", "p2", "", "p2"},
      {"auth", "token", "x", refused("auth", "token"), nullptr},
      {"", "k", "x", refused("", "k"), nullptr},
      {"app", "last_run_version", "0", refused("app", "last_run_version"), get("app", "last_run_version")},
  };
  for (const auto& c : cases) {
    Reply r = set(c.scope, c.key, c.value);
    if (c.error.empty())
      EXPECT_EQ(ok_value(r), json(nullptr)) << c.scope << "/" << c.key;
    else
      EXPECT_EQ(err_text(r), c.error);
    EXPECT_EQ(get(c.scope, c.key), c.stored) << c.scope << "/" << c.key;
  }
  EXPECT_EQ(get("never", "written"), json(nullptr));
}

TEST(AppMeta, RacingWriteOnceWritersHaveOneWinner) {
  testing::TestApp app;
  auto pool = app.app().state<DbPool>();
  // Each round needs a new key, because an entry written in one round could not be won again in
  // the next.
  for (int round = 0; round < 5; ++round) {
    const std::string key = "salt_v1:race" + std::to_string(round);
    std::atomic<int> wins{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> writers;
    // Each writer offers a different value, so a loser cannot pass for a winner by repeating what
    // is stored. The index is captured by copy because the loop goes on changing it.
    for (int w = 0; w < 4; ++w)
      writers.emplace_back([&, w] {
        while (!go) std::this_thread::yield();
        if (app_meta_write_once(*pool, "crypto", key, "value-" + std::to_string(w))) ++wins;
      });
    // Writers spin until this point, so the first cannot finish before the last has been created
    // and the calls really overlap.
    go = true;
    // Joining comes before the count is read and before the locals that the threads hold by
    // reference go away.
    for (auto& t : writers) t.join();
    EXPECT_EQ(wins.load(), 1) << key;
  }
}

}  // namespace
}  // namespace zelk
