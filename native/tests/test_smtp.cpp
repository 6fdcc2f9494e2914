// Outgoing mail: the configuration record (both readers, the stored form),
// the mailbox reader and the message writer, and the two sending commands
// against a real SMTP server on loopback (aiosmtpd) with STARTTLS required,
// implicit TLS, AUTH PLAIN or LOGIN only, no AUTH at all, and refusals; the
// received message is read back with Python's email package.
#include <fstream>

#include <gtest/gtest.h>

#include "commands/app_meta.h"
#include "commands/net/mail_message.h"
#include "commands/smtp.h"
#include "tests/support/script_server.h"
#include "tests/support/test_app.h"

using namespace zelk;
using zelk::testing::err_text;
using zelk::testing::ok_value;
using zelk::testing::ScriptServer;
using zelk::testing::TempDir;
using zelk::testing::TestApp;
using zelk::testing::TestAppOptions;

namespace {

// Builds the record that save_smtp_config takes. The STARTTLS test also compares what
// get_smtp_config answers with a second call of this function, so a key added here has to be one
// the command stores and gives back.
json config(int port, bool secure, std::string from = "tester@example.test") {
  return {{"host", "localhost"}, {"port", port},   {"secure", secure},
          {"user", "mailer"},    {"from_name", "Người Gửi"}, {"from_email", std::move(from)}};
}

}  // namespace

TEST(SmtpConfigRecord, ArgumentReader) {
  const json good = {{"host", "h"}, {"port", 465}, {"secure", true}, {"user", ""}, {"from_name", ""}, {"from_email", ""}};
  struct Case {
    json value;
    std::string error;  // "" = accepted
  };
  // Copies the accepted record and sets one key, so a refusal can come from that key alone. A key
  // the record does not know is added instead, as in the password case, which is accepted.
  auto with = [&](const char* key, json v) {
    json j = good;
    j[key] = std::move(v);
    return j;
  };
  auto without = [&](const char* key) {
    json j = good;
    j.erase(key);
    return j;
  };
  // The port cases sit on both sides of the 16-bit range: 0 and 65535 pass, -1 and 65536 are one
  // step outside. An array is read by position as host, port, secure, user, from_name, from_email,
  // so it needs all six elements and two give a length error. Numbers and strings are not
  // converted into each other or into booleans.
  const Case cases[] = {
      {good, ""},
      {with("password", "x"), ""},
      {with("port", 0), ""},
      {with("port", 65535), ""},
      {json::array({"h", 25, false, "u", "n", "e"}), ""},
      {with("port", 65536), "invalid value: integer `65536`, expected u16"},
      {with("port", -1), "invalid value: integer `-1`, expected u16"},
      {with("port", 587.5), "invalid type: floating point `587.5`, expected u16"},
      {with("port", "587"), "invalid type: string \"587\", expected u16"},
      {with("secure", 1), "invalid type: integer `1`, expected a boolean"},
      {with("secure", "true"), "invalid type: string \"true\", expected a boolean"},
      {with("host", nullptr), "invalid type: null, expected a string"},
      {without("from_email"), "missing field `from_email`"},
      {json("text"), "invalid type: string \"text\", expected struct SmtpConfig"},
      {json::array({"h", 25}), "invalid length 2, expected struct SmtpConfig with 6 elements"},
  };
  for (const auto& c : cases) {
    // Success is turned into the empty string, so one comparison covers accepted and refused
    // values.
    auto r = smtp_config_from_json(c.value);
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.value.dump();
  }
}

TEST(SmtpConfigRecord, StoredTextReader) {
  // The stored form is compact, with the keys in the order of the struct's fields. It is 82
  // characters long, which fixes the columns below: a stray x after it is at column 83.
  const std::string stored = R"({"host":"h","port":587,"secure":false,"user":"u","from_name":"n","from_email":"e"})";
  SmtpConfig c{"h", 587, false, "u", "n", "e"};
  EXPECT_EQ(smtp_config_text(c), stored);
  const std::pair<std::string, std::string> cases[] = {
      {stored, ""},
      {stored + " \n", ""},
      {R"({"host":"h","port":587,"secure":false,"user":"u","from_name":"n","from_email":"e","x":1})", ""},
      {R"({"host":"h","port":587,"secure":false,"from_name":"n","from_email":"e"})",
       "missing field `user` at line 1 column 71"},
      {R"({"host":"h","host":"i","port":587,"secure":false,"user":"u","from_name":"n","from_email":"e"})",
       "duplicate field `host` at line 1 column 93"},
      {stored + "x", "trailing characters at line 1 column 83"},
      {"{\n\"host\":", "expected value at line 2 column 8"},
  };
  for (const auto& [text, error] : cases) {
    auto r = smtp_config_from_text(text);
    EXPECT_EQ(r ? std::string() : r.error(), error) << text;
  }
}

TEST(MailText, Mailboxes) {
  struct Case {
    std::string text, name, address, error;
  };
  // A quoted name loses its quotes but keeps its comma, and space before the angle bracket is
  // dropped. Line breaks give their own error wherever they stand: in the Evil case the address in
  // brackets is valid and the break in the name alone refuses the mailbox.
  const Case cases[] = {
      {"a@example.test", "", "a@example.test", ""},
      {"Người Nhận <nguoi.nhan@example.test>", "Người Nhận", "nguoi.nhan@example.test", ""},
      {" <a@b.test>", "", "a@b.test", ""},
      {"\"Doe, John\" <j@b.test>", "Doe, John", "j@b.test", ""},
      {"no-at-sign", "", "", "Missing domain or user"},
      {"@b.test", "", "", "Missing domain or user"},
      {"a@", "", "", "Missing domain or user"},
      {"Name <a@b.test", "", "", "Unbalanced angle bracket"},
      {"Name a@b.test>", "", "", "Unbalanced angle bracket"},
      {"a..b@c.test", "", "", "Invalid email user"},
      {"a(b)@c.test", "", "", "Invalid email user"},
      {"a@-c.test", "", "", "Invalid email domain"},
      {"a@c_d.test", "", "", "Invalid email domain"},
      {"a@b.test\r\nRCPT TO:<x@y.test>", "", "", "Invalid input"},
      {"Evil\nBcc: x@y.test <a@b.test>", "", "", "Invalid input"},
  };
  for (const auto& c : cases) {
    auto m = net::parse_mailbox(c.text);
    EXPECT_EQ(m ? std::string() : m.error(), c.error) << c.text;
    // Refused texts have no name or address to compare; the empty strings in their rows are
    // fillers.
    if (m) {
      EXPECT_EQ(m->name, c.name) << c.text;
      EXPECT_EQ(m->address, c.address) << c.text;
    }
  }
}

TEST(MailText, MessageWriterRefusesLineBreaksAndEmptyEnvelopes) {
  // The fields are the sender, the list of recipients, the subject and the HTML body. Later steps
  // change one field at a time and write the message again.
  net::MailMessage m{{"n", "a@b.test"}, {{"", "c@d.test"}}, "ok", "<p>x</p>"};
  auto now = std::chrono::system_clock::now();
  auto text = net::write_message(m, now);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("MIME-Version: 1.0\r\n"), std::string::npos);
  EXPECT_NE(text->find("Message-ID: <"), std::string::npos);
  EXPECT_NE(text->find("Date: "), std::string::npos);
  // The writer refuses the whole message for a line break in the subject. It neither strips nor
  // encodes the break, which would otherwise end the header and start a Bcc line.
  m.subject = "hi\r\nBcc: x@y.test";
  EXPECT_EQ(net::write_message(m, now).error(), "Invalid input");
  // The valid subject has to come back first, or the error below would still be the one about the
  // line break and not the one about recipients.
  m.subject = "ok";
  m.to.clear();
  EXPECT_EQ(net::write_message(m, now).error(), "missing destination address, invalid envelope");
  // Long non-ASCII subjects become several encoded words, folded.
  std::string long_subject;
  // One round adds 15 bytes, so the subject has 300 bytes and 400 characters in base64. RFC 2047
  // limits an encoded word to 75 characters, so it must be split. The match starts with a line end
  // and a space, which is how a header continues on the next line.
  for (int i = 0; i < 20; ++i) long_subject += "Tiếng Việt ";
  EXPECT_NE(net::encode_header_text(long_subject).find("\r\n =?utf-8?b?"), std::string::npos);
  EXPECT_EQ(net::encode_header_text("plain"), "plain");
}

// --- the commands against a real server -------------------------------------

class SmtpCommands : public ::testing::Test {
 protected:
  // The server gets certs and out, and the app runs on data. Members are destroyed in reverse
  // order, so the app and the server are gone before their folders are removed.
  TempDir certs, out, data;
  std::unique_ptr<ScriptServer> server;
  std::unique_ptr<TestApp> app;

  // The mode picks the server's behaviour. The settings file that names ca.pem is written before
  // the app is built, so the app finds it from its start. Tests call this before configure, which
  // needs the server's port.
  void start(const std::string& mode) {
    server = std::make_unique<ScriptServer>("smtp_server.py",
                                            std::vector<std::string>{certs.path().string(), out.path().string(), mode});
    ASSERT_GT(server->port(), 0) << "the SMTP server did not start";
    std::ofstream(data / "network-settings.json") << json{{"caFile", (certs / "ca.pem").string()}}.dump();
    TestAppOptions o;
    o.data_dir = data.path();
    app = std::make_unique<TestApp>(std::move(o));
  }
  // Goes through the app's own commands, so a test sees what a user's saved settings would give.
  // With password false the keychain is left alone, which lets a test reach the missing password
  // error. Calling it again replaces the record, while a secret stored earlier stays.
  void configure(bool secure, std::string from = "tester@example.test", bool password = true) {
    ASSERT_TRUE(ok_value(app->call("save_smtp_config", {{"config", config(server->port(), secure, from)}})).is_null());
    if (password) {
      ASSERT_TRUE(ok_value(app->call("keychain_set", {{"service", "zelk:smtp"}, {"account", "password"},
                                                      {"secret", "mật khẩu s3cret"}}))
                      .is_null());
    }
  }
  Reply send(json to, std::string subject = "Thư thử nghiệm — tiếng Việt có dấu: ăâđêôơư ✅") {
    return app->call("send_email", {{"payload", {{"to", std::move(to)}, {"subject", subject},
                                                 {"body", "<p>Xin chào, đây là thư thử.</p>"}}}});
  }
  // Reads 1.json, 2.json and so on up to the first number that is absent, so the result holds what
  // arrived since start, in order. Nothing waits here: the file must exist by the time the sending
  // command has answered.
  std::vector<json> received() {
    std::vector<json> r;
    for (int i = 1;; ++i) {
      std::ifstream in(out / (std::to_string(i) + ".json"));
      if (!in) return r;
      r.push_back(json::parse(in));
    }
  }
};

TEST_F(SmtpCommands, StartTlsDeliversAMessageThatReadsBackExactly) {
  start("starttls");
  configure(false);
  const std::string subject = "Thư thử nghiệm — tiếng Việt có dấu: ăâđêôơư ✅";
  // The first recipient has a display name and the second has none. The name may appear in the
  // header only: the envelope recipients checked below are bare addresses.
  ASSERT_TRUE(ok_value(send({"Người Nhận <nguoi.nhan@example.test>", "b@example.test"}, subject)).is_null());
  auto got = received();
  ASSERT_EQ(got.size(), 1u);
  const auto& m = got[0];
  EXPECT_EQ(m["subject"], subject);
  EXPECT_EQ(m["mail_from"], "tester@example.test");
  EXPECT_EQ(m["rcpt_tos"], json::array({"nguoi.nhan@example.test", "b@example.test"}));
  EXPECT_EQ(m["to_addresses"], json::array({"nguoi.nhan@example.test", "b@example.test"}));
  EXPECT_EQ(m["to_names"][0], "Người Nhận");
  EXPECT_EQ(m["from_name"], "Người Gửi");
  EXPECT_EQ(m["body"], "<p>Xin chào, đây là thư thử.</p>");
  EXPECT_EQ(m["content_type"], "text/html");
  EXPECT_EQ(m["charset"], "utf-8");
  EXPECT_TRUE(m["has_date"]);
  EXPECT_TRUE(m["has_message_id"]);
  EXPECT_EQ(m["mime_version"], "1.0");
  EXPECT_EQ(m["mechanism"], "PLAIN");
  EXPECT_EQ(m["login"], "mailer");
  EXPECT_EQ(m["helo"], "[127.0.0.1]");
  EXPECT_EQ(m["defects"], json::array());
  // get_smtp_config answers the record; the password is not part of it.
  EXPECT_EQ(ok_value(app->call("get_smtp_config")), config(server->port(), false));
}

TEST_F(SmtpCommands, ImplicitTlsAndTheTestMessage) {
  start("implicit");
  configure(true);
  // The test command sends a real message, addressed to the configured sender without a display
  // name. Its answer holds the elapsed time, so just the text around the number is compared.
  auto r = ok_value(app->call("test_smtp_connection"));
  std::string text = r.get<std::string>();
  EXPECT_TRUE(text.starts_with("OK (") && text.ends_with("ms)")) << text;
  auto got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["subject"], "✅ Zelk Platform — Kiểm tra SMTP");
  EXPECT_EQ(got[0]["body"], "<p>SMTP cấu hình thành công từ Zelk Platform.</p>");
  EXPECT_EQ(got[0]["rcpt_tos"], json::array({"tester@example.test"}));
  EXPECT_EQ(got[0]["to_names"][0], "");
  // The message follows the interface language the page set.
  ASSERT_TRUE(ok_value(app->call("set_interface_language", {{"language", "en"}})).is_null());
  ok_value(app->call("test_smtp_connection"));
  got = received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1]["subject"], "✅ Zelk Platform — SMTP Test");
  EXPECT_EQ(got[1]["body"], "<p>SMTP is set up correctly: this message was sent by Zelk Platform.</p>");
}

TEST_F(SmtpCommands, LoginWhenPlainIsNotOffered) {
  start("login");
  configure(false);
  ASSERT_TRUE(ok_value(send({"c@example.test"})).is_null());
  auto got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["mechanism"], "LOGIN");
}

TEST_F(SmtpCommands, RefusedBeforeSending) {
  start("noauth");
  configure(false);
  EXPECT_EQ(err_text(send({"c@example.test"})), "internal client error: No compatible authentication mechanism was found");
  EXPECT_TRUE(received().empty());
}

TEST_F(SmtpCommands, NoStartTlsOnOffer) {
  start("notls");
  configure(false);
  // With secure off the client still insists on encryption: a server that does not offer STARTTLS
  // is refused, with no fallback to a plain connection.
  EXPECT_EQ(err_text(send({"c@example.test"})), "internal client error: STARTTLS is not supported on this server");
  // Implicit TLS against a plain server fails with the client's description.
  configure(true);
  // Only the start of the text is fixed, since the rest describes the TLS failure. The send after
  // the stream operator runs only when the expectation fails.
  EXPECT_TRUE(err_text(send({"c@example.test"})).starts_with("tls error")) << err_text(send({"c@example.test"}));
  EXPECT_TRUE(received().empty());
}

TEST_F(SmtpCommands, ServerRefusals) {
  start("busy");
  configure(false);
  // A reply code in the 400s is reported as transient and one in the 500s, as in the next test, as
  // permanent. The code and the server's own words are kept in the text.
  EXPECT_EQ(err_text(send({"c@example.test"})), "transient error (450): 4.2.1 Mailbox busy, try later");
  EXPECT_TRUE(received().empty());
}

TEST_F(SmtpCommands, MessageRefused) {
  start("reject");
  configure(false);
  EXPECT_EQ(err_text(send({"c@example.test"})), "permanent error (554): 5.7.1 Message refused by policy");
}

TEST_F(SmtpCommands, ChecksInOrderAndNothingSent) {
  start("starttls");
  EXPECT_TRUE(ok_value(app->call("get_smtp_config")).is_null());
  // The server in this mode would accept mail, so the empty folder at the end shows that the
  // client stopped every attempt. Each step below repairs the previous fault and meets the next
  // check: record, password, sender, recipients, subject.
  EXPECT_EQ(err_text(send({"c@example.test"})),
            "SMTP chưa được cấu hình. Vào Settings → Hệ thống → Email để cài đặt.");
  EXPECT_EQ(err_text(app->call("test_smtp_connection")), "SMTP chưa được cấu hình");
  configure(false, "tester@example.test", false);
  EXPECT_EQ(err_text(send({"c@example.test"})), "Chưa có mật khẩu SMTP trong Keychain. Vào Settings để lưu.");
  EXPECT_EQ(err_text(app->call("test_smtp_connection")), "Chưa có mật khẩu SMTP");
  configure(false, "not-an-address");
  EXPECT_EQ(err_text(send({"c@example.test"})), "From address invalid: Missing domain or user");
  EXPECT_EQ(err_text(app->call("test_smtp_connection")), "Missing domain or user");
  configure(false);
  // An empty list has to be spelled json::array(), because empty braces would make a JSON null.
  EXPECT_EQ(err_text(send(json::array())), "missing destination address, invalid envelope");
  // Recipients are checked in order and the first bad one is named. The valid address before it
  // gets nothing either, as the whole send is given up.
  EXPECT_EQ(err_text(send({"ok@example.test", "bad", "worse"})), "To address 'bad' invalid: Missing domain or user");
  EXPECT_EQ(err_text(send({"a@b.test\r\nRCPT TO:<x@evil.test>"})),
            "To address 'a@b.test\r\nRCPT TO:<x@evil.test>' invalid: Invalid input");
  EXPECT_EQ(err_text(send({"c@example.test"}, "Hi\r\nBcc: x@evil.test")), "Invalid input");
  EXPECT_EQ(err_text(app->call("send_email", {{"payload", {{"to", json::array()}, {"body", ""}}}})),
            "invalid args `payload` for command `send_email`: missing field `subject`");
  EXPECT_TRUE(received().empty());
  // A stored record changed by other means is reported, not repaired.
  auto pool = app->app().state<DbPool>();
  // Writes straight to the table, past the checks of save_smtp_config. The text is 35 characters
  // long and lacks user, so the error points at its closing brace.
  ASSERT_TRUE(app_meta_write(*pool, "smtp", "config", R"({"host":"h","port":1,"secure":true})"));
  EXPECT_EQ(err_text(app->call("get_smtp_config")), "missing field `user` at line 1 column 35");
}
