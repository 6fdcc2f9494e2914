// The permission set: what passes, what is refused with the ACL text, and the
// glob matcher behind window labels and opener URLs.
#include <gtest/gtest.h>

#include "config/permissions.h"
#include "framework/plugins/plugins.h"

using namespace zelk;
using namespace zelk::config;
using namespace zelk::acl;

TEST(Permissions, GrantedCommandsPassOnlyFromOurMainWindow) {
  const auto& set = permission_set();
  // The size is pinned, so granting or withdrawing a command has to be matched by a deliberate
  // change here.
  EXPECT_EQ(set.granted.size(), 150u);
  struct Case {
    std::string_view cmd;
    std::string_view window;
    bool local;
    bool allowed;
  };
  // The refused set_theme rows each change one thing from the accepted row: the window, the local
  // flag, a trailing space or a capital letter. They show that command names are compared exactly
  // and that the right command is not enough by itself.
  const Case cases[] = {
      {"plugin:window|set_theme", "main", true, true},
      {"plugin:dialog|open", "main", true, true},
      {"plugin:fs|write_file", "main", true, true},
      {"plugin:updater|download_and_install", "main", true, true},
      {"db_query", "main", true, true},  // own commands are not in the set
      {"plugin:window|close", "main", true, false},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:sql|load", "main", true, false},
      {"plugin:opener|open_path", "main", true, false},
      {"plugin:window|set_theme", "other", true, false},
      {"plugin:window|set_theme", "", true, false},
      {"plugin:window|set_theme", "main", false, false},  // a remote page
      {"plugin:window|set_theme ", "main", true, false},
      {"plugin:Window|set_theme", "main", true, false},
  };
  for (const auto& c : cases) {
    auto r = check_permission(set, c.cmd, c.window, c.local);
    EXPECT_EQ(r.has_value(), c.allowed) << c.cmd << " from " << c.window;
    if (!r) {
      // The refusal repeats the command as it was given, so the trailing space in one row appears
      // in the text too.
      EXPECT_EQ(r.error(), "Command " + std::string(c.cmd) + " not allowed by ACL");
    }
  }
}

TEST(Permissions, GlobAndOpenerScope) {
  struct Case {
    std::string_view pattern, text;
    bool match;
  };
  // In "aXbYc" the first star takes X and the second takes Y; "aXbY" has nothing left for the
  // final c. A star may also stand for no characters, as with the empty text.
  const Case cases[] = {
      {"main", "main", true},          {"main", "mainx", false},        {"*", "", true},
      {"https://*", "https://a.b/c", true}, {"https://*", "http://a", false}, {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},        {"**", "x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;

  std::vector<std::string> urls;
  // at() throws when the opener scope is absent. An empty list would let the refused rows below
  // pass without testing anything.
  for (const auto& e : permission_set().plugin_scopes.at("opener")) urls.push_back(e.pattern);
  struct Url {
    std::string_view url;
    bool allowed;
  };
  // The last two addresses use an accepted scheme and are still refused, for the newline and the
  // space inside them.
  const Url url_cases[] = {
      {"https://example.com/x?y=1", true}, {"http://example.com", true}, {"mailto:a@b.c", true},
      {"tel:+84123", true},                {"file:///etc/passwd", false}, {"zelk://clip?d=1", false},
      {"javascript:alert(1)", false},      {"ms-settings:notifications", false},
      {"https://a.com/\nx", false},        {"https://a.com/ x", false},
  };
  for (const auto& c : url_cases) EXPECT_EQ(plugins::opener_allows(urls, c.url), c.allowed) << c.url;
}
