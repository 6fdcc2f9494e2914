// One plugin's insert (db_execute on the command road, the program's own
// limits) while another plugin keeps the statement pool busy with endless
// statements, against the same insert with nothing else running, run beside
// it: endless reads (which share the database with the insert) and endless
// writes (which hold the one write lock until their turn's share ends and
// they are stopped and undone). The figures show what the other plugin's
// load adds to the insert; with the write turns it stays within the share.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "commands/plugin_sql_gate.h"
#include "tests/support/test_app.h"

using namespace zelk;

namespace {

constexpr const char* kBusy = "com.bench.busy";
constexpr const char* kWriter = "com.bench.writer";
constexpr const char* kEndlessRead =
    "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT count(*) AS n FROM r";
constexpr const char* kEndlessWrite =
    "INSERT INTO t (v) SELECT count(*) FROM (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r)";

double insert_us(testing::TestApp& app) {
  const auto t0 = std::chrono::steady_clock::now();
  auto reply = app.call("db_execute", {{"pluginId", kWriter}, {"sql", "INSERT INTO t (v) VALUES ('w')"}, {"params", json::array()}});
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  if (!reply) std::fprintf(stderr, "insert failed: %s\n", reply.error().c_str());
  return us;
}

// The insert's time while the busy plugin has its statements running (as
// many as its share of the pool lets it), each sample with a fresh load.
std::vector<double> under_load(testing::TestApp& app, const char* cmd, const char* sql, int runs) {
  auto gate = app.app().states().try_get<PluginSqlGate>();
  std::vector<double> us;
  for (int i = 0; i < runs; ++i) {
    std::atomic<int> finished = 0;
    std::vector<std::thread> load;
    for (int k = 0; k < 4; ++k)
      load.emplace_back([&] {
        (void)app.call(cmd, {{"pluginId", kBusy}, {"sql", sql}, {"params", json::array()}});
        ++finished;
      });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (gate && gate->running(kBusy) < 1 && finished < 4 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    us.push_back(insert_us(app));
    for (auto& t : load) t.join();
  }
  std::sort(us.begin(), us.end());
  return us;
}

std::vector<double> alone(testing::TestApp& app, int runs) {
  std::vector<double> us;
  for (int i = 0; i < runs; ++i) us.push_back(insert_us(app));
  std::sort(us.begin(), us.end());
  return us;
}

void row(const char* name, const std::vector<double>& us, double floor_ms) {
  const double p50 = bench::percentile(us, 0.5) / 1000.0, p90 = bench::percentile(us, 0.9) / 1000.0;
  std::printf("%-34s p50 %9.2f ms  p90 %9.2f ms  p50/floor %8.1f\n", name, p50, p90, p50 / floor_ms);
}

}  // namespace

int main() {
  testing::TestApp app;
  for (const char* id : {kBusy, kWriter})
    if (!app.call("db_migrate", {{"pluginId", id}, {"sql", "CREATE TABLE t (v TEXT)"}}))
      return std::fprintf(stderr, "migration failed\n"), 1;
  // The floor runs beside each loaded phase, so both see the same machine.
  const auto floor_before = alone(app, 200);
  const auto reads = under_load(app, "db_query", kEndlessRead, 3);
  const auto writes = under_load(app, "db_execute", kEndlessWrite, 3);
  const auto floor_after = alone(app, 200);
  std::vector<double> floor = floor_before;
  floor.insert(floor.end(), floor_after.begin(), floor_after.end());
  std::sort(floor.begin(), floor.end());
  const double floor_ms = bench::percentile(floor, 0.5) / 1000.0;
  std::printf("another plugin's insert (write share %lld ms)\n",
              static_cast<long long>(PluginSqlGateLimits{}.write_share.count()));
  row("alone (floor)", floor, floor_ms);
  row("beside endless reads", reads, floor_ms);
  row("beside endless writes", writes, floor_ms);
  return 0;
}
