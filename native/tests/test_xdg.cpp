// The application's folders after the XDG rules.
#include <map>

#include <gtest/gtest.h>

#include "platform/linux/xdg.h"

using namespace zelk::platform::linux_paths;

TEST(XdgPaths, FromTheEnvironmentOrTheHomeFolder) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string data, config, cache, log;
  };
  // Each folder follows its own variable and falls back separately: with only a relative
  // XDG_DATA_HOME set, all four paths still come from HOME. Logs go into a "logs" folder below the
  // state folder, not the cache.
  const Case cases[] = {
      {{{"HOME", "/home/u"}},
       "/home/u/.local/share/app.zelk.desktop", "/home/u/.config/app.zelk.desktop",
       "/home/u/.cache/app.zelk.desktop", "/home/u/.local/state/app.zelk.desktop/logs"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/k"},
        {"XDG_STATE_HOME", "/s"}},
       "/d/app.zelk.desktop", "/c/app.zelk.desktop", "/k/app.zelk.desktop", "/s/app.zelk.desktop/logs"},
      // Relative XDG values are ignored, as the rules say.
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel/data"}},
       "/home/u/.local/share/app.zelk.desktop", "/home/u/.config/app.zelk.desktop",
       "/home/u/.cache/app.zelk.desktop", "/home/u/.local/state/app.zelk.desktop/logs"},
  };
  for (const auto& c : cases) {
    // Answers from the case's map alone, so variables set on the test machine cannot change the
    // result; a name not in the map counts as unset.
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    auto p = app_paths("app.zelk.desktop", env);
    EXPECT_EQ(p.data_dir, c.data);
    EXPECT_EQ(p.config_dir, c.config);
    EXPECT_EQ(p.cache_dir, c.cache);
    EXPECT_EQ(p.log_dir, c.log);
  }
}

TEST(XdgPaths, WithoutHomeTheUsersEntryIsUsed) {
  auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  auto home = home_dir(none);
  // The fallback folder differs between machines and users, so only its presence is checked here,
  // and the next check builds its expected path from it.
  EXPECT_FALSE(home.empty());
  EXPECT_EQ(app_paths("app.zelk.desktop", none).data_dir, home / ".local/share/app.zelk.desktop");
}
