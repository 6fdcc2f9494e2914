// The framework core: responders, argument readers, state registry, pools.
#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "framework/executors.h"
#include "framework/ipc.h"
#include "framework/state.h"

using namespace zelk;

// Checks the pieces commands are built on: the one-shot reply, typed argument reading, the
// per-type state registry and the two thread pools. The first three are plain calls with exact
// results. The pool tests prove concurrency by making jobs wait for each other, and count finished
// jobs in atomics that are read once the work is known to be over or a deadline has passed.
TEST(Responder, AnswersOnceAndRejectsWhenDropped) {
  std::vector<Reply> got;
  {
    Responder r([&](Reply rep) { got.push_back(std::move(rep)); });
    r.resolve(json(1));
    r.reject("second answer is ignored");
    EXPECT_TRUE(r.answered());
  }
  // Checked after the scope ends, so it also shows that destroying an answered responder adds no
  // second reply.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->value, json(1));

  got.clear();
  { Responder r([&](Reply rep) { got.push_back(std::move(rep)); }); }
  // Here nothing was answered, and the destructor itself delivers the error, so a caller is not
  // left waiting.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].has_value());
}

TEST(ArgReaders, ErrorTexts) {
  struct Case {
    json args;
    std::string expected;
  };
  // An array has no keys, so it gives the same missing-key error as an empty object. A key that is
  // present with null is a type error instead.
  const Case cases[] = {
      {json::object(), "command applock_disable missing required key pin"},
      {json::array(), "command applock_disable missing required key pin"},
      {{{"pin", 5}}, "invalid args `pin` for command `applock_disable`: invalid type: integer `5`, expected a string"},
      {{{"pin", nullptr}}, "invalid args `pin` for command `applock_disable`: invalid type: null, expected a string"},
      {{{"pin", true}}, "invalid args `pin` for command `applock_disable`: invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = read_arg<std::string>(c.args, "applock_disable", "pin");
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_EQ(r.error(), c.expected);
  }
  EXPECT_EQ(*read_arg<std::string>(json{{"pin", "1234"}}, "x", "pin"), "1234");
  EXPECT_FALSE(read_arg<std::uint32_t>(json{{"n", -1}}, "x", "n"));
  // 2^40 does not fit in 32 bits and is refused; a plain cast would have turned it into 0.
  EXPECT_FALSE(read_arg<std::int32_t>(json{{"n", 1LL << 40}}, "x", "n"));
  EXPECT_EQ(*read_arg<std::int64_t>(json{{"n", -7}}, "x", "n"), -7);
  // The result has two layers: the read succeeds, and the optional inside is empty because null
  // counts as absent. A value of the wrong type is still an error.
  auto opt = read_opt_arg<std::string>(json{{"a", nullptr}}, "x", "a");
  ASSERT_TRUE(opt);
  EXPECT_FALSE(opt->has_value());
  EXPECT_FALSE(read_opt_arg<std::string>(json{{"a", 1}}, "x", "a"));
  // One element of the wrong type fails the whole list; the good "a" is not returned alone.
  auto vec = read_arg<std::vector<std::string>>(json{{"p", {"a", 1}}}, "x", "p");
  EXPECT_FALSE(vec);
}

TEST(StateRegistry, KeepsFirstAndOrder) {
  struct A { int v; };
  struct B {};
  StateRegistry r;
  EXPECT_TRUE(r.manage(std::make_shared<A>(A{1})));
  EXPECT_TRUE(r.emplace<B>());
  // The type is the key, so a second A is refused and the first, with 1, stays. The refused one
  // takes no place in the order either.
  EXPECT_FALSE(r.manage(std::make_shared<A>(A{2})));
  EXPECT_EQ(r.try_get<A>()->v, 1);
  ASSERT_EQ(r.order().size(), 2u);
  EXPECT_EQ(r.order()[0], std::type_index(typeid(A)));
  EXPECT_EQ(r.try_get<int>(), nullptr);
}

TEST(Executors, TaskPoolRunsAllAndBlockingPoolGrows) {
  TaskPool tasks(3);
  std::atomic<int> n{0};
  for (int i = 0; i < 100; ++i) tasks.spawn([&] { ++n; });
  // The jobs update n by reference, so the count is final only once the pool is idle.
  tasks.wait_idle();
  EXPECT_EQ(n.load(), 100);

  // Eight jobs that each wait for all eight to start need eight threads at once.
  BlockingPool blocking(16, std::chrono::milliseconds(50));
  std::promise<void> go;
  // A shared future lets all eight jobs wait on the one signal.
  auto all_started = go.get_future().share();
  std::atomic<int> started{0};
  std::vector<std::future<int>> results;
  for (int i = 0; i < 8; ++i) {
    auto p = std::make_shared<std::promise<int>>();
    results.push_back(p->get_future());
    blocking.spawn([&, p, i] {
      // The increment gives each job a different number, so only the eighth sets the promise;
      // setting it twice would throw. With fewer than eight threads the wait below would not end.
      if (++started == 8) go.set_value();
      all_started.wait();
      p->set_value(i);
    });
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(results[i].get(), i);
  EXPECT_EQ(blocking.run([] { return 42; }), 42);
}

// Two jobs spawned together on a pool with one idle worker, each waiting for
// the other to start: the worker takes one and a new thread the other, so
// neither waits for the first to finish.
TEST(Executors, BlockingPoolGrowsPastAnIdleWorker) {
  // The outcome depends on thread timing, so one lucky round would prove little.
  for (int round = 0; round < 10; ++round) {
    BlockingPool blocking(8, std::chrono::seconds(10));
    EXPECT_EQ(blocking.run([] { return 1; }), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // its one worker sleeps now
    std::atomic<int> started{0};
    std::atomic<int> met{0};
    std::promise<void> done_a, done_b;
    // The wait is limited to two seconds, so a pool that runs the jobs one after the other fails
    // instead of hanging. The first job would then give up with started at 1, the second would see
    // 2, and met would end at 1.
    auto job = [&](std::promise<void>& done) {
      ++started;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (started < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      if (started == 2) ++met;
      done.set_value();
    };
    blocking.spawn([&] { job(done_a); });
    blocking.spawn([&] { job(done_b); });
    // Both jobs use locals of this round, so the round must not end before they do.
    done_a.get_future().wait();
    done_b.get_future().wait();
    ASSERT_EQ(met.load(), 2) << "round " << round;
  }
}

// Jobs spawned with gaps around the time an idle worker watches the queue
// before it sleeps (shorter, about equal, longer): none is left waiting for a
// wake-up that never comes, in either pool, from one or several producers.
TEST(Executors, NoJobIsLostAroundAWorkersShortWatch) {
  TaskPool tasks(2);
  BlockingPool blocking(8, std::chrono::milliseconds(20));
  const std::chrono::microseconds gaps[] = {std::chrono::microseconds(0), kSpinBeforePark / 2, kSpinBeforePark,
                                            kSpinBeforePark * 2, std::chrono::milliseconds(2)};
  std::atomic<int> ran{0};
  int spawned = 0;
  auto produce = [&](int producers, auto spawn) {
    std::vector<std::thread> threads;
    for (int t = 0; t < producers; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 60; ++i) {
          // Adding t shifts each producer's place in the table, so producers with the same i sleep
          // for different gaps.
          std::this_thread::sleep_for(gaps[(i + t) % std::size(gaps)]);
          spawn([&] { ++ran; });
        }
      });
    for (auto& th : threads) th.join();
    // Changed only after the joins and only by the main thread, so it needs no atomic. The two
    // pools with 1 and 3 producers make 2 * (1 + 3) * 60 = 480 jobs.
    spawned += producers * 60;
  };
  for (int producers : {1, 3}) {
    produce(producers, [&](Job j) { tasks.spawn(std::move(j)); });
    produce(producers, [&](Job j) { blocking.spawn(std::move(j)); });
  }
  tasks.wait_idle();
  // The idle wait above covers only the task pool. Jobs of the blocking pool are polled for, and
  // the deadline turns a lost job into a failed count instead of an endless wait.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ran.load() < spawned && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ran.load(), spawned);
}
