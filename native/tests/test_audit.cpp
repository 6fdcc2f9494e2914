// The audit log commands with an injected clock: storage, ordering, limits
// and retention.
#include <atomic>

#include <gtest/gtest.h>

#include "commands/audit.h"
#include "tests/support/test_app.h"

namespace zelk {
namespace {

using testing::err_text;
using testing::ok_value;

// Runs the audit log's write, query and clear commands through a TestApp whose clock is the
// fixture's own `now`. SetUp puts that clock in place before any command runs, write_at moves it
// and stores one entry, and actions returns the action names in the order the query gave them, so
// that order, limits and retention can be compared as plain lists. Times are in milliseconds: a
// day is 24 * 60 * 60 * 1000.
constexpr std::int64_t kDay = 86'400'000;

class Audit : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads `now` at each call, so a test changes the time by assigning to it, without
    // registering the clock again.
    app.app().states().manage(std::make_shared<AuditClock>(AuditClock{[this] { return now.load(); }}));
  }
  void write_at(std::int64_t t, const std::string& plugin, const std::string& action) {
    now = t;
    // A failed ASSERT here leaves only write_at; the calling test goes on.
    ASSERT_EQ(ok_value(app.call("audit_log_write", {{"pluginId", plugin}, {"action", action}, {"success", true}})),
              json(nullptr));
  }
  std::vector<std::string> actions(json args = json::object()) {
    std::vector<std::string> out;
    for (const auto& e : ok_value(app.call("audit_log_query", args))) out.push_back(e["action"]);
    return out;
  }
  // Declared before app, so it is destroyed after it: the clock held by app refers to this member.
  std::atomic<std::int64_t> now{100 * kDay};
  testing::TestApp app;
};

TEST_F(Audit, WriteStoresEveryFieldAndRefusesBadIds) {
  now = 1234567;
  ASSERT_EQ(ok_value(app.call("audit_log_write", {{"pluginId", "com.a.b"},
                                                  {"action", "keychain.get"},
                                                  {"resource", "token"},
                                                  {"payloadHash", "abc"},
                                                  {"success", false},
                                                  {"error", "denied"}})),
            json(nullptr));
  ASSERT_EQ(ok_value(app.call("audit_log_write", {{"pluginId", "com.a.b"}, {"action", "x"}, {"success", true},
                                                  {"resource", nullptr}})),
            json(nullptr));
  EXPECT_EQ(err_text(app.call("audit_log_write", {{"pluginId", "bad"}, {"action", "x"}, {"success", true}})),
            "plugin_id không hợp lệ: 'bad' (cần dạng reverse-DNS, ví dụ com.example.plugin)");
  json rows = ok_value(app.call("audit_log_query", {{"pluginId", "com.a.b"}}));
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) EXPECT_FALSE(r.contains("payload_hash"));
  // Both entries were written at the same clock time, so the test finds them by action and not by
  // position.
  json full = rows[0]["action"] == "keychain.get" ? rows[0] : rows[1];
  json bare = rows[0]["action"] == "keychain.get" ? rows[1] : rows[0];
  EXPECT_EQ(full, json({{"id", full["id"]}, {"plugin_id", "com.a.b"}, {"action", "keychain.get"},
                        {"resource", "token"}, {"timestamp", 1234567}, {"success", false}, {"error", "denied"}}));
  EXPECT_EQ(bare["resource"], json(nullptr));
  EXPECT_EQ(bare["error"], json(nullptr));
  EXPECT_EQ(bare["success"], json(true));
}

TEST_F(Audit, QueryOrderAndLimits) {
  for (int i = 0; i < 205; ++i) write_at(10 * kDay + i, i % 2 ? "com.a.odd" : "com.a.even", std::to_string(i));
  auto all = actions();
  // Without a limit 200 rows come back, newest first: of 0 to 204, the oldest five (0 to 4) are
  // left out.
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all.front(), "204");
  EXPECT_EQ(all.back(), "5");
  EXPECT_EQ(actions({{"limit", 0}}).size(), 0u);
  // A negative limit means no limit, whereas 0 means no rows.
  EXPECT_EQ(actions({{"limit", -1}}).size(), 205u);
  // The plugin filter applies before the limit; otherwise the newest three rows would give only
  // 203.
  EXPECT_EQ(actions({{"limit", 3}, {"pluginId", "com.a.odd"}}), (std::vector<std::string>{"203", "201", "199"}));
  EXPECT_EQ(actions({{"pluginId", nullptr}, {"limit", 1}}), std::vector<std::string>{"204"});
  // Unlike a write, a query with a malformed id is no error and just matches nothing.
  EXPECT_TRUE(actions({{"pluginId", "not an id"}}).empty());
  EXPECT_EQ(err_text(app.call("audit_log_query", {{"limit", 1.5}})).rfind("invalid args `limit`", 0), 0u);
}

TEST_F(Audit, ClearKeepsAtLeastSevenDaysWithAStrictCutOff) {
  const std::int64_t t = 100 * kDay;
  write_at(t - 7 * kDay - 1, "com.a.b", "older");
  write_at(t - 7 * kDay, "com.a.b", "at-cut-off");
  write_at(t - 1, "com.a.b", "recent");
  // write_at left the clock at t - 1. From there a seven-day cut-off would fall exactly on "older"
  // and keep it.
  now = t;
  const std::string minimum = "Phải giữ tối thiểu 7 ngày log kiểm toán";
  for (std::int64_t days : {6, 0, -3}) EXPECT_EQ(err_text(app.call("audit_log_clear", {{"days", days}})), minimum);
  EXPECT_EQ(actions().size(), 3u);
  EXPECT_EQ(ok_value(app.call("audit_log_clear", {{"days", 7}})), json(1));
  EXPECT_EQ(actions(), (std::vector<std::string>{"recent", "at-cut-off"}));
  // This many days does not fit in 64 bits once turned into milliseconds; the clear must remove
  // nothing rather than wrap round to a wrong cut-off.
  EXPECT_EQ(ok_value(app.call("audit_log_clear", {{"days", std::numeric_limits<std::int64_t>::max()}})), json(0));
  EXPECT_EQ(ok_value(app.call("audit_log_clear", {{"days", 7}})), json(0));
}

}  // namespace
}  // namespace zelk
