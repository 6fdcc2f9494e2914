// The app lock: record, file, PIN rule, hashing, verification and commands (see applock.h).
#include "commands/applock.h"
#include "commands/common/module.h"

#include <chrono>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "commands/crypto_cmds.h"
#include "base/log.h"
#include "base/atomic_file.h"
#include "base/crypto.h"
#include "base/encoding.h"

namespace zelk {
namespace {

// Guards the app with a PIN whose Argon2 hash, settings and failure counters live in one JSON
// file. Commands that change the record load it afresh under the AppLockState mutex, change a copy
// and write the whole file back. Checking a PIN first shortens an implausibly long lock-out, then
// refuses while one runs, and only then hashes; wrong PINs beyond the free attempts bring growing
// waits. Verifying, disabling and changing the PIN share one routine, which also keeps failures in
// memory when they cannot be saved.
constexpr std::string_view kLogTarget = "desktop_lib::commands::applock";
constexpr std::size_t kPinMin = 4;
constexpr std::size_t kPinMax = 32;
constexpr std::size_t kPinSaltBytes = 16;
constexpr std::size_t kPinHashBytes = 32;
// Argon2id, version 19, 19456 KiB (19 MiB), 2 passes, 1 lane. hash_pin writes memory, passes and
// lanes into each string, so hashes it made earlier still verify after these change. It spells the
// type and version out as literals, though, which must follow any change here. parse_phc also
// takes these values for whatever a stored string leaves out.
constexpr crypto::Argon2Params kPinParams{crypto::Argon2Type::Id, 0x13, 19456, 2, 1};
// The first lock-out lasts 30 seconds, and doubling stops at the 15 minutes of kMaxLockoutMs.
constexpr std::uint64_t kBaseLockoutMs = 30000;
constexpr std::uint64_t kMaxLockoutMs = 900000;

// Limits on the parameters of a stored hash. The program only writes the
// defaults above; the file is the user's to edit, and a hand-made string
// asking for gigabytes or hours of work must not stall the event loop.
constexpr std::uint32_t kMaxPhcMemoryKib = 262144;  // 256 MiB
constexpr std::uint32_t kMaxPhcIterations = 16;
constexpr std::uint32_t kMaxPhcLanes = 16;
constexpr std::size_t kMinPhcSaltBytes = 8;
// This limit counts base64 characters, so that an overlong salt is refused before decoding; the
// minimum above counts decoded bytes.
constexpr std::size_t kMaxPhcSaltChars = 64;
constexpr std::size_t kMinPhcOutputBytes = 10;
constexpr std::size_t kMaxPhcOutputBytes = 64;

// Empty pieces are kept: "a$$b" gives three pieces and an empty string gives one. parse_phc relies
// on this to count its fields and to see an empty parameter list. The pieces are views into `s`
// and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    std::size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// A PHC decimal: digits only, no sign, no leading zero, within 32 bits.
std::optional<std::uint32_t> phc_decimal(std::string_view v) {
  // Ten digits are enough for the largest 32-bit value, 4294967295, and keep the 64-bit sum below
  // from overflowing. A ten-digit number such as 4294967296 passes here and is refused by the
  // range check after the loop.
  if (v.empty() || v.size() > 10 || (v.size() > 1 && v[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  for (char ch : v) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

struct PhcHash {
  crypto::Argon2Params params;
  crypto::Bytes salt;
  crypto::Bytes output;
};

struct AlgorithmName {
  std::string_view name;
  crypto::Argon2Type type;
};
constexpr AlgorithmName kAlgorithms[] = {
    {"argon2d", crypto::Argon2Type::D},
    {"argon2i", crypto::Argon2Type::I},
    {"argon2id", crypto::Argon2Type::Id},
};

// "$alg[$v=N]$m=..,t=..,p=..$salt$hash". A missing version is 19; missing
// parameters take the defaults; the salt and the output are required.
std::optional<PhcHash> parse_phc(std::string_view s) {
  if (!s.starts_with('$')) return std::nullopt;
  auto fields = split(s.substr(1), '$');
  // Without the leading '$' there are four fields, or five with a version: argon2id, v=19,
  // m=19456,t=2,p=1, salt, hash. `next` is the index of the parameter field, 1 or 2, and the salt
  // and the hash follow it.
  if (fields.size() != 4 && fields.size() != 5) return std::nullopt;
  PhcHash h;
  h.params = kPinParams;
  bool known = false;
  for (const auto& a : kAlgorithms)
    if (fields[0] == a.name) h.params.type = a.type, known = true;
  if (!known) return std::nullopt;
  std::size_t next = 1;
  if (fields.size() == 5) {
    if (!fields[1].starts_with("v=")) return std::nullopt;
    auto v = phc_decimal(fields[1].substr(2));
    if (!v || (*v != 0x13 && *v != 0x10)) return std::nullopt;
    h.params.version = *v;
    next = 2;
  }
  std::set<std::string_view> seen;
  if (!fields[next].empty()) {
    for (auto pair : split(fields[next], ',')) {
      auto eq = pair.find('=');
      if (eq == std::string_view::npos) return std::nullopt;
      auto name = pair.substr(0, eq);
      auto value = phc_decimal(pair.substr(eq + 1));
      // A parameter given twice is refused, since insert() reports a name already seen; otherwise
      // the later value would silently win.
      if (!value || !seen.insert(name).second) return std::nullopt;
      if (name == "m")
        h.params.memory_kib = *value;
      else if (name == "t")
        h.params.iterations = *value;
      else if (name == "p")
        h.params.lanes = *value;
      else
        return std::nullopt;  // keyid/data (a secret key) or unknown names
    }
  }
  const auto& p = h.params;
  // Argon2 needs at least 8 KiB of memory per lane: p=4 requires m=32 or more. The product is
  // taken in 64 bits because the lane count has not been capped yet and could wrap around in 32.
  if (p.iterations < 1 || p.lanes < 1 || p.memory_kib < 8 * static_cast<std::uint64_t>(p.lanes)) return std::nullopt;
  if (p.memory_kib > kMaxPhcMemoryKib || p.iterations > kMaxPhcIterations || p.lanes > kMaxPhcLanes)
    return std::nullopt;
  auto salt_text = fields[next + 1];
  if (salt_text.size() > kMaxPhcSaltChars) return std::nullopt;
  auto salt = encoding::base64_decode(salt_text, encoding::Base64Padding::Forbidden);
  auto output = encoding::base64_decode(fields[next + 2], encoding::Base64Padding::Forbidden);
  if (!salt || !output || salt->size() < kMinPhcSaltBytes) return std::nullopt;
  // verify_pin_hash computes as many bytes as the stored output holds, so these bounds also limit
  // what it allocates and compares.
  if (output->size() < kMinPhcOutputBytes || output->size() > kMaxPhcOutputBytes) return std::nullopt;
  h.salt = std::move(*salt);
  h.output = std::move(*output);
  return h;
}

// Reads an unsigned integer of at most `max` from a JSON value; a negative,
// fractional or too large number is a wrong type.
std::optional<std::uint64_t> json_unsigned(const json& v, std::uint64_t max) {
  // The JSON parser marks 5 as unsigned, -5 as signed and 5.0 as floating point, so this one test
  // refuses the last two.
  if (!v.is_number_unsigned()) return std::nullopt;
  auto n = v.get<std::uint64_t>();
  if (n > max) return std::nullopt;
  return n;
}

// A registered AppLockClock with a function set replaces the system clock, which lets lock-out
// times be driven without waiting.
std::uint64_t now_of(const CommandCall& c) {
  auto clock = c.state<AppLockClock>();
  return clock && clock->now_ms ? clock->now_ms() : wall_clock_ms();
}

Result<std::shared_ptr<AppLockState>> lock_state_of(const CommandCall& c) {
  auto state = c.state<AppLockState>();
  if (!state) return fail(std::string(kAppLockPoisoned));
  return state;
}

}  // namespace

ordered_json to_json(const PinVerifyResult& r) {
  return ordered_json{{"ok", r.ok}, {"retryAfterMs", r.retry_after_ms}, {"attemptsLeft", r.attempts_left}};
}

std::uint64_t wall_clock_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

Result<std::filesystem::path> app_lock_dir(const App& app) { return app.app_data_dir(); }

// Written by hand to fix the order and layout of the keys. The hash goes through json so that it
// is quoted and escaped; an absent one becomes null. A new LockConfig field has to be added here
// and in parse_lock_config, or it is lost at the next save.
std::string lock_config_text(const LockConfig& c) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  return fmt::format(
      "{{\n"
      "  \"enabled\": {},\n"
      "  \"hash\": {},\n"
      "  \"idleMinutes\": {},\n"
      "  \"lockOnStart\": {},\n"
      "  \"lockOnHide\": {},\n"
      "  \"biometric\": {},\n"
      "  \"failed\": {},\n"
      "  \"lockedUntilMs\": {}\n"
      "}}",
      flag(c.enabled), c.hash ? json(*c.hash).dump() : std::string("null"), c.idle_minutes, flag(c.lock_on_start),
      flag(c.lock_on_hide), flag(c.biometric), c.failed, c.locked_until_ms);
}

// Takes a record whole or not at all: a missing key keeps the default of LockConfig, while a wrong
// type, a repeated top-level key or broken JSON gives nothing. Unknown keys are ignored, and
// lock_config_text drops them at the next save.
std::optional<LockConfig> parse_lock_config(std::string_view text) {
  if (!encoding::validate_utf8(text)) return std::nullopt;
  // Keys of the top-level object, to refuse a key given twice (the parser
  // itself would keep the last one silently).
  std::set<std::string> keys;
  bool repeated = false;
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    // Depth 1 is a key of the outermost object; repeats inside nested objects do not count. The
    // callback returns true for every event so that nothing is filtered out of the document.
    if (event == json::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second)
      repeated = true;
    return true;
  };
  json doc = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object() || repeated) return std::nullopt;

  LockConfig c;
  struct Flag {
    const char* key;
    bool LockConfig::*field;
  };
  static constexpr Flag kFlags[] = {{"enabled", &LockConfig::enabled},
                                    {"lockOnStart", &LockConfig::lock_on_start},
                                    {"lockOnHide", &LockConfig::lock_on_hide},
                                    {"biometric", &LockConfig::biometric}};
  for (const auto& f : kFlags) {
    auto it = doc.find(f.key);
    if (it == doc.end()) continue;
    if (!it->is_boolean()) return std::nullopt;
    c.*f.field = it->get<bool>();
  }
  if (auto it = doc.find("hash"); it != doc.end()) {
    if (it->is_string())
      c.hash = it->get<std::string>();
    else if (!it->is_null())
      return std::nullopt;
  }
  struct Counter {
    const char* key;
    std::uint64_t max;
  };
  for (auto [key, max] : {Counter{"idleMinutes", std::numeric_limits<std::uint32_t>::max()},
                          Counter{"failed", std::numeric_limits<std::uint32_t>::max()},
                          Counter{"lockedUntilMs", std::numeric_limits<std::uint64_t>::max()}}) {
    auto it = doc.find(key);
    if (it == doc.end()) continue;
    auto n = json_unsigned(*it, max);
    if (!n) return std::nullopt;
    if (std::string_view(key) == "idleMinutes") c.idle_minutes = static_cast<std::uint32_t>(*n);
    if (std::string_view(key) == "failed") c.failed = static_cast<std::uint32_t>(*n);
    if (std::string_view(key) == "lockedUntilMs") c.locked_until_ms = *n;
  }
  return c;
}

// Never fails: a file that is missing, unreadable or refused by parse_lock_config gives a default
// record, so callers need no error path for loading.
LockConfig load_lock_config(const std::filesystem::path& folder) {
  std::ifstream in(folder / kAppLockFile, std::ios::binary);
  if (!in) return {};
  std::stringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return {};
  LockConfig c = parse_lock_config(buf.str()).value_or(LockConfig{});
  if (!c.hash) c.enabled = false;  // an enabled lock always has a hash
  return c;
}

Status save_lock_config(const std::filesystem::path& folder, const LockConfig& config) {
  return write_file_atomic(folder / kAppLockFile, lock_config_text(config), 0600);
}

// The length is counted in Unicode scalars, not bytes: four two-byte letters are 8 bytes and pass
// as 4. Both limits are inclusive, and the error carries the limit, as in "pin_too_short:4".
// Length is judged before control characters, so a short PIN that contains one is reported as too
// short.
Status validate_pin(std::string_view pin) {
  if (!encoding::validate_utf8(pin)) return fail(std::string("pin_invalid_chars"));
  const std::u32string scalars = encoding::utf8_to_scalars(pin);
  if (scalars.size() < kPinMin) return fail(fmt::format("pin_too_short:{}", kPinMin));
  if (scalars.size() > kPinMax) return fail(fmt::format("pin_too_long:{}", kPinMax));
  for (char32_t ch : scalars)
    if (ch <= 0x1F || (ch >= 0x7F && ch <= 0x9F)) return fail(std::string("pin_invalid_chars"));
  return {};
}

Result<std::string> hash_pin(std::string_view pin) {
  auto salt = crypto::random_bytes(kPinSaltBytes);
  if (!salt) return fail("hash_failed:" + salt.error());
  crypto::Bytes out(kPinHashBytes);
  if (auto ok = crypto::argon2_hash(kPinParams, encoding::as_bytes(pin), *salt, out); !ok)
    return fail("hash_failed:" + ok.error());
  using encoding::Base64Padding;
  // Salt and output are encoded without padding because parse_phc refuses padding: 16 bytes become
  // 22 characters and 32 become 43.
  return fmt::format("$argon2id$v=19$m={},t={},p={}${}${}", kPinParams.memory_kib, kPinParams.iterations,
                     kPinParams.lanes, encoding::base64_encode(*salt, Base64Padding::Forbidden),
                     encoding::base64_encode(out, Base64Padding::Forbidden));
}

// Repeats the hash with the parameters and salt of the stored string, not with today's defaults. A
// string that cannot be parsed and a hash that cannot be computed both answer false, just as a
// wrong PIN does.
bool verify_pin_hash(std::string_view phc, std::string_view pin) {
  auto h = parse_phc(phc);
  if (!h) return false;
  crypto::Bytes computed(h->output.size());
  if (!crypto::argon2_hash(h->params, encoding::as_bytes(pin), h->salt, computed)) return false;
  bool same = crypto::constant_time_equal(computed, h->output);
  crypto::cleanse(computed);
  return same;
}

std::uint64_t lockout_ms(std::uint32_t failed) {
  if (failed < kFreeAttempts) return 0;
  // At kFreeAttempts failures the wait is 30 s, then 60, 120, 240 and 480 s; the next step, 960 s,
  // is cut to 900. Limiting the doublings to 10 keeps the shift in range however high the counter
  // climbs.
  const std::uint32_t doublings = std::min<std::uint32_t>(failed - kFreeAttempts, 10);
  return std::min<std::uint64_t>(kBaseLockoutMs << doublings, kMaxLockoutMs);
}

// Shortens a lock-out that lasts longer than the failure count can justify, and tells whether it
// changed the record. With now at 1000000, an end at 5000000 and an allowance of 30000, the end
// becomes 1030000. The first test also keeps the subtraction below from wrapping.
bool cap_lockout(LockConfig& c, std::uint64_t now) {
  if (c.locked_until_ms <= now) return false;
  const std::uint64_t allowed = lockout_ms(c.failed);
  if (c.locked_until_ms - now <= allowed) return false;
  c.locked_until_ms = allowed == 0 ? 0 : now + allowed;
  return true;
}

PinVerifyResult verify_pin_with_lockout(LockConfig& c, std::string_view pin, std::uint64_t now) {
  // A lock-out set while the clock ran ahead would otherwise last as long as
  // the clock was wrong (a year ahead: a year locked out).
  cap_lockout(c, now);
  // During a lock-out the PIN is not hashed and the attempt is not counted, so even the right PIN
  // is refused and repeated tries do not extend the wait.
  if (now < c.locked_until_ms) return {false, c.locked_until_ms - now, 0};
  if (!c.hash) return {false, 0, 0};
  if (verify_pin_hash(*c.hash, pin)) {
    c.failed = 0;
    c.locked_until_ms = 0;
    return {true, 0, kFreeAttempts};
  }
  // The counter stops at its maximum, as wrapping to 0 would hand back the free attempts. It is
  // not reset when a lock-out ends, so the next wrong PIN after a 30 s wait brings 60 s.
  if (c.failed < std::numeric_limits<std::uint32_t>::max()) ++c.failed;
  if (c.failed < kFreeAttempts) {
    c.locked_until_ms = 0;
    return {false, 0, kFreeAttempts - c.failed};
  }
  const std::uint64_t wait = lockout_ms(c.failed);
  c.locked_until_ms = now + wait;
  return {false, wait, 0};
}

ordered_json lock_status(const LockConfig& config, std::uint64_t now) {
  // Works on a copy: a shortened lock-out shows in the answer, but the caller's record and the
  // file keep the old end.
  LockConfig c = config;
  cap_lockout(c, now);
  return ordered_json{{"enabled", c.enabled},
                      {"idleMinutes", c.idle_minutes},
                      {"lockOnStart", c.lock_on_start},
                      {"lockOnHide", c.lock_on_hide},
                      {"biometric", c.biometric && c.enabled},
                      {"biometricAvailable", false},
                      {"retryAfterMs", c.locked_until_ms > now ? c.locked_until_ms - now : 0}};
}

// --- commands -------------------------------------------------------------------
namespace {

const PinVerifyResult kLockOff{true, 0, kFreeAttempts};

// The settings arguments of enabling and of changing the settings.
struct LockSettings {
  std::uint32_t idle_minutes;
  bool lock_on_start;
  bool lock_on_hide;

  void apply_to(LockConfig& config) const {
    // A larger idle time is lowered to kMaxIdleMinutes rather than refused.
    config.idle_minutes = std::min(idle_minutes, kMaxIdleMinutes);
    config.lock_on_start = lock_on_start;
    config.lock_on_hide = lock_on_hide;
  }
};

Result<LockSettings> settings_args(const CommandCall& c) {
  ZELK_TRY(idle, c.arg<std::uint32_t>("idleMinutes"));
  ZELK_TRY(on_start, c.arg<bool>("lockOnStart"));
  ZELK_TRY(on_hide, c.arg<bool>("lockOnHide"));
  return LockSettings{*idle, *on_start, *on_hide};
}

// Reports what the file holds, without taking the mutex or looking at failures kept in `unsaved`.
Reply applock_status(CommandCall& c) {
  ZELK_TRY(dir, app_lock_dir(c.app));
  return Answer::ordered(lock_status(load_lock_config(*dir), now_of(c)));
}

Reply applock_enable(CommandCall& c) {
  ZELK_TRY(held, secret_arg(c, "pin"));
  ZELK_TRY(settings, settings_args(c));
  ZELK_CHECK(validate_pin(held->get()));
  ZELK_TRY(dir, app_lock_dir(c.app));
  // The hash is computed before the mutex is taken (this body runs on the
  // blocking pool); a concurrent enable that wins makes this one refuse.
  ZELK_TRY(hash, hash_pin(held->get()));
  ZELK_TRY(state, lock_state_of(c));
  // Results are nested here: the outer error comes from with_lock itself, the inner Reply from the
  // command. Both must be passed on, which is why the outer one is unpacked after the lambda.
  auto r = state->get()->with_lock([&]() -> Reply {
    if (load_lock_config(*dir).enabled) return fail(std::string("already_enabled"));
    // Starts from a default record, so failures and a lock-out left in the old file do not carry
    // over to the new PIN.
    LockConfig next;
    next.enabled = true;
    next.hash = std::move(*hash);
    settings->apply_to(next);
    ZELK_CHECK(save_lock_config(*dir, next));
    return Answer::ordered(lock_status(next, now_of(c)));
  });
  if (!r) return fail(r.error());
  return std::move(*r);
}

// Loads the record under the mutex, judges the PIN when the lock is on, and
// saves the record when that changed it; `on_right` may change it further
// after a right PIN. A right PIN whose counter reset cannot be saved (a full
// disk) still opens the lock unless `on_right` changed what must be kept
// (`on_right_must_save`); a wrong one that cannot be saved answers the
// save's error and still counts, in memory, until a save succeeds.
template <class OnRight>
Reply verify_and_save(CommandCall& c, std::string_view pin, bool refuse_when_off, bool on_right_must_save,
                      OnRight on_right) {
  ZELK_TRY(dir, app_lock_dir(c.app));
  ZELK_TRY(state, lock_state_of(c));
  AppLockState& lock = **state;
  auto r = lock.with_lock([&]() -> Reply {
    // `stored` stays untouched so that the comparison below can tell whether a write is needed.
    const LockConfig stored = load_lock_config(*dir);
    if (!stored.enabled) {
      if (refuse_when_off) return fail(std::string("not_enabled"));
      return Answer::ordered(to_json(kLockOff));  // with the lock off any PIN passes; nothing is written
    }
    LockConfig config = stored;
    // Failures kept in memory count only against the hash they were made for; a new PIN has a new
    // random salt and so another hash. Taking the larger of each value means that neither side can
    // lower the other: 2 failures in the file and 4 in memory give 4. The merged record then
    // differs from `stored`, so even a try refused by a lock-out attempts the save again.
    if (const auto& u = lock.unsaved; u && u->hash == config.hash) {
      config.failed = std::max(config.failed, u->failed);
      config.locked_until_ms = std::max(config.locked_until_ms, u->locked_until_ms);
    }
    PinVerifyResult result = verify_pin_with_lockout(config, pin, now_of(c));
    // Runs after the counters were reset and before anything is written; if it fails, the file
    // stays as it was.
    if (result.ok) ZELK_CHECK(on_right(config));
    // Nothing to write, for example after a right PIN with no earlier failures, or a try during a
    // lock-out that is already on disk.
    if (config == stored) {
      if (result.ok) lock.unsaved.reset();
      return Answer::ordered(to_json(result));
    }
    if (auto saved = save_lock_config(*dir, config); !saved) {
      if (result.ok) {
        lock.unsaved.reset();
        // For disabling or changing the PIN, the old record is still in the file and in force, so
        // success must not be reported.
        if (on_right_must_save) return fail(saved.error());
        logging::warn(kLogTarget, "app-lock.json not updated after a right PIN: {}", saved.error());
        return Answer::ordered(to_json(result));
      }
      // The error tells a wrong PIN from a right one, so the failure counts
      // all the same: in memory until a save succeeds.
      lock.unsaved = config;
      return fail(saved.error());
    }
    lock.unsaved.reset();
    return Answer::ordered(to_json(result));
  });
  if (!r) return fail(r.error());
  return std::move(*r);
}

Reply applock_verify(CommandCall& c) {
  ZELK_TRY(held, secret_arg(c, "pin"));
  return verify_and_save(c, held->get(), false, false, [](LockConfig&) { return Status{}; });
}

// With the lock already off this succeeds without writing. Otherwise a right PIN replaces the
// record by the default one, which drops the hash and the settings together.
Reply applock_disable(CommandCall& c) {
  ZELK_TRY(held, secret_arg(c, "pin"));
  return verify_and_save(c, held->get(), false, true, [](LockConfig& config) {
    config = LockConfig{};
    return Status{};
  });
}

Reply applock_change_pin(CommandCall& c) {
  ZELK_TRY(held, secret_arg(c, "current"));
  ZELK_TRY(next, secret_arg(c, "newPin"));
  // Checked before the current PIN is judged, so an unacceptable new PIN costs no attempt.
  ZELK_CHECK(validate_pin(next->get()));
  return verify_and_save(c, held->get(), true, true, [&](LockConfig& config) -> Status {
    // The new PIN is hashed only once the current one has proved right, and inside the mutex,
    // unlike in applock_enable.
    ZELK_TRY(hash, hash_pin(next->get()));
    config.hash = std::move(*hash);
    return {};
  });
}

Reply applock_update_settings(CommandCall& c) {
  ZELK_TRY(settings, settings_args(c));
  ZELK_TRY(biometric, c.arg<bool>("biometric"));
  ZELK_TRY(dir, app_lock_dir(c.app));
  ZELK_TRY(state, lock_state_of(c));
  auto r = state->get()->with_lock([&]() -> Reply {
    // Starts from the stored record so that the hash, the failure count and a running lock-out
    // survive a change of settings.
    LockConfig config = load_lock_config(*dir);
    if (!config.enabled) return fail(std::string("not_enabled"));
    if (*biometric) return fail(std::string("biometric_unavailable"));
    settings->apply_to(config);
    config.biometric = false;
    ZELK_CHECK(save_lock_config(*dir, config));
    return Answer::ordered(lock_status(config, now_of(c)));
  });
  if (!r) return fail(r.error());
  return std::move(*r);
}

Reply applock_reset(CommandCall& c) {
  ZELK_TRY(dir, app_lock_dir(c.app));
  ZELK_TRY(state, lock_state_of(c));
  // The lambda returns a Status, so two checks follow: the first for with_lock itself, the second
  // for the save.
  auto r = state->get()->with_lock([&]() -> Status {
    logging::warn(kLogTarget, "[N-10] Khoá ứng dụng được đặt lại (quên PIN, đã xác minh mật khẩu tài khoản)");
    return save_lock_config(*dir, LockConfig{});
  });
  if (!r) return fail(r.error());
  if (!*r) return fail(r->error());
  return json(nullptr);
}

Reply applock_biometric_unlock(CommandCall& c) {
  // The value goes unused, but a missing or mistyped argument is still answered with an error.
  ZELK_TRY(reason, c.arg<std::string>("reason"));
  ZELK_TRY(dir, app_lock_dir(c.app));
  // This platform has no biometric check: even a hand-edited record that
  // asks for one is answered false, and the reason is shown nowhere.
  return json(false);
}

Reply applock_biometric_available(CommandCall&) { return json(false); }

}  // namespace

// The set-up function registers the single AppLockState that lock_state_of looks up; without it
// the commands that take the mutex fail.
const Module& applock_module() {
  static const Module module{
      "applock",
      {
        {"applock_status", RunMode::Main, &applock_status},
        // Hashing runs before the mutex is taken, on the blocking pool.
        {"applock_enable", RunMode::Blocking, &applock_enable},
        {"applock_verify", RunMode::Task, &applock_verify},
        {"applock_change_pin", RunMode::Main, &applock_change_pin},
        {"applock_update_settings", RunMode::Main, &applock_update_settings},
        {"applock_disable", RunMode::Main, &applock_disable},
        {"applock_reset", RunMode::Main, &applock_reset},
        {"applock_biometric_unlock", RunMode::Task, &applock_biometric_unlock},
        {"applock_biometric_available", RunMode::Main, &applock_biometric_available},
      },
      [](AppBuilder& b, const AppContext&) { b.manage(std::make_shared<AppLockState>()); },
      {}};
  return module;
}

}  // namespace zelk
