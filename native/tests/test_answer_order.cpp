// The member order of the records the page receives, read from the answer
// text the bridge sends: a record keeps the order of its fields, where a JSON
// map would sort the names. The plugin records, the drop listings, the path
// grants, the vault and the network answers are checked beside the commands'
// other cases.
#include <gtest/gtest.h>

#include "tests/support/test_app.h"

using namespace zelk;
using namespace zelk::testing;

namespace {

using Names = std::vector<std::string>;

struct Step {
  std::string cmd;
  json args;
  Names members;  // of the answer, or of its first element when it is an array; empty: not checked
};

}  // namespace

TEST(AnswerOrder, RecordsKeepTheirFieldOrder) {
  TestApp app;
  const json smtp = {{"host", "h"}, {"port", 587}, {"secure", false}, {"user", "u"}, {"from_name", "n"}, {"from_email", "e"}};
  // In call order: later steps use what earlier ones set up (an unlocked key,
  // an audit row, a stored mail configuration).
  const std::vector<Step> steps = {
      {"e2ee_generate", {{"userId", "u"}}, {"key_check", "key_proof"}},
      {"e2ee_wrap_with_password", {{"password", "p"}}, {"kdf_salt", "wrapped_dek", "key_check", "key_proof"}},
      {"e2ee_create_recovery", json::object(), {"recovery_key", "rk_salt", "wrapped_dek_rk", "key_check", "key_proof"}},
      {"decrypt_payloads", {{"ciphertexts", {"not a ciphertext"}}}, {"ok", "value", "error"}},
      {"applock_status", json::object(),
       {"enabled", "idleMinutes", "lockOnStart", "lockOnHide", "biometric", "biometricAvailable", "retryAfterMs"}},
      {"applock_verify", {{"pin", "1234"}}, {"ok", "retryAfterMs", "attemptsLeft"}},
      {"audit_log_write", {{"pluginId", "com.acme.a"}, {"action", "read"}, {"success", true}}, {}},
      {"audit_log_query", json::object(), {"id", "plugin_id", "action", "resource", "timestamp", "success", "error"}},
      {"vault_gc", {{"keep", json::array()}}, {"removed", "freed"}},
      {"vault_usage", json::object(), {"bytes", "count"}},
      {"db_snapshot_set_dir", {{"dir", nullptr}}, {"path", "custom", "unavailable"}},
      // The listing is a map: its members sorted, as is the folder it names.
      {"db_snapshot_list", json::object(), {"activeDir", "defaultDir", "pendingRestore", "snapshots"}},
      {"save_smtp_config", {{"config", smtp}}, {}},
      {"get_smtp_config", json::object(), {"host", "port", "secure", "user", "from_name", "from_email"}},
      {"reminders_get_config", json::object(), {"enabled", "eventLeadMinutes", "taskTime", "locale"}},
  };
  for (const auto& s : steps) {
    auto answer = ordered_value(app.call_raw(s.cmd, s.args));
    if (s.members.empty()) continue;
    const auto& record = answer.is_array() && !answer.empty() ? answer[0] : answer;
    EXPECT_EQ(member_names(record), s.members) << s.cmd << ": " << answer.dump();
  }
  auto list = ordered_value(app.call_raw("db_snapshot_list"));
  EXPECT_EQ(member_names(list["activeDir"]), (Names{"custom", "path", "unavailable"}));
}
