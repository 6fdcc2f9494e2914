// The credential-store commands over the in-memory store: which services the
// page may touch, the entry limits, the texts of the store's failures, and
// that a refused call never reaches the store.
#include <gtest/gtest.h>

#include "commands/keychain.h"
#include "tests/support/test_app.h"

using namespace zelk;
using platform::CredentialError;
using platform::CredentialFailure;
using platform::MemoryCredentialStore;
using zelk::testing::err_text;
using zelk::testing::ok_value;
using zelk::testing::TestApp;

// The table calls check_keychain_service directly, without an application. By its cases "smtp" and
// "oauth" pass as fixed names, while "auth", "crypto" and "plugin" do not. Another name passes as
// a dotted id whose parts are not empty, do not start with a hyphen and hold no space. Letter case
// counts, both in the prefix and in the fixed names. An id may have 128 bytes: 64 + 1 + 63 passes,
// 64 + 1 + 64 does not.
TEST(KeychainService, AllowedServices) {
  struct Case {
    std::string service;
    bool allowed;
  };
  const Case cases[] = {
      {"zelk:smtp", true},
      {"zelk:oauth", true},
      {"zelk:auth", false},
      {"zelk:crypto", false},
      {"zelk:com.example.plugin", true},
      {"zelk:com.example", true},
      {"zelk:" + std::string(64, 'a') + "." + std::string(63, 'b'), true},   // 128-byte id
      {"zelk:" + std::string(64, 'a') + "." + std::string(64, 'b'), false},  // 129 bytes
      {"zelk:", false},
      {"zelk:plugin", false},
      {"zelk:com..plugin", false},
      {"zelk:.com.plugin", false},
      {"zelk:com.plugin.", false},
      {"zelk:com.-plugin", false},
      {"zelk:com.my plugin", false},
      {"Zelk:com.example.plugin", false},
      {"ZELK:smtp", false},
      {"zelk:SMTP", false},
      {"zelk", false},
      {"other:com.example.plugin", false},
  };
  for (const auto& c : cases) {
    auto r = check_keychain_service(c.service);
    EXPECT_EQ(r.has_value(), c.allowed) << c.service;
    // The text is compared only on a refusal, because a result that holds a value has no error to
    // read.
    if (!r) {
      EXPECT_EQ(r.error(), "Service '" + c.service + "' không được phép");
    }
  }
}

// GoogleTest builds a new fixture for each test, so every test starts with its own application and
// entries do not carry over. The helpers go through app.call, which puts argument decoding, the
// service check and the entry limits in the path, and they return the raw Reply so that a test can
// expect either a value or an error.
class KeychainCommands : public ::testing::Test {
 protected:
  TestApp app;
  Reply set(const std::string& service, const std::string& account, const std::string& secret) {
    return app.call("keychain_set", {{"service", service}, {"account", account}, {"secret", secret}});
  }
  Reply get(const std::string& service, const std::string& account) {
    return app.call("keychain_get", {{"service", service}, {"account", account}});
  }
  Reply del(const std::string& service, const std::string& account) {
    return app.call("keychain_delete", {{"service", service}, {"account", account}});
  }
};

TEST_F(KeychainCommands, SetGetReplaceDelete) {
  // The spaces at both ends and the three- and four-byte UTF-8 characters must come back byte for
  // byte, so trimming or re-encoding on the way would show.
  const std::string secret = "  m\xe1\xba\xadt kh\xe1\xba\xa9u \xf0\x9f\x94\x91 ";
  EXPECT_EQ(ok_value(get("zelk:smtp", "password")), nullptr);
  EXPECT_EQ(ok_value(del("zelk:smtp", "password")), nullptr);
  EXPECT_EQ(ok_value(set("zelk:smtp", "password", secret)), nullptr);
  EXPECT_EQ(ok_value(get("zelk:smtp", "password")), secret);
  // Setting an existing entry replaces its secret; it is not refused as a duplicate.
  EXPECT_EQ(ok_value(set("zelk:smtp", "password", "second")), nullptr);
  EXPECT_EQ(ok_value(get("zelk:smtp", "password")), "second");
  // The same account under another service is another entry; the empty account is an account.
  EXPECT_EQ(ok_value(get("zelk:oauth", "password")), nullptr);
  EXPECT_EQ(ok_value(set("zelk:oauth", "", "x")), nullptr);
  EXPECT_EQ(ok_value(get("zelk:oauth", "")), "x");
  EXPECT_EQ(ok_value(del("zelk:smtp", "password")), nullptr);
  // Deleting a missing entry succeeds with null, just as deleting a present one does, so the reply
  // does not tell whether there was anything to delete.
  EXPECT_EQ(ok_value(del("zelk:smtp", "password")), nullptr);
  EXPECT_EQ(ok_value(get("zelk:smtp", "password")), nullptr);
  EXPECT_EQ(ok_value(get("zelk:oauth", "")), "x");
}

// An account may have 513 characters. A secret is measured as UTF-16 at two bytes a unit, so the
// 2560 in its error text means 1280 units, whatever the UTF-8 length is.
TEST_F(KeychainCommands, EntryLimits) {
  const std::string too_long_user = "Attribute 'user' is longer than platform limit of 513 chars";
  const std::string too_long_secret = "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
  const std::string astral = "\xf0\x9f\x94\x91";  // two UTF-16 units
  EXPECT_EQ(ok_value(set("zelk:smtp", std::string(513, 'a'), "s")), nullptr);
  // Reading and deleting check the account length too: a 514-character account answers the limit
  // error, not the null of a missing entry.
  for (auto* cmd : {"keychain_get", "keychain_delete"})
    EXPECT_EQ(err_text(app.call(cmd, {{"service", "zelk:smtp"}, {"account", std::string(514, 'a')}})), too_long_user);
  EXPECT_EQ(err_text(set("zelk:smtp", std::string(514, 'a'), "s")), too_long_user);

  EXPECT_EQ(ok_value(set("zelk:smtp", "k", "old")), nullptr);
  struct Case {
    std::string secret;
    bool accepted;
  };
  // The mixed cases tell units from bytes and from characters. 1278 + 2 units fit, 1279 + 2 make
  // 1281 and fail, 640 astral characters make exactly 1280, and the two-byte "\xc3\xa9" adds one
  // unit to a full 1280 and fails.
  const Case cases[] = {
      {std::string(1280, 'x'), true},
      {std::string(1281, 'x'), false},
      {std::string(1278, 'x') + astral, true},  // 1280 units in 1282 bytes
      {std::string(1279, 'x') + astral, false},
      {[&] { std::string s; for (int i = 0; i < 640; ++i) s += astral; return s; }(), true},
      {std::string(1280, 'x') + "\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    auto r = set("zelk:smtp", "k", c.secret);
    if (c.accepted) {
      EXPECT_TRUE(r) << err_text(r);
      EXPECT_EQ(ok_value(get("zelk:smtp", "k")), c.secret);
      // The old secret is put back because a later refused case expects to find "old"; without
      // this it would find the secret accepted just before. It is an ASSERT because those cases
      // depend on it.
      ASSERT_TRUE(set("zelk:smtp", "k", "old"));
    } else {
      EXPECT_EQ(err_text(r), too_long_secret);
      EXPECT_EQ(ok_value(get("zelk:smtp", "k")), "old") << "a refused secret leaves the old one";
    }
  }
}

TEST_F(KeychainCommands, RefusedServicesNeverReachTheStore) {
  // Calls recorded so far are dropped, so the empty list checked below speaks only for the refused
  // commands.
  app.credentials().clear_calls();
  for (auto* cmd : {"keychain_set", "keychain_get", "keychain_delete"})
    for (auto* service : {"zelk:auth", "zelk:crypto", "zelk:plugin"})
      EXPECT_EQ(err_text(app.call(cmd, {{"service", service}, {"account", "a"}, {"secret", "s"}})),
                std::string("Service '") + service + "' không được phép");
  EXPECT_TRUE(app.credentials().calls().empty());
  EXPECT_EQ(err_text(app.call("keychain_set", {{"service", "zelk:smtp"}, {"account", "a"}})),
            "command keychain_set missing required key secret");
  EXPECT_EQ(err_text(app.call("keychain_get", {{"service", 5}, {"account", "a"}})),
            "invalid args `service` for command `keychain_get`: invalid type: integer `5`, expected a string");
}

TEST_F(KeychainCommands, StoreFailuresAndNonTextSecrets) {
  // plant puts raw bytes into the store, past the text argument of keychain_set. The byte 0xFF
  // never occurs in UTF-8, so the read has to fail instead of returning damaged text.
  app.credentials().plant({"zelk:smtp", "bin"}, {0x61, 0xFF, 0x62});
  EXPECT_EQ(err_text(get("zelk:smtp", "bin")), "Data is not UTF-8 encoded");

  using Op = MemoryCredentialStore::Op;
  struct Case {
    Op op;
    CredentialError error;
    std::string text;
  };
  const Case cases[] = {
      {Op::Write, {CredentialFailure::NoStorageAccess, "Cannot autolaunch D-Bus without X11 $DISPLAY"},
       "Couldn't access platform secure storage: Cannot autolaunch D-Bus without X11 $DISPLAY"},
      {Op::Read, {CredentialFailure::PlatformFailure, "Prompt dismissed"},
       "Platform secure storage failure: Prompt dismissed"},
      {Op::Erase, {CredentialFailure::PlatformFailure, "Permission denied"},
       "Platform secure storage failure: Permission denied"},
  };
  // Each store operation is paired with the command that performs it, so the failure armed for an
  // operation is met by the call that follows.
  const std::map<Op, const char*> command_of = {
      {Op::Write, "keychain_set"}, {Op::Read, "keychain_get"}, {Op::Erase, "keychain_delete"}};
  for (const auto& c : cases) {
    app.credentials().fail_next(c.op, c.error);
    EXPECT_EQ(err_text(app.call(command_of.at(c.op), {{"service", "zelk:smtp"}, {"account", "a"}, {"secret", "s"}})),
              c.text);
    // An armed failure that was not used up must not reach the next case or the final read.
    app.credentials().clear_failures();
  }
  EXPECT_EQ(ok_value(get("zelk:smtp", "a")), nullptr) << "a failed write stores nothing";
}
