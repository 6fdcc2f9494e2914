/*
 * Keeps the SMTP settings as one JSON text in app_meta and sends mail through libcurl, for real
 * messages and for the connection test. Both sending commands go through prepare_transport, which
 * loads the settings, then the password, then the CA file, and hand a finished message to
 * smtp_send. There, on_read feeds the message to libcurl while on_reply follows the server's
 * answers in a Conversation. If the transfer fails, describe_smtp_failure turns that record and
 * libcurl's result into the error text.
 */
#include "commands/smtp.h"

#include <chrono>
#include <cstring>

#include <curl/curl.h>
#include <fmt/format.h>

#include "commands/app_meta.h"
#include "commands/common/module.h"
#include "commands/keychain.h"
#include "commands/net/mail_message.h"
#include "commands/net/net_state.h"
#include "commands/net/record.h"
#include "framework/interface_language.h"

namespace zelk {

namespace {

// Only used to spot repeated fields; it must stay in step with the names smtp_config_from_json
// reads.
constexpr std::string_view kFields[] = {"host", "port", "secure", "user", "from_name", "from_email"};
constexpr std::chrono::seconds kConnectTimeout{20};
// Covers the whole transfer, connecting included, so a slow connection leaves less time for the
// message.
constexpr std::chrono::seconds kOverallTimeout{120};
// The connection test's message, in the interface language the page last
// told the program (Vietnamese until it has).
struct TestMessage {
  std::string_view subject, body;
};
constexpr TestMessage kTestMessageVi{"✅ Zelk Platform — Kiểm tra SMTP",
                                     "<p>SMTP cấu hình thành công từ Zelk Platform.</p>"};
constexpr TestMessage kTestMessageEn{"✅ Zelk Platform — SMTP Test",
                                     "<p>SMTP is set up correctly: this message was sent by Zelk Platform.</p>"};
// Only the exact tag "en-US" selects English; any other value gives Vietnamese.
const TestMessage& test_message(const std::filesystem::path& data_dir) {
  return stored_interface_language_tag(data_dir) == "en-US" ? kTestMessageEn : kTestMessageVi;
}

struct Position {
  std::size_t line = 1, column = 0;
};
Position position_at(std::string_view text, std::size_t offset) {
  Position p;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  return p;
}

}  // namespace

Result<SmtpConfig> smtp_config_from_json(const json& value) {
  ZELK_TRY(rec, net::Record::of(value, "SmtpConfig", {"host", "port", "secure", "user", "from_name", "from_email"}));
  SmtpConfig c;
  ZELK_TRY(host, rec->get<std::string>("host"));
  // Read as 32 bits so that a port such as 70000 gets through to the range check below and is
  // reported with its value.
  auto port = rec->get<std::uint32_t>("port");
  if (!port) {
    // The framework names 32 bits; the field is 16 bits wide.
    std::string e = port.error();
    // 12 is the length of "expected u32".
    if (auto at = e.rfind("expected u32"); at != std::string::npos) e.replace(at, 12, "expected u16");
    return fail(e);
  }
  // Must come before the cast to 16 bits, which would turn 70000 into 4464.
  if (*port > 65535) return fail(fmt::format("invalid value: integer `{}`, expected u16", *port));
  ZELK_TRY(secure, rec->get<bool>("secure"));
  ZELK_TRY(user, rec->get<std::string>("user"));
  ZELK_TRY(from_name, rec->get<std::string>("from_name"));
  ZELK_TRY(from_email, rec->get<std::string>("from_email"));
  return SmtpConfig{*host, static_cast<std::uint16_t>(*port), *secure, *user, *from_name, *from_email};
}

// Reads the stored text; its errors end in a line and column. Syntax errors point at the offending
// byte, but field errors point at the end of the text, because a parsed value no longer knows
// where its members stood.
Result<SmtpConfig> smtp_config_from_text(std::string_view text) {
  // Duplicated fields are seen while parsing (a parsed object keeps one).
  std::string duplicate;
  std::vector<std::string> seen;
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 1 && event == json::parse_event_t::key && parsed.is_string()) {
      const auto& k = parsed.get_ref<const std::string&>();
      bool known = std::ranges::find(kFields, k) != std::end(kFields);
      // Only known fields count, and the first one repeated is the one reported; unknown names may
      // repeat.
      if (known && std::ranges::find(seen, k) != seen.end() && duplicate.empty()) duplicate = k;
      seen.push_back(k);
    }
    return true;
  };
  json value;
  try {
    value = json::parse(text, watch, true);
  } catch (const json::parse_error& e) {
    auto p = position_at(text, e.byte > 0 ? e.byte - 1 : 0);
    // nlohmann says "…; expected end of input" when a value is followed by more text.
    std::string what =
        std::string_view(e.what()).find("; expected end of input") != std::string_view::npos ? "trailing characters"
                                                                                              : "expected value";
    return fail(fmt::format("{} at line {} column {}", what, p.line, p.column + 1));
  }
  auto end = text.find_last_not_of(" \t\r\n");
  auto p = position_at(text, end == std::string_view::npos ? 0 : end + 1);
  // Tested before the fields are read, so a repeated field is reported ahead of a missing one or
  // one of the wrong type.
  if (!duplicate.empty()) return fail(fmt::format("duplicate field `{}` at line {} column {}", duplicate, p.line, p.column));
  auto c = smtp_config_from_json(value);
  if (!c) return fail(fmt::format("{} at line {} column {}", c.error(), p.line, p.column));
  return c;
}

// Strings go through json for their quotes and escapes, so a quote inside a name can't break the
// text that smtp_config_from_text reads back.
std::string smtp_config_text(const SmtpConfig& c) {
  // Keys in the record's order: written by hand, nlohmann sorts its objects.
  return fmt::format("{{\"host\":{},\"port\":{},\"secure\":{},\"user\":{},\"from_name\":{},\"from_email\":{}}}",
                     json(c.host).dump(), c.port, c.secure ? "true" : "false", json(c.user).dump(),
                     json(c.from_name).dump(), json(c.from_email).dump());
}

namespace {

ordered_json config_json(const SmtpConfig& c) {
  return ordered_json{{"host", c.host}, {"port", c.port}, {"secure", c.secure},
                      {"user", c.user}, {"from_name", c.from_name}, {"from_email", c.from_email}};
}

// The shared pointer keeps the pool alive for as long as the command holds it.
Result<std::shared_ptr<DbPool>> pool_of(const CommandCall& c) {
  auto pool = c.state<DbPool>();
  if (!pool) return fail(std::string("state not managed for field `pool` on command `") + std::string(c.name) + "`");
  return pool;
}

// Absent: nullopt.
Result<std::optional<SmtpConfig>> load_smtp_config(DbPool& pool) {
  // A failed read and a stored text that can't be parsed are both errors; only an absent row means
  // not configured.
  ZELK_TRY(text, app_meta_read(pool, "smtp", "config"));
  if (!*text) return std::optional<SmtpConfig>{};
  ZELK_TRY(c, smtp_config_from_text(**text));
  return std::optional<SmtpConfig>(*c);
}

// --- the transfer ---------------------------------------------------------

// What the SMTP conversation showed, read from the server's replies (libcurl
// hands them to the header callback).
struct Conversation {
  // TLS from the first byte (smtps), as opposed to STARTTLS, which tls_started records.
  bool secure = false;
  // Set while the next 250 reply is the answer to EHLO, since later commands are answered with 250
  // as well.
  bool expect_ehlo = false;
  bool tls_started = false;
  bool in_ehlo_block = false;
  bool plain = false, login = false, any_auth = false;
  bool no_mechanism = false;
  // 0 until the server has said anything; the greeting test and the timeout message rely on that.
  int last_code = 0;
  std::string last_text;
  // The first refusal (4xx or 5xx): later replies (QUIT's) do not replace it.
  int error_code = 0;
  std::string error_text;
  // Borrowed from smtp_send's caller, so it must stay unchanged until the transfer ends.
  const std::string* message = nullptr;
  std::size_t sent = 0;
};

// Called by libcurl for a line of the server's reply. Returning anything but the full length makes
// libcurl abort the transfer, so each line that is accepted or ignored returns len.
std::size_t on_reply(char* data, std::size_t size, std::size_t n, void* user) {
  auto& c = *static_cast<Conversation*>(user);
  std::size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.size() < 3) return len;
  int code = std::atoi(std::string(line.substr(0, 3)).c_str());
  // "250-SIZE" has more lines after it, "250 HELP" or a bare "250" ends the reply.
  bool last_line = line.size() == 3 || line[3] == ' ';
  std::string_view text = line.size() > 4 ? line.substr(4) : std::string_view();
  // last_code is still 0 only at the first line of the conversation; this tells the greeting's 220
  // from the one that answers STARTTLS after a 250.
  if (code == 220 && !c.expect_ehlo && c.last_code == 0) {
    c.expect_ehlo = true;  // the greeting: the EHLO reply comes next
  } else if (code == 220 && c.last_code == 250) {
    c.expect_ehlo = true;  // STARTTLS accepted: a second EHLO follows
    c.tls_started = true;
    // What the server offered before TLS no longer counts; the second EHLO reply must list its
    // mechanisms afresh.
    c.plain = c.login = c.any_auth = false;
  } else if (code == 250 && c.expect_ehlo) {
    std::string upper(text);
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (upper.starts_with("AUTH ") || upper.starts_with("AUTH=")) {
      c.any_auth = true;
      // The added spaces make the searches match whole words: "AUTH LOGIN PLAIN" becomes " LOGIN
      // PLAIN " and sets both flags, while "AUTH PLAIN-X" sets neither.
      std::string mechs = " " + upper.substr(5) + " ";
      if (mechs.find(" PLAIN ") != std::string::npos) c.plain = true;
      if (mechs.find(" LOGIN ") != std::string::npos) c.login = true;
    }
    // The AUTH line may stand anywhere in the reply, so the mechanisms are judged only at its last
    // line.
    if (last_line) {
      c.expect_ehlo = false;
      // The capabilities that count: after TLS is up (implicit, or STARTTLS).
      bool final_ehlo = c.secure || c.tls_started;
      if (final_ehlo && !c.plain && !c.login) {
        c.no_mechanism = true;
        c.last_code = code;
        return 0;  // stop before AUTH, MAIL or any data
      }
    }
  }
  c.last_code = code;
  if (last_line) c.last_text = std::string(text);
  // For a refusal of several lines only the last line's text is kept.
  if (last_line && code >= 400 && c.error_code == 0) {
    c.error_code = code;
    c.error_text = std::string(text);
  }
  return len;
}

// Hands out the message piece by piece: 10 bytes with room for 4 go as 4, 4 and 2, and the 0 after
// that tells libcurl the upload is complete.
std::size_t on_read(char* buffer, std::size_t size, std::size_t n, void* user) {
  auto& c = *static_cast<Conversation*>(user);
  std::size_t room = size * n;
  std::size_t left = c.message->size() - c.sent;
  std::size_t take = std::min(room, left);
  std::memcpy(buffer, c.message->data() + c.sent, take);
  c.sent += take;
  return take;
}

// The order decides which cause is named. A stop made by on_reply comes first because libcurl sees
// it only as a failed callback; then come timeout, connection and TLS failures, then the server's
// own refusal, and last what libcurl alone can tell.
std::string describe_smtp_failure(CURLcode rc, const Conversation& c, const char* errbuf) {
  // libcurl may leave the buffer empty, so its general text for the code stands in.
  std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  if (c.no_mechanism) return "internal client error: No compatible authentication mechanism was found";
  if (rc == CURLE_USE_SSL_FAILED) return "internal client error: STARTTLS is not supported on this server";
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      // No reply at all means the time ran out before the conversation began; after a first reply
      // it is a network error.
      if (c.last_code == 0) return "Connection error: connection timed out";
      return "network error: " + detail;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
      return "Connection error: " + detail;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return "tls error: " + detail;
    default:
      break;
  }
  // The server's words say more than libcurl's code: a refused login with 535 reads "permanent
  // error (535): " and the server's text.
  if (c.error_code >= 400 && c.error_code < 500)
    return fmt::format("transient error ({}): {}", c.error_code, c.error_text);
  if (c.error_code >= 500) return fmt::format("permanent error ({}): {}", c.error_code, c.error_text);
  if (rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR || rc == CURLE_GOT_NOTHING) return "network error: " + detail;
  if (rc == CURLE_WEIRD_SERVER_REPLY) return "response error: " + detail;
  return "internal client error: " + detail;
}

// An empty ca_file leaves libcurl's default certificates in use.
struct Transport {
  SmtpConfig config;
  std::string password;
  std::string ca_file;
};

// Sends once over a connection of its own.
Status smtp_send(const Transport& t, const net::Mailbox& from, const std::vector<net::Mailbox>& to,
                 const std::string& message) {
  const auto& cfg = t.config;
  // The host is placed in a URL below, where these characters would change how it is split: in
  // "a@b" the part before "@" would be taken for a user name.
  if (cfg.host.empty() || std::ranges::any_of(cfg.host, [](unsigned char ch) {
        return ch <= 0x20 || ch == 0x7f || ch == '/' || ch == '@' || ch == '?' || ch == '#' || ch == '\\';
      }))
    return fail("tls error: invalid server name " + json(cfg.host).dump());
  // A bare IPv6 address needs brackets, or its colons would run into the port: "::1" becomes
  // "[::1]".
  std::string host = cfg.host.find(':') != std::string::npos && cfg.host.front() != '[' ? "[" + cfg.host + "]" : cfg.host;
  // The path is the greeting's client name: the address literal of 127.0.0.1.
  std::string url = fmt::format("{}://{}:{}/%5B127.0.0.1%5D", cfg.secure ? "smtps" : "smtp", host, cfg.port);

  CURL* easy = curl_easy_init();
  if (!easy) return fail("internal client error: out of memory");
  Conversation conv;
  conv.secure = cfg.secure;
  conv.message = &message;
  curl_slist* rcpt = nullptr;
  // curl_slist_append copies the string, so the temporary may go. The list itself is not copied by
  // CURLOPT_MAIL_RCPT and is freed only after the transfer.
  for (const auto& m : to) rcpt = curl_slist_append(rcpt, ("<" + m.address + ">").c_str());
  std::string mail_from = "<" + from.address + ">";
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Keeps libcurl from using signals for its timeouts, which don't mix with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  // An empty string, unlike an unset option, also switches off proxies named in the environment.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(easy, CURLOPT_USERNAME, cfg.user.c_str());
  curl_easy_setopt(easy, CURLOPT_PASSWORD, t.password.c_str());
  // Limits libcurl to the two mechanisms on_reply looks for; change both together.
  curl_easy_setopt(easy, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN");
  curl_easy_setopt(easy, CURLOPT_MAIL_FROM, mail_from.c_str());
  curl_easy_setopt(easy, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, &on_read);
  // libcurl keeps only the pointers to conv and errbuf, so both must outlive the handle.
  curl_easy_setopt(easy, CURLOPT_READDATA, &conv);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_reply);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &conv);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectTimeout.count() * 1000));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(kOverallTimeout.count() * 1000));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  if (!t.ca_file.empty()) {
    // With a CA file of its own, the transfer drops the default certificate directory, so that it
    // adds no further authorities.
    curl_easy_setopt(easy, CURLOPT_CAINFO, t.ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  // Blocks the calling thread until the transfer ends or the overall time limit runs out.
  CURLcode rc = curl_easy_perform(easy);
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(easy);
  if (rc != CURLE_OK) return fail(describe_smtp_failure(rc, conv, errbuf));
  return {};
}

// The wording that differs between send_email and the connection test; prepare_transport takes the
// one that fits its caller.
struct SendTexts {
  std::string_view not_configured, no_password;
  bool prefixed;  // "From address invalid: …" / "To address '…' invalid: …"
};
constexpr SendTexts kSendTexts{"SMTP chưa được cấu hình. Vào Settings → Hệ thống → Email để cài đặt.",
                               "Chưa có mật khẩu SMTP trong Keychain. Vào Settings để lưu.", true};
constexpr SendTexts kTestTexts{"SMTP chưa được cấu hình", "Chưa có mật khẩu SMTP", false};

// Configuration, then the password: the steps both commands share.
Result<Transport> prepare_transport(CommandCall& c, const SendTexts& texts) {
  ZELK_TRY(pool, pool_of(c));
  ZELK_TRY(config, load_smtp_config(**pool));
  // Checked before the password, so a user who has set up nothing is told about the settings
  // first.
  if (!*config) return fail(std::string(texts.not_configured));
  ZELK_TRY(store, credential_store_of(c));
  ZELK_TRY(entry, open_credential("zelk:smtp", "password"));
  auto password = credential_get(**store, *entry);
  // A failing store and a missing entry give the same text.
  if (!password || !*password) return fail(std::string(texts.no_password));
  Transport t{**config, **password, {}};
  // Optional: when the network state or its settings can't be had, ca_file stays empty and the
  // command goes on.
  if (auto state = net::net_state_of(c))
    if (auto settings = net::settings_of(**state, c.app.paths().data_dir)) t.ca_file = settings->ca_file;
  return t;
}

// Answers null when nothing is stored. The password is not part of the answer; it lives in the
// credential store.
Reply get_smtp_config(CommandCall& c) {
  ZELK_TRY(pool, pool_of(c));
  ZELK_TRY(config, load_smtp_config(**pool));
  if (!*config) return json(nullptr);
  return Answer::ordered(config_json(**config));
}

// Writes the parsed config, not the page's own JSON, so unknown members are not stored. Whether
// the host is usable is tested only in smtp_send.
Reply save_smtp_config(CommandCall& c) {
  ZELK_TRY(value, c.arg<json>("config"));
  auto config = smtp_config_from_json(*value);
  if (!config) return fail(invalid_args_error(c.name, "config", config.error()));
  ZELK_TRY(pool, pool_of(c));
  ZELK_CHECK(app_meta_write(**pool, "smtp", "config", smtp_config_text(*config)));
  return json(nullptr);
}

// The whole payload is checked before the settings or the password are touched, so a malformed
// call is reported as such even when SMTP is not set up.
Reply send_email(CommandCall& c) {
  ZELK_TRY(payload, c.arg<json>("payload"));
  auto rec = net::Record::of(*payload, "EmailPayload", {"to", "subject", "body"});
  if (!rec) return fail(invalid_args_error(c.name, "payload", rec.error()));
  auto to = rec->get<std::vector<std::string>>("to");
  if (!to) return fail(invalid_args_error(c.name, "payload", to.error()));
  auto subject = rec->get<std::string>("subject");
  if (!subject) return fail(invalid_args_error(c.name, "payload", subject.error()));
  auto body = rec->get<std::string>("body");
  if (!body) return fail(invalid_args_error(c.name, "payload", body.error()));

  ZELK_TRY(transport, prepare_transport(c, kSendTexts));
  const auto& cfg = transport->config;
  auto from = net::parse_mailbox(fmt::format("{} <{}>", cfg.from_name, cfg.from_email));
  if (!from) return fail("From address invalid: " + from.error());
  std::vector<net::Mailbox> recipients;
  // All addresses are parsed before anything is sent, so one bad address stops the message for
  // everyone.
  for (const auto& text : *to) {
    auto m = net::parse_mailbox(text);
    if (!m) return fail(fmt::format("To address '{}' invalid: {}", text, m.error()));
    recipients.push_back(std::move(*m));
  }
  ZELK_TRY(message, net::write_message({*from, recipients, *subject, *body}, std::chrono::system_clock::now()));
  ZELK_CHECK(smtp_send(*transport, *from, recipients, *message));
  return json(nullptr);
}

// A real message from the configured address to itself, so success means that the server accepted
// the login, the sender and the message.
Reply test_smtp_connection(CommandCall& c) {
  ZELK_TRY(transport, prepare_transport(c, kTestTexts));
  const auto& cfg = transport->config;
  ZELK_TRY(from, net::parse_mailbox(fmt::format("{} <{}>", cfg.from_name, cfg.from_email)));
  ZELK_TRY(self, net::parse_mailbox(cfg.from_email));
  // The recipient is the bare address, even if from_email was written with a name.
  self->name.clear();
  const auto& texts = test_message(c.app.paths().data_dir);
  ZELK_TRY(message, net::write_message({*from, {*self}, std::string(texts.subject), std::string(texts.body)},
                                       std::chrono::system_clock::now()));
  // Started after the message is built, so the time covers only connecting, logging in and
  // sending. The steady clock is not moved by changes to the system time.
  auto start = std::chrono::steady_clock::now();
  ZELK_CHECK(smtp_send(*transport, *from, {*self}, *message));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return json(fmt::format("OK ({}ms)", ms));
}

}  // namespace

// The mail module: the SMTP settings, sending and the connection test.
const Module& smtp_module() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const Module module{"smtp",
                             {
                                 {"get_smtp_config", RunMode::Task, &get_smtp_config},
                                 {"save_smtp_config", RunMode::Task, &save_smtp_config},
                                 {"send_email", RunMode::Task, &send_email},
                                 {"test_smtp_connection", RunMode::Task, &test_smtp_connection},
                             },
                             nullptr,
                             {}};
  return module;
}

}  // namespace zelk
