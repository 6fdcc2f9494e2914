// Timing helpers shared by the benchmarks, and the call road they measure.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "framework/bridge.h"
#include "tests/support/test_app.h"

namespace zelk::bench {

// Runs `fn` `runs` times (after one warm-up run) and answers the times in
// microseconds, sorted.
inline std::vector<double> time_runs(int runs, const std::function<void()>& fn) {
  fn();
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  return us;
}

inline double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  auto i = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(i, sorted.size() - 1)];
}

// One call on the road a page's call takes in the program, from the event
// loop to the bridge's answer back on the event loop: App::invoke on the
// loop thread (the command starts in its run mode), the reply encoded to the
// bridge's HTTP answer in the responder, on the thread that answers (as the
// GTK backend encodes it), then handed back to the waiting loop thread. Call
// it on the loop thread (inside TestApp::on_loop).
inline assets::HttpResponse bridge_call(App& app, std::string cmd, json args) {
  auto done = std::make_shared<std::promise<assets::HttpResponse>>();
  auto answer = done->get_future();
  Invocation inv;
  inv.command = std::move(cmd);
  inv.args = std::move(args);
  inv.responder = Responder([done](Reply reply) { done->set_value(bridge::encode_reply(std::move(reply))); });
  app.invoke(std::move(inv));
  return answer.get();
}

// The answer's body, aborting the benchmark when it is not a success.
inline std::string_view ok_body(const assets::HttpResponse& res) {
  std::string_view body(reinterpret_cast<const char*>(res.body.data()), res.body.size());
  if (res.status != 200 || !body.starts_with("{\"ok\":")) {
    std::fprintf(stderr, "command failed: %.*s\n", static_cast<int>(std::min<std::size_t>(body.size(), 400)),
                 body.data());
    std::abort();
  }
  return body;
}

// Times `fn` on the loop thread, as bridge calls run there.
inline std::vector<double> time_on_loop(testing::TestApp& app, int runs, const std::function<void()>& fn) {
  std::vector<double> times;
  app.on_loop([&] { times = time_runs(runs, fn); });
  return times;
}

}  // namespace zelk::bench
