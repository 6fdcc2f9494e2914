// A mutex that remembers an operation which left its critical section by an
// exception: from then on every operation that takes it fails at once with a
// fixed text, so no later caller works on data a failed one left half changed.
#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.h"

namespace zelk {

class PoisonMutex {
 public:
  explicit PoisonMutex(std::string_view poisoned_text) : poisoned_text_(poisoned_text) {}

  // Runs fn() under the mutex and answers its value, or the poisoned text.
  template <class F>
  auto run(F&& fn) -> Result<std::invoke_result_t<F>> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return fail(poisoned_text_);
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        fn();
        return {};
      } else {
        return fn();
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

#ifdef ZELK_TEST_HOOKS
  void poison_for_test() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
  }
#endif

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::string poisoned_text_;
};

}  // namespace zelk
