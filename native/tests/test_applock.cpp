// The app lock: the PIN rule, PHC strings made by the argon2 command-line tool
// (accepted or refused), the lock-out schedule with an injected clock, the
// app-lock.json format, and the nine commands through the dispatcher.
#include <fstream>
#include <limits>
#include <sstream>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commands/applock.h"
#include "tests/support/files.h"
#include "tests/support/test_app.h"

namespace zelk {
// Readable failure messages.
void PrintTo(const LockConfig& c, std::ostream* os) { *os << lock_config_text(c); }
// GoogleTest finds these printers by argument-dependent lookup, so they have to stay in the
// namespace of the types they print.
void PrintTo(const PinVerifyResult& r, std::ostream* os) { *os << to_json(r).dump(); }
}  // namespace zelk

using namespace zelk;
using zelk::testing::err_text;
using zelk::testing::ok_value;
using zelk::testing::TempDir;
using zelk::testing::TestApp;

namespace {

using zelk::testing::write_file;
using zelk::testing::read_file;

// argon2 saltsaltsalt -id -t 1 -k 1024 -p 1 -l 10, PIN 1234: cheap to verify.
const std::string kCheapHash = "$argon2id$v=19$m=1024,t=1,p=1$c2FsdHNhbHRzYWx0$04xFTWmNUPPWIA";

}  // namespace

// Length is counted in code points, from 4 to 32, and not in bytes: twenty two-byte characters
// make 40 bytes and still pass. Control characters are refused, including DEL and the two-byte
// U+0085, while spaces and the no-break space are accepted.
TEST(AppLockPin, Rule) {
  struct Case {
    std::string pin;
    std::string error;  // empty: accepted
  };
  // Some literals are split, as in "12\x7f" "3", because a hex escape takes in every hex digit
  // after it and would swallow the 3.
  const Case cases[] = {
      {"123", "pin_too_short:4"},
      {"1234", ""},
      {std::string(32, '9'), ""},
      {std::string(33, '9'), "pin_too_long:32"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", ""},  // 4 characters in 8 bytes
      {[] { std::string s; for (int i = 0; i < 20; ++i) s += "\xc3\xa9"; return s; }(), ""},
      {"12\t3", "pin_invalid_chars"},
      {"1\t3", "pin_too_short:4"},  // length first
      {"12\x7f" "3", "pin_invalid_chars"},
      {"12\xc2\x85" "3", "pin_invalid_chars"},
      {"12\xc2\xa0" "3", ""},  // no-break space
      {"a b!", ""},
      {"\xf0\x9f\x94\x91\xf0\x9f\x94\x91\xf0\x9f\x94\x91\xf0\x9f\x94\x91", ""},  // outside the BMP
      {"", "pin_too_short:4"},
  };
  for (const auto& c : cases) {
    // The error text streamed after the first expectation is evaluated only if that expectation
    // fails, so it is not read from an accepted result.
    auto r = validate_pin(c.pin);
    if (c.error.empty())
      EXPECT_TRUE(r) << c.pin << ": " << r.error();
    else
      EXPECT_EQ(r.error(), c.error) << c.pin;
  }
}

// Hashing one PIN twice must give two different strings, since each hash gets its own salt, and
// both must verify from the string alone.
TEST(AppLockPin, HashesAreSaltedAndVerify) {
  auto a = *hash_pin("1234");
  auto b = *hash_pin("1234");
  EXPECT_NE(a, b);
  for (const auto& h : {a, b}) {
    EXPECT_TRUE(h.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << h;
    // The parts are the 31-character parameter prefix, a 16-byte salt as 22 unpadded base64
    // characters, one separator, and a 32-byte output as 43 characters.
    EXPECT_EQ(h.size(), 31u + 22 + 1 + 43);
    EXPECT_TRUE(verify_pin_hash(h, "1234"));
    EXPECT_FALSE(verify_pin_hash(h, "1235"));
  }
}

// Verification takes the variant, version and costs from the string itself, so hashes made with
// other settings than those of hash_pin still match.
TEST(AppLockPin, PhcStringsFromTheArgon2Tool) {
  const std::string salt = "c2FsdHNhbHRzYWx0";
  struct Case {
    std::string phc;
    std::string pin;
    bool matches;
  };
  // Many refused rows keep the output of kCheapHash and the right PIN and alter one field. If the
  // altered field were ignored, the hash would match and the row would fail, so each shows that
  // its field is really checked.
  const Case cases[] = {
      {"$argon2i$v=16$m=4096,t=3,p=2$" + salt + "$DfeWbMdrnsoJilPo4+YTy4+swOgJnhjb9HuQSqMvd2Y", "1234", true},
      {"$argon2id$v=19$m=19456,t=2,p=1$" + salt + "$usnnQ9i5E53DU3ARpEoceiWg43m2ilFzFYH9rqQQteg", "1234", true},
      {"$argon2i$v=19$m=2048,t=2,p=1$" + salt + "$HzX0rBmPinvdvnHlb9BYiHr4XI5yKHhZzEdXZHLwgvM", "1234", true},
      {"$argon2d$v=19$m=1024,t=1,p=1$" + salt + "$Mo3a19efz35x6uHHoSuv2w", "1234", true},
      {kCheapHash, "1234", true},  // 10-byte output, the shortest allowed
      {"$argon2id$v=19$m=1024,t=1,p=1$" + salt +
           "$B8f9/wSQFORD/RXUXpu+J/WdzaqC8q4asPv5+Gl2zJLj0xpKVKLyioBYNgLXc7NXCNB+k3Qzofy2uxMFS9u/Zg",
       "1234", true},  // 64-byte output
      {"$argon2id$v=19$m=19456,t=2,p=1$b3RyYXNhbHNhbA$1uisjo59NkWHKAZUdo3yKH680hUlvSH1+/AiRh4PGak",
       "\xc3\xb1" "and\xc3\xba \xf0\x9f\x94\x91", true},
      // A missing version is 19: a version-19 string still verifies, a version-16 one no longer does.
      {"$argon2id$m=19456,t=2,p=1$" + salt + "$usnnQ9i5E53DU3ARpEoceiWg43m2ilFzFYH9rqQQteg", "1234", true},
      {"$argon2i$m=4096,t=3,p=2$" + salt + "$DfeWbMdrnsoJilPo4+YTy4+swOgJnhjb9HuQSqMvd2Y", "1234", false},
      {"$argon2id$v=19$m=19456,t=2,p=1$" + salt + "$usnnQ9i5E53DU3ARpEoceiWg43m2ilFzFYH9rqQQteg", "1235", false},
      {"$argon2id$v=19$m=1024,t=1,p=1$" + salt + "$kE+sNyS0EhU", "1234", false},  // 8-byte output
      {"$argon2id$v=18$m=1024,t=1,p=1$" + salt + "$04xFTWmNUPPWIA", "1234", false},
      {"$argon2x$v=19$m=1024,t=1,p=1$" + salt + "$04xFTWmNUPPWIA", "1234", false},
      {"$argon2id$v=19$m=1024,t=1,p=1$" + salt, "1234", false},  // no output
      {"$argon2id$v=19$m=1024,m=1024,t=1,p=1$" + salt + "$04xFTWmNUPPWIA", "1234", false},
      {"$argon2id$v=19$m=01024,t=1,p=1$" + salt + "$04xFTWmNUPPWIA", "1234", false},
      {"$argon2id$v=19$m=1024,t=1,p=1,keyid=AAAA$" + salt + "$04xFTWmNUPPWIA", "1234", false},
      {"$argon2id$v=19$m=1024,t=0,p=1$" + salt + "$04xFTWmNUPPWIA", "1234", false},
      {"$argon2id$v=19$m=4,t=1,p=1$" + salt + "$04xFTWmNUPPWIA", "1234", false},
      // Absurd costs from a hand-edited file are refused without being computed.
      {"$argon2id$v=19$m=4294967295,t=1,p=1$" + salt + "$04xFTWmNUPPWIA", "1234", false},
      {"$argon2id$v=19$m=1024,t=4294967295,p=1$" + salt + "$04xFTWmNUPPWIA", "1234", false},
      {"$argon2id$v=19$m=1024,t=1,p=1$c2FsdA$04xFTWmNUPPWIA", "1234", false},  // 4-byte salt
      {"$argon2id$v=19$m=1024,t=1,p=1$" + salt + "$04xFTWmNUPPWIA==", "1234", false},
      {"abc", "1234", false},
      {"", "1234", false},
  };
  // A malformed string and a wrong PIN give the same plain false. There is no separate error to
  // tell them apart.
  for (const auto& c : cases) EXPECT_EQ(verify_pin_hash(c.phc, c.pin), c.matches) << c.phc;
}

// The wait starts at 30 seconds on the fifth failure and doubles with each one after it: the ninth
// gives 30000 * 16 = 480000. The tenth would give 960000 and is held at 900000. The largest count
// is in the table because a doubling that overflowed could give a short wait or none.
TEST(AppLockLockout, ScheduleAndSaturation) {
  const std::pair<std::uint32_t, std::uint64_t> schedule[] = {
      {0, 0},      {4, 0},      {5, 30000},  {6, 60000},  {7, 120000}, {8, 240000},
      {9, 480000}, {10, 900000}, {11, 900000}, {40, 900000}, {std::numeric_limits<std::uint32_t>::max(), 900000},
  };
  for (auto [failed, wait] : schedule) EXPECT_EQ(lockout_ms(failed), wait) << failed;

  // Starting one below the top lets the first wrong PIN reach the maximum and the second try to
  // pass it. Wrapping to 0 there would wipe out the lock-out.
  LockConfig c{.enabled = true, .hash = kCheapHash, .failed = std::numeric_limits<std::uint32_t>::max() - 1};
  EXPECT_EQ(verify_pin_with_lockout(c, "0000", 1000), (PinVerifyResult{false, 900000, 0}));
  EXPECT_EQ(c.failed, std::numeric_limits<std::uint32_t>::max());
  // The first attempt at 1000 locks until 901000, and this one comes at exactly that moment. The
  // end of a lock-out is exclusive, so the PIN is judged again.
  EXPECT_EQ(verify_pin_with_lockout(c, "0000", 1000 + 900000), (PinVerifyResult{false, 900000, 0}));
  EXPECT_EQ(c.failed, std::numeric_limits<std::uint32_t>::max()) << "the counter stays at its top";
}

// One record is carried through all the steps, so each row starts from the state the row before
// left. The result fields are success, milliseconds to wait, and attempts left before a lock-out.
TEST(AppLockLockout, AttemptsWithAClock) {
  LockConfig c{.enabled = true, .hash = kCheapHash};
  struct Step {
    std::uint64_t now;
    std::string pin;
    PinVerifyResult result;
    std::uint32_t failed_after;
  };
  const std::uint64_t t0 = 1'700'000'000'000;
  // The fifth failure locks until t0 + 30000. At t0 + 10000 the answer is the remaining 20000. The
  // sixth failure, at t0 + 30000, sets 60000 more, so the right PIN is accepted at t0 + 90000 and
  // clears the count. The next wrong one then starts again with 4 left.
  const Step steps[] = {
      {t0, "0000", {false, 0, 4}, 1},
      {t0, "0000", {false, 0, 3}, 2},
      {t0, "0000", {false, 0, 2}, 3},
      {t0, "0000", {false, 0, 1}, 4},
      {t0, "0000", {false, 30000, 0}, 5},
      {t0 + 10000, "1234", {false, 20000, 0}, 5},  // locked out: not even a right PIN is looked at
      {t0 + 10000, "0000", {false, 20000, 0}, 5},  // and a wrong one is not counted
      {t0 + 30000, "0000", {false, 60000, 0}, 6},
      {t0 + 90000, "1234", {true, 0, 5}, 0},
      {t0 + 90000, "0000", {false, 0, 4}, 1},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(verify_pin_with_lockout(c, s.pin, s.now), s.result) << s.now - t0 << " " << s.pin;
    EXPECT_EQ(c.failed, s.failed_after);
  }
  // The success cleared the deadline as well as the count, and a single failure since then sets no
  // new one.
  EXPECT_EQ(c.locked_until_ms, 0u);
  // A clock that reads 0 (before 1970) keeps a lock-out in force, for as
  // long as its rule gives from that reading (no longer: see the cap).
  c.failed = 5;
  // This deadline is 30 seconds after the last step, which is hugely far from a clock reading of
  // 0. The first call cuts it to 0 + 30000 and keeps that in the record, so the call at 10000
  // finds 20000 left.
  c.locked_until_ms = t0 + 90000 + 30000;
  EXPECT_EQ(verify_pin_with_lockout(c, "1234", 0), (PinVerifyResult{false, 30000, 0}));
  EXPECT_EQ(verify_pin_with_lockout(c, "1234", 10000), (PinVerifyResult{false, 20000, 0}));
  c.failed = 0;
  c.locked_until_ms = 0;
  // Without a hash nothing is judged or changed.
  LockConfig bare;
  // The attempts-left field is 0 here, unlike the 5 of a success, and the result is not a success
  // either.
  EXPECT_EQ(verify_pin_with_lockout(bare, "1234", t0), (PinVerifyResult{false, 0, 0}));
  EXPECT_EQ(bare, LockConfig{});
}

// A lock-out is never longer than its own rule allows from now: one set
// while the clock ran ahead, or a hand-edited one, is cut back (the record
// changes, so the caller saves it); one within its rule stays.
TEST(AppLockLockout, CappedRelativeToNow) {
  // The ull suffix makes the whole product 64-bit. A year is 31,536,000,000 ms, which would
  // overflow a 32-bit int.
  const std::uint64_t now = 1'700'000'000'000, year = 365ull * 24 * 3600 * 1000;
  struct Case {
    std::uint32_t failed;
    std::uint64_t locked_until;
    std::uint64_t capped_to;
    bool changed;
  };
  // The limit for each row is now plus lockout_ms(failed). With two failures that wait is 0, and
  // the deadline is cleared to 0 rather than set to now. A deadline already in the past is left as
  // it stands, even though nine failures would allow 480000 ms.
  const Case cases[] = {
      {5, now + year + 30000, now + 30000, true},   // set a year ahead
      {10, now + year, now + 900000, true},          // at the top of the schedule
      {5, now + 20000, now + 20000, false},          // a running lock-out within its rule
      {7, now + 120000, now + 120000, false},        // exactly its rule
      {2, now + 60000, 0, true},                     // no lock-out is due below five failures
      {9, now - 5, now - 5, false},                  // over already
  };
  for (const auto& c : cases) {
    LockConfig config{.enabled = true, .hash = kCheapHash, .failed = c.failed, .locked_until_ms = c.locked_until};
    // The return value tells the caller whether the record needs saving, so it has to be false
    // whenever the deadline is kept.
    EXPECT_EQ(cap_lockout(config, now), c.changed) << c.failed << " " << c.locked_until - now;
    EXPECT_EQ(config.locked_until_ms, c.capped_to) << c.failed;
  }
  // Verification caps first: after the cut, the right PIN waits only the rule's time.
  LockConfig ahead{.enabled = true, .hash = kCheapHash, .failed = 5, .locked_until_ms = now + year};
  EXPECT_EQ(verify_pin_with_lockout(ahead, "1234", now), (PinVerifyResult{false, 30000, 0}));
  // The shortened deadline was stored by the call before, so waiting the 30 seconds is enough and
  // the year is forgotten.
  EXPECT_EQ(verify_pin_with_lockout(ahead, "1234", now + 30000), (PinVerifyResult{true, 0, 5}));
  // Asking for the status applies the same limit: six failures allow 60000 ms, whatever the stored
  // deadline says.
  LockConfig status_only{.enabled = true, .hash = kCheapHash, .failed = 6, .locked_until_ms = now + year};
  EXPECT_EQ(lock_status(status_only, now)["retryAfterMs"], 60000);
}

// The text is compared byte for byte, so key order, the two-space indent and the missing final
// newline are all part of the format.
TEST(AppLockFile, GoldenTextAndRoundTrip) {
  // The hash is not a usable PHC string. Saving and loading carry it through unchanged, as judging
  // it is left to verification.
  LockConfig c{.enabled = true, .hash = "$argon2id$v=19$m=19456,t=2,p=1$abc$def", .idle_minutes = 15,
               .lock_on_start = true, .failed = 3, .locked_until_ms = 1700000000123};
  const std::string golden =
      "{\n"
      "  \"enabled\": true,\n"
      "  \"hash\": \"$argon2id$v=19$m=19456,t=2,p=1$abc$def\",\n"
      "  \"idleMinutes\": 15,\n"
      "  \"lockOnStart\": true,\n"
      "  \"lockOnHide\": false,\n"
      "  \"biometric\": false,\n"
      "  \"failed\": 3,\n"
      "  \"lockedUntilMs\": 1700000000123\n"
      "}";
  TempDir dir;
  ASSERT_TRUE(save_lock_config(dir.path(), c));
  EXPECT_EQ(read_file(dir / "app-lock.json"), golden);
  // The listing shows that a successful save leaves no temporary file beside the real one.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename(), "app-lock.json");
  EXPECT_EQ(load_lock_config(dir.path()), c);
  // The second save goes over an existing file and must replace it whole. An absent hash is
  // written as null, not left out.
  ASSERT_TRUE(save_lock_config(dir.path(), LockConfig{}));
  EXPECT_EQ(read_file(dir / "app-lock.json"),
            "{\n  \"enabled\": false,\n  \"hash\": null,\n  \"idleMinutes\": 0,\n  \"lockOnStart\": false,\n"
            "  \"lockOnHide\": false,\n  \"biometric\": false,\n  \"failed\": 0,\n  \"lockedUntilMs\": 0\n}");
}

// One bad field discards the whole record, not only that field, so a file is read completely or as
// the defaults. Missing keys are different: they take their default values and the rest is kept.
TEST(AppLockFile, WhatMalformedFilesReadAs) {
  const LockConfig defaults;
  const LockConfig enabled_only{.enabled = true, .hash = kCheapHash};
  const std::string h = "\"hash\": \"" + kCheapHash + "\"";
  struct Case {
    std::optional<std::string> text;  // nullopt: no file
    LockConfig expected;
  };
  // The numeric rows sit just outside the field types: 4294967296 is one more than 32 bits hold,
  // and 18446744073709551616 one more than 64 bits. A repeated key is refused at the top level,
  // but inside an ignored value it does no harm.
  const Case cases[] = {
      {std::nullopt, defaults},
      {"{}", defaults},
      {"{\"enabled\": true, " + h + "}", enabled_only},
      {"  {" + h + ", \"enabled\": true}\r\n\t ", enabled_only},  // any order, white space around
      {"{\"enabled\": true, \"hash\": null}", defaults},          // no hash: never enabled
      {"{\"enabled\": true}", defaults},
      {"{\"enabled\": true, " + h + ", \"failed\": -1}", defaults},
      {"{\"enabled\": true, " + h + ", \"idleMinutes\": \"5\"}", defaults},
      {"{\"enabled\": true, " + h + ", \"idleMinutes\": 5.0}", defaults},
      {"{\"enabled\": true, " + h + ", \"idleMinutes\": 4294967296}", defaults},
      {"{\"enabled\": true, " + h + ", \"lockedUntilMs\": 18446744073709551616}", defaults},
      {"{\"enabled\": true, " + h + ", \"enabled\": true}", defaults},  // a key twice
      {"{\"enabled\": true, " + h + "} x", defaults},
      {"{\"enabled\": true, " + h + "}{}", defaults},
      {"{\"enabled\": 1, " + h + "}", defaults},
      {"{\"Enabled\": true, " + h + "}", LockConfig{.hash = kCheapHash}},  // keys match exactly; others are ignored
      {"{\"enabled\": true, " + h + ", \"extra\": {\"enabled\": false, \"enabled\": 3}}", enabled_only},
      {"[]", defaults},
      {"", defaults},
      {"{\"enabled\": true, \"hash\": \"\xff\"}", defaults},
  };
  for (const auto& c : cases) {
    // Each case has its own directory, so the row without text really finds no file and not the
    // one of an earlier row.
    TempDir dir;
    if (c.text) write_file(dir / "app-lock.json", *c.text);
    EXPECT_EQ(load_lock_config(dir.path()), c.expected) << c.text.value_or("<no file>");
  }
}

class AppLockCommands : public ::testing::Test {
 protected:
  // The commands read the time through this lambda, so a test moves the clock by adding to now and
  // never has to sleep.
  AppLockCommands() {
    app.app().states().manage(std::make_shared<AppLockClock>(AppLockClock{[this] { return now.load(); }}));
  }
  TestApp app;
  std::atomic<std::uint64_t> now{1'700'000'000'000};

  std::filesystem::path file() const { return app.data_dir() / "app-lock.json"; }
  // The idle time is passed as json and not as a number, so that callers can send values of the
  // wrong type or range through the real argument parsing.
  Reply enable(const std::string& pin, json idle = 5, bool on_start = false) {
    return app.call("applock_enable", {{"pin", pin}, {"idleMinutes", idle}, {"lockOnStart", on_start}, {"lockOnHide", false}});
  }
  Reply verify(const std::string& pin) { return app.call("applock_verify", {{"pin", pin}}); }
  Reply settings(json idle, bool biometric) {
    return app.call("applock_update_settings",
                    {{"idleMinutes", idle}, {"lockOnStart", true}, {"lockOnHide", true}, {"biometric", biometric}});
  }
  // Expected replies go through the same to_json as the printer above, so the tests compare values
  // without repeating the field names.
  static json result(bool ok, std::uint64_t retry, std::uint32_t left) {
    return to_json(PinVerifyResult{ok, retry, left});
  }
  // The whole object is compared, so a status reply that also carried the hash or the failure
  // count would fail the test.
  static json status(bool enabled, std::uint32_t idle, bool on_start, bool on_hide, bool biometric, std::uint64_t retry) {
    return {{"enabled", enabled}, {"idleMinutes", idle},   {"lockOnStart", on_start},       {"lockOnHide", on_hide},
            {"biometric", biometric}, {"biometricAvailable", false}, {"retryAfterMs", retry}};
  }
};

// With no lock set, any PIN verifies and disabling succeeds, while commands that need an existing
// lock answer not_enabled.
TEST_F(AppLockCommands, OffUntilEnabled) {
  EXPECT_EQ(ok_value(app.call("applock_status")), status(false, 0, false, false, false, 0));
  EXPECT_EQ(ok_value(verify("anything")), result(true, 0, 5));
  EXPECT_EQ(ok_value(app.call("applock_disable", {{"pin", "x"}})), result(true, 0, 5));
  EXPECT_EQ(err_text(app.call("applock_change_pin", {{"current", "1234"}, {"newPin", "5678"}})), "not_enabled");
  // The new PIN is checked before the state of the lock, so a short one is reported even though
  // nothing is enabled.
  EXPECT_EQ(err_text(app.call("applock_change_pin", {{"current", "1234"}, {"newPin", "12"}})), "pin_too_short:4");
  EXPECT_EQ(err_text(settings(5, true)), "not_enabled");
  EXPECT_EQ(err_text(enable("12")), "pin_too_short:4");
  EXPECT_FALSE(std::filesystem::exists(file())) << "nothing above writes the file";

  // The 5000 idle minutes are cut to 1440, one day, and not refused. The reply shows the value
  // that was kept.
  EXPECT_EQ(ok_value(enable("1234", 5000, true)), status(true, 1440, true, false, false, 0));
  const std::string written = read_file(file());
  EXPECT_NE(written.find("\"hash\": \"$argon2id$v=19$m=19456,t=2,p=1$"), std::string::npos) << written;
  // Enabling twice is refused and leaves the file as it was. Otherwise a second enable would
  // replace the PIN without asking for the current one.
  EXPECT_EQ(err_text(enable("5678")), "already_enabled");
  EXPECT_EQ(read_file(file()), written);

  EXPECT_EQ(err_text(settings(5, true)), "biometric_unavailable");
  // 4294967295 is the largest value the argument type holds, so it is parsed and then cut to 1440.
  // One more, in the loop below, fails already as an argument.
  EXPECT_EQ(ok_value(settings(4294967295u, false)), status(true, 1440, true, true, false, 0));
  for (const json& bad : {json(-1), json(1.5), json(4294967296ull), json("5")})
    EXPECT_NE(err_text(settings(bad, false)).find("invalid args `idleMinutes` for command `applock_update_settings`"),
              std::string::npos)
        << bad;
  EXPECT_EQ(err_text(app.call("applock_verify", json::object())), "command applock_verify missing required key pin");
}

// Verify, disable and change-PIN share one failure count and one deadline, so switching commands
// gives no extra attempts.
TEST_F(AppLockCommands, LockoutAcrossCommands) {
  ASSERT_TRUE(enable("1234"));
  for (std::uint32_t left : {4u, 3u, 2u, 1u}) EXPECT_EQ(ok_value(verify("0000")), result(false, 0, left));
  EXPECT_EQ(ok_value(verify("0000")), result(false, 30000, 0));
  now += 10000;
  // Of the 30000 ms set by the fifth failure, 10000 have passed.
  EXPECT_EQ(ok_value(app.call("applock_status"))["retryAfterMs"], 20000);
  const std::string during = read_file(file());
  // During the lock-out even the right PIN is turned away. The reply is an ordinary result with ok
  // false, not an error.
  EXPECT_EQ(ok_value(app.call("applock_disable", {{"pin", "1234"}})), result(false, 20000, 0));
  EXPECT_EQ(ok_value(app.call("applock_change_pin", {{"current", "1234"}, {"newPin", "5678"}})), result(false, 20000, 0));
  EXPECT_EQ(load_lock_config(app.data_dir()), parse_lock_config(during).value()) << "nothing changed";
  // Together with the 10 seconds before, this lands exactly on the deadline, so the next wrong PIN
  // is judged and counted as the sixth failure.
  now += 20000;
  EXPECT_EQ(ok_value(verify("0000")), result(false, 60000, 0));
  now += 60000;
  EXPECT_EQ(ok_value(verify("1234")), result(true, 0, 5));
  EXPECT_EQ(load_lock_config(app.data_dir()).failed, 0u);
}

TEST_F(AppLockCommands, ChangeDisableReset) {
  ASSERT_TRUE(enable("1234"));
  // A wrong current PIN counts as a failed attempt like any other, which leaves 4.
  EXPECT_EQ(ok_value(app.call("applock_change_pin", {{"current", "9999"}, {"newPin", "5678"}})), result(false, 0, 4));
  EXPECT_EQ(ok_value(verify("1234")), result(true, 0, 5)) << "a wrong current PIN changes nothing but the count";
  EXPECT_EQ(ok_value(app.call("applock_change_pin", {{"current", "1234"}, {"newPin", "5678"}})), result(true, 0, 5));
  // The old PIN stops working at once. The failure it adds does not stand in the way of the
  // disable that follows.
  EXPECT_EQ(ok_value(verify("1234")), result(false, 0, 4));
  EXPECT_EQ(ok_value(app.call("applock_disable", {{"pin", "5678"}})), result(true, 0, 5));
  // Disabling puts every field back to its default, so the hash and the settings are dropped and
  // not just the enabled flag.
  EXPECT_EQ(load_lock_config(app.data_dir()), LockConfig{});
  EXPECT_EQ(ok_value(app.call("applock_status")), status(false, 0, false, false, false, 0));

  ASSERT_TRUE(enable("1234"));
  // The assertion only checks that the command answered, as a wrong PIN is a successful reply
  // holding ok false. The fifth attempt starts a lock-out and the clock stands still, so the reset
  // below runs while it is in force.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(verify("0000"));
  // Reset takes no PIN and does not wait for the lock-out. It writes the default record and leaves
  // a log line.
  EXPECT_EQ(ok_value(app.call("applock_reset")), nullptr);
  EXPECT_EQ(read_file(file()), lock_config_text(LockConfig{}));
  EXPECT_NE(app.log_text().find("[N-10] Khoá ứng dụng được đặt lại (quên PIN, đã xác minh mật khẩu tài khoản)"),
            std::string::npos);
}

TEST_F(AppLockCommands, BiometricIsNeverAvailable) {
  EXPECT_EQ(ok_value(app.call("applock_biometric_available", {{"anything", 1}})), false);
  EXPECT_EQ(ok_value(app.call("applock_biometric_unlock", {{"reason", "unlock"}})), false);
  // A file can hold biometric true although the settings command refuses to set it. Status then
  // reports the stored flag next to biometricAvailable false, unlocking still answers false, and
  // the record is not rewritten.
  LockConfig edited{.enabled = true, .hash = kCheapHash, .biometric = true};
  ASSERT_TRUE(save_lock_config(app.data_dir(), edited));
  EXPECT_EQ(ok_value(app.call("applock_biometric_unlock", {{"reason", "unlock"}})), false);
  EXPECT_EQ(ok_value(app.call("applock_status")), status(true, 0, false, false, true, 0));
  EXPECT_EQ(load_lock_config(app.data_dir()), edited);
}

// After the state is poisoned, the commands that check or change the lock refuse to act, and only
// the status is still expected to answer.
TEST_F(AppLockCommands, PoisonedLock) {
  ASSERT_TRUE(enable("1234"));
  app.app().state<AppLockState>()->poison_for_test();
  // The arguments are valid, so nothing but the poisoning explains the answer. The enable row
  // would otherwise say already_enabled, which shows that the poisoning is noticed first.
  const std::pair<const char*, json> calls[] = {
      {"applock_verify", {{"pin", "1234"}}},
      {"applock_disable", {{"pin", "1234"}}},
      {"applock_change_pin", {{"current", "1234"}, {"newPin", "5678"}}},
      {"applock_update_settings", {{"idleMinutes", 1}, {"lockOnStart", true}, {"lockOnHide", true}, {"biometric", false}}},
      {"applock_reset", json::object()},
      {"applock_enable", {{"pin", "5678"}, {"idleMinutes", 1}, {"lockOnStart", true}, {"lockOnHide", true}}},
  };
  for (const auto& [cmd, args] : calls) EXPECT_EQ(err_text(app.call(cmd, args)), "lock_poisoned") << cmd;
  EXPECT_EQ(ok_value(app.call("applock_status"))["enabled"], true);
}

// Checking a PIN writes the file only when the record changed: a right PIN
// with nothing to clear, and any attempt during a lock-out, leave it alone.
TEST_F(AppLockCommands, VerificationWritesOnlyWhatChanged) {
  ASSERT_TRUE(enable("1234"));
  // The new file is written while the old one still exists, so the two cannot share an inode
  // number, and comparing before and after one command tells whether it saved.
  auto inode = [&] {
    struct stat st {};
    ::stat(file().c_str(), &st);
    return st.st_ino;  // every save renames a new file into place
  };
  const auto first = inode();
  // A newly enabled record has no failures and no deadline, so this success has nothing to clear.
  EXPECT_EQ(ok_value(verify("1234")), result(true, 0, 5));
  EXPECT_EQ(inode(), first);
  EXPECT_EQ(ok_value(verify("0000")), result(false, 0, 4));
  const auto counted = inode();
  EXPECT_NE(counted, first);
  // These are failures 2 to 5, and the last of them sets the deadline.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(verify("0000"));
  const auto locked = inode();
  EXPECT_EQ(ok_value(verify("1234")), result(false, 30000, 0));
  EXPECT_EQ(inode(), locked) << "an attempt during a lock-out changes nothing";
  now += 30000;
  EXPECT_EQ(ok_value(verify("1234")), result(true, 0, 5));
  // Clearing the count and the deadline is a change to the record, so this success is saved,
  // unlike the first one.
  EXPECT_NE(inode(), locked);
  EXPECT_EQ(load_lock_config(app.data_dir()).failed, 0u);
}

namespace {
// While it lives, writes of this process past a few bytes fail (a full disk)
// with "File too large" instead of the signal.
struct TinyFileSizeLimit {
  struct rlimit was {};
  void (*old_handler)(int) = nullptr;
  TinyFileSizeLimit() {
    ::getrlimit(RLIMIT_FSIZE, &was);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write fails
    // with EFBIG and the code can report it.
    old_handler = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit is copied unchanged, which is what lets the
    // destructor raise the soft one again without privileges.
    struct rlimit tiny = was;
    // Sixteen bytes is less than even the default record takes, so no save can fit.
    tiny.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
  }
  ~TinyFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &was);
    ::signal(SIGXFSZ, old_handler);
  }
};
}  // namespace

// A file that cannot be written (a full disk): the right PIN still opens the
// lock; wrong ones answer the write's error and still count, in memory, so
// the lock-out comes all the same and reaches the file once it can be saved.
TEST_F(AppLockCommands, FullDiskNeitherLocksOutNorFreesGuessing) {
  ASSERT_TRUE(enable("1234"));
  ASSERT_TRUE(verify("0000"));  // one failure on file
  const std::string e = "File too large (os error 27)";
  // The answers are collected first and compared once the limit is gone, because a failure report
  // written to a file would be cut off by it too.
  std::vector<std::string> answers;
  {
    TinyFileSizeLimit full;
    for (int i = 0; i < 3; ++i) answers.push_back(err_text(verify("0000")));
  }
  EXPECT_EQ(answers, (std::vector<std::string>{e, e, e}));
  // Failures 2 to 4 were counted in memory: the fifth locks out.
  EXPECT_EQ(ok_value(verify("0000")), result(false, 30000, 0));
  // One successful save brings the file from 1 straight to 5, since it writes the count held in
  // memory.
  EXPECT_EQ(load_lock_config(app.data_dir()).failed, 5u);
  now += 30000;
  // The limit ends with the lambda, before the reply is checked.
  Reply right = [&] {
    TinyFileSizeLimit full;
    return verify("1234");
  }();
  EXPECT_EQ(ok_value(right), result(true, 0, 5)) << "the reset could not be saved, the lock opens anyway";
  // The file still has the old count, which confirms that the write of the reset really failed and
  // that the success above did not depend on it.
  EXPECT_EQ(load_lock_config(app.data_dir()).failed, 5u);
}

// A save that fails part of the way must leave the old file whole, which works because the new
// text goes to a temporary file first.
TEST_F(AppLockCommands, FailedSaveKeepsTheFile) {
  ASSERT_TRUE(enable("1234"));
  const std::string before = read_file(file());
  // A file-size limit makes the write of the temporary file fail (a full disk).
  const std::string error = [&] {
    TinyFileSizeLimit full;
    return err_text(verify("0000"));
  }();
  EXPECT_EQ(error, "File too large (os error 27)");
  EXPECT_EQ(read_file(file()), before);
  // The failed save also has to remove its temporary file, or each failure would leave another one
  // in the data directory.
  for (const auto& e : std::filesystem::directory_iterator(app.data_dir()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".zelk-tmp-")) << e.path();
}
