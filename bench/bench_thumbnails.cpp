// Thumbnails against the rest of the program: 40 file_thumbnail calls for
// large pictures (3000 x 3000 PNG, each under a path of its own, so none is
// served from the cache) are put in at once through the bridge, and while
// they render an unrelated command (list_path_grants, a task that reads the
// grant table) is timed through the bridge too, against the same command on
// the idle program. Renders wait in their own queue and run on their own
// workers, so the command should answer about as fast as at idle; the
// figures printed are the command's delay at idle and under the renders,
// their ratio, and how many renders were still in flight.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_common.h"
#include "commands/thumbnails.h"
#include "platform/linux/child_run.h"
#include "tests/support/grants.h"

using namespace zelk;
namespace fs = std::filesystem;

namespace {

constexpr int kRenders = 40;
constexpr int kRuns = 30;

bool make_picture(const fs::path& out) {
  linux_fs::ChildRunOptions o;
  o.out_cap = 1 << 20;
  o.time_limit = std::chrono::minutes(5);
  auto r = linux_fs::run_child("/usr/bin/convert", {"-size", "3000x3000", "plasma:", "-blur", "0x2", out.string()}, o);
  auto* done = std::get_if<linux_fs::ChildOutput>(&r);
  return done && done->success;
}

}  // namespace

int main() {
  zelk::testing::TestApp app;
  zelk::testing::TempDir pictures;
  const fs::path folder = fs::canonical(pictures.path());
  const fs::path original = folder / "large.png";
  if (!make_picture(original)) {
    std::fprintf(stderr, "could not make the 3000 x 3000 picture with ImageMagick's convert\n");
    return 1;
  }
  // Hard links: one picture on disk, 40 canonical paths, 40 cache keys.
  std::vector<fs::path> paths;
  for (int i = 0; i < kRenders; ++i) {
    paths.push_back(folder / ("ảnh-" + std::to_string(i) + ".png"));
    fs::create_hard_link(original, paths.back());
  }
  if (!zelk::testing::grant_path(app, folder)) return 1;

  auto unrelated = [&] { (void)bench::ok_body(bench::bridge_call(app.app(), "list_path_grants", json::object())); };
  const auto idle = bench::time_on_loop(app, kRuns, unrelated);

  std::atomic<int> answered{0};
  std::atomic<std::size_t> empty{0};
  const auto started = std::chrono::steady_clock::now();
  app.on_loop([&] {
    for (const auto& p : paths) {
      Invocation inv;
      inv.command = "file_thumbnail";
      inv.args = {{"path", p.string()}, {"size", 256}};
      inv.responder = Responder([&](Reply r) {
        if (!r || !r->bytes || r->bytes->empty()) ++empty;
        ++answered;
      });
      app.app().invoke(std::move(inv));
    }
  });
  // Timed one at a time while the renders go on; the runs after the last
  // render answered are left out.
  std::vector<double> busy;
  int in_flight_at_last = 0;
  app.on_loop([&] {
    for (int i = 0; i < kRuns && answered.load() < kRenders; ++i) {
      const int before = kRenders - answered.load();
      auto t0 = std::chrono::steady_clock::now();
      unrelated();
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      if (answered.load() < kRenders) {
        busy.push_back(us);
        in_flight_at_last = before;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  while (answered.load() < kRenders) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double all_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  std::sort(busy.begin(), busy.end());

  const double idle50 = bench::percentile(idle, 0.5), busy50 = bench::percentile(busy, 0.5);
  std::printf("list_path_grants through the bridge: idle p50 %.0fus p95 %.0fus; with %d large renders in flight "
              "p50 %.0fus p95 %.0fus max %.0fus (%zu runs, %d renders still in flight at the last): %.2fx idle\n",
              idle50, bench::percentile(idle, 0.95), kRenders, busy50, bench::percentile(busy, 0.95),
              busy.empty() ? 0.0 : busy.back(), busy.size(), in_flight_at_last, idle50 > 0 ? busy50 / idle50 : 0.0);
  std::printf("%d thumbnails of a 3000 x 3000 PNG in %.0f ms (%u render workers; %zu answered without a picture)\n",
              kRenders, all_ms, kThumbPermits, empty.load());
  return busy.empty() ? 1 : 0;
}
