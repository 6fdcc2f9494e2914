// The app lock: its settings and PIN hash in app-lock.json, the PIN rule,
// Argon2id PIN hashing and verification with failure counting and growing
// lock-outs, and the nine applock_* commands. The web interface owns the lock
// screen and decides when to lock; this side keeps the record and judges PINs.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "base/result.h"
#include "framework/command.h"
#include "base/poison_mutex.h"

namespace zelk {

inline constexpr const char* kAppLockFile = "app-lock.json";
inline constexpr std::string_view kAppLockPoisoned = "lock_poisoned";
inline constexpr std::uint32_t kMaxIdleMinutes = 1440;
inline constexpr std::uint32_t kFreeAttempts = 5;

// The whole persistent state of the lock, in the file's key order.
struct LockConfig {
  bool enabled = false;
  std::optional<std::string> hash;  // PHC string of the PIN's Argon2 hash
  std::uint32_t idle_minutes = 0;
  bool lock_on_start = false;
  bool lock_on_hide = false;
  bool biometric = false;
  std::uint32_t failed = 0;          // failures since the last right PIN, saturating
  std::uint64_t locked_until_ms = 0;  // no verification before this Unix time
  bool operator==(const LockConfig&) const = default;
};

struct PinVerifyResult {
  bool ok = false;
  std::uint64_t retry_after_ms = 0;
  std::uint32_t attempts_left = 0;
  bool operator==(const PinVerifyResult&) const = default;
};
ordered_json to_json(const PinVerifyResult& r);

// Serialises every read-modify-write of app-lock.json. An operation that
// leaves the critical section by an exception poisons it: every later one
// then fails with "lock_poisoned".
class AppLockState {
 public:
  template <class F>
  auto with_lock(F&& fn) {
    return guard_.run(std::forward<F>(fn));
  }

  // The record of the last wrong PIN that could not be saved (a full disk),
  // read and changed only inside with_lock: later verifications start from
  // it, so failures keep counting while the file cannot be written.
  std::optional<LockConfig> unsaved;

#ifdef ZELK_TEST_HOOKS
  void poison_for_test() { guard_.poison_for_test(); }
#endif

 private:
  PoisonMutex guard_{kAppLockPoisoned};
};

// The clock the app-lock commands read, in Unix milliseconds. Registered as
// state only where another clock is wanted (tests); otherwise the wall clock.
struct AppLockClock {
  std::function<std::uint64_t()> now_ms;
};
// Wall-clock Unix milliseconds; a clock before 1970 reads 0.
std::uint64_t wall_clock_ms();

// The application data folder, or the resolver's error.
Result<std::filesystem::path> app_lock_dir(const App& app);

// The record's file text: ten lines, two-space indentation, no final newline.
std::string lock_config_text(const LockConfig& config);
// Parses a file text; nullopt for anything but a valid object of correctly
// typed, non-repeated keys followed only by white space.
std::optional<LockConfig> parse_lock_config(std::string_view text);
// Never fails: a missing, unreadable or malformed file reads as the defaults.
LockConfig load_lock_config(const std::filesystem::path& folder);
Status save_lock_config(const std::filesystem::path& folder, const LockConfig& config);

// 4..32 Unicode scalar values, then no C0/C1 control or DEL.
Status validate_pin(std::string_view pin);
// "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>" with a fresh 16-byte salt.
Result<std::string> hash_pin(std::string_view pin);
// Whether the PIN matches the stored PHC string (argon2d/i/id, version 16 or
// 19, sane parameters); a string that does not parse matches nothing.
bool verify_pin_hash(std::string_view phc, std::string_view pin);

// The lock-out after `failed` failures (0 below five).
std::uint64_t lockout_ms(std::uint32_t failed);
// Cuts a lock-out that ends later than its own rule allows from `now` (a
// clock that ran ahead when it was set and was put back) back to that rule;
// answers whether the record changed.
bool cap_lockout(LockConfig& config, std::uint64_t now);
// Judges the PIN at `now`, updating the counters in `config` (not the file).
PinVerifyResult verify_pin_with_lockout(LockConfig& config, std::string_view pin, std::uint64_t now);

ordered_json lock_status(const LockConfig& config, std::uint64_t now);

}  // namespace zelk
