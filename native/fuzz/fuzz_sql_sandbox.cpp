// Fuzz target for the keyword guard and the prefix rewrite: neither may
// crash or hang on any input, the tokens must rebuild the input byte for
// byte, and the rewrite may only insert prefixes (and requote single-quoted
// names), never drop or change other text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/sql_sandbox.h"

namespace {

constexpr std::string_view kPrefix = "p_com_fuzz_x__";

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view sql(reinterpret_cast<const char*>(data), size);

  (void)zelk::check_forbidden_sql_keywords(sql);
  std::string stripped = zelk::strip_sql_comments_and_literals(sql);
  check(stripped.size() <= sql.size() + 1);

  std::string rebuilt;
  std::size_t next = 0;
  for (const auto& t : zelk::tokenize_sql(sql)) {
    check(t.begin == next && t.end > t.begin && t.end <= sql.size());
    rebuilt += t.text(sql);
    next = t.end;
  }
  check(rebuilt == sql);

  std::string out = zelk::rewrite_plugin_table_names(sql, "com.fuzz.x");
  check(out.size() >= sql.size());
  if (sql.find('\'') == std::string_view::npos && sql.find(kPrefix) == std::string_view::npos) {
    std::string without;
    for (std::size_t i = 0; i < out.size();) {
      if (out.compare(i, kPrefix.size(), kPrefix) == 0) {
        i += kPrefix.size();
      } else {
        without.push_back(out[i++]);
      }
    }
    check(without == sql);
  }

  for (const auto& statement : zelk::split_sql_statements(out)) (void)zelk::classify_statement_mode(statement);
  (void)zelk::classify_statement_mode(sql);
  return 0;
}
