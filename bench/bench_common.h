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

// Runs `a` and `b` `runs` times each, interleaved (a then b, then b then a,
// and so on, after one warm-up run of each), and answers both lists of times
// in microseconds, sorted: the two sides of a ratio see the same machine
// load, instead of one phase after the other. `ratios` holds a / b of each
// pair of neighbouring runs, sorted: its median holds when the work changes
// from run to run (a different query each time) and the load drifts.
// `before`, when given, runs untimed before every run of `a` (to make the
// arguments a call moves away); `warmups` runs of each come first.
struct PairedTimes {
  std::vector<double> a, b, ratios;
};
inline PairedTimes time_interleaved(int runs, const std::function<void()>& a, const std::function<void()>& b,
                                    const std::function<void()>& before = {}, int warmups = 1) {
  const auto ready = [&] {
    if (before) before();
  };
  for (int i = 0; i < warmups; ++i) {
    ready();
    a();
    b();
  }
  PairedTimes t;
  t.a.reserve(static_cast<std::size_t>(runs));
  t.b.reserve(static_cast<std::size_t>(runs));
  auto timed = [](const std::function<void()>& fn, std::vector<double>& into) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    into.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  };
  t.ratios.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    ready();
    if (i % 2 == 0) {
      timed(a, t.a);
      timed(b, t.b);
    } else {
      timed(b, t.b);
      timed(a, t.a);
    }
    t.ratios.push_back(t.a.back() / t.b.back());
  }
  std::sort(t.a.begin(), t.a.end());
  std::sort(t.b.begin(), t.b.end());
  std::sort(t.ratios.begin(), t.ratios.end());
  return t;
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

// A bridge call `via` and its baseline `raw`, interleaved on the loop thread.
inline PairedTimes time_pair_on_loop(testing::TestApp& app, int runs, const std::function<void()>& via,
                                     const std::function<void()>& raw, const std::function<void()>& before = {},
                                     int warmups = 1) {
  PairedTimes times;
  app.on_loop([&] { times = time_interleaved(runs, via, raw, before, warmups); });
  return times;
}

}  // namespace zelk::bench
