// The outbound guard: the URL parser's reading of hosts (the forms an
// attacker writes an internal address in), the URL rule, the address tables,
// the name rule with an injected resolver, and the guarded exchange against a
// loopback server with a recording socket hook: a refused host never gets a
// socket, and the socket check refuses an internal address on its own.
#include <atomic>

#include <gtest/gtest.h>

#include "commands/ics_fetch.h"
#include "commands/net/address_guard.h"
#include "commands/net/guarded_fetch.h"
#include "commands/net_fetch.h"

using namespace zelk;
using namespace zelk::net;

TEST(UrlParser, HostsAndSerialisation) {
  const std::pair<std::string, std::string> cases[] = {
      {"HTTP://Example.COM/a", "http://example.com/a"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://0/", "http://0.0.0.0/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"http://example.com:80/", "http://example.com/"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"http://example.com:8080", "http://example.com:8080/"},
      {"http://evil.com\\@good.com/", "http://evil.com/@good.com/"},
      {"http://user:pa ss@host/", "http://user:pa%20ss@host/"},
      {"http:\\\\host\\a\\..\\b", "http://host/b"},
      {"http://host/a/./b/../c", "http://host/a/c"},
      {"http://host/%2e%2E/x", "http://host/x"},
      {"http://host/sp ace?q=a b#f g", "http://host/sp%20ace?q=a%20b#f%20g"},
      {"http://b\xc3\xbc" "cher.de/", "http://xn--bcher-kva.de/"},
      {"http://%6c%6fcalhost/", "http://localhost/"},
      {"  http://host/\t\n ", "http://host/"},
      {"http://LOCALHOST./", "http://localhost./"},
      {"mailto:a@b", "mailto:a@b"},
  };
  for (const auto& [in, want] : cases) {
    auto u = parse_url(in);
    ASSERT_TRUE(u) << in << ": " << u.error();
    EXPECT_EQ(u->href(), want) << in;
  }
  const std::pair<std::string, std::string> bad[] = {
      {"http://", "empty host"},
      {"/relative", "relative URL without a base"},
      {"http://host:99999/", "invalid port number"},
      {"http://host:8a/", "invalid port number"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://a<b/", "invalid domain character"},
      {"http://a%00b/", "invalid domain character"},
      {"http://u@/", "empty host"},
  };
  for (const auto& [in, want] : bad) {
    auto u = parse_url(in);
    ASSERT_FALSE(u) << in << " parsed as " << u->href();
    EXPECT_EQ(u.error(), want) << in;
  }
}

TEST(UrlParser, RelativeReferences) {
  auto base = parse_url("http://a.example/b/c?q#f");
  ASSERT_TRUE(base);
  const std::pair<std::string, std::string> cases[] = {
      {"/x", "http://a.example/x"},
      {"x", "http://a.example/b/x"},
      {"../x", "http://a.example/x"},
      {"?z", "http://a.example/b/c?z"},
      {"//other.example:81/p", "http://other.example:81/p"},
      {"https://s.example/", "https://s.example/"},
      {"http:x", "http://a.example/b/x"},
  };
  for (const auto& [in, want] : cases) {
    auto u = parse_url(in, &*base);
    ASSERT_TRUE(u) << in;
    EXPECT_EQ(u->href(), want) << in;
  }
}

TEST(AddressGuard, InternalAddresses) {
  const std::pair<std::string, bool> cases[] = {
      {"0.0.0.0", true},        {"0.1.2.3", false},        {"10.255.0.1", true},       {"100.64.0.1", true},
      {"100.127.255.255", true}, {"100.128.0.1", false},   {"127.8.9.10", true},       {"169.254.169.254", true},
      {"172.15.0.1", false},    {"172.16.0.1", true},      {"172.31.255.255", true},   {"172.32.0.1", false},
      {"192.168.1.1", true},    {"192.169.0.1", false},    {"224.0.0.1", true},        {"239.255.255.250", true},
      {"240.0.0.1", false},     {"255.255.255.255", true}, {"8.8.8.8", false},         {"203.0.113.5", false},
      {"::", true},             {"::1", true},             {"::2", false},             {"fe80::1", true},
      {"febf::1", true},        {"fec0::1", false},        {"fc00::1", true},          {"fd00::1", true},
      {"ff02::1", true},        {"::ffff:10.0.0.1", true}, {"::ffff:8.8.8.8", false},  {"::ffff:127.0.0.1", true},
      {"2001:db8::1", false},   {"::127.0.0.1", false},
  };
  for (const auto& [text, internal] : cases) {
    auto ip = parse_ip_literal(text);
    ASSERT_TRUE(ip) << text;
    EXPECT_EQ(is_internal_ip(*ip), internal) << text;
  }
}

TEST(AddressGuard, UrlRule) {
  const std::pair<std::string, std::string> cases[] = {  // url, error ("" passes)
      {"http://localhost:11434/api", ""},
      {"https://127.0.0.1:11434/", ""},
      {"http://[::1]:11434/", ""},
      {"http://LOCALHOST:11434/", ""},
      {"http://127.1:11434/", ""},
      {"http://localhost/", "Địa chỉ nội bộ bị chặn (SSRF): localhost"},
      {"http://localhost:8080/", "Địa chỉ nội bộ bị chặn (SSRF): localhost"},
      {"http://127.0.0.1:11435/", "Địa chỉ nội bộ bị chặn (SSRF): 127.0.0.1"},
      {"http://127.0.0.2:11434/", "Địa chỉ nội bộ bị chặn (SSRF): 127.0.0.2"},
      {"ftp://localhost:11434/", "Scheme 'ftp' không được phép (chỉ http/https)"},
      {"HTTPS://EXAMPLE.COM/", ""},
      {"relative/path", "URL không hợp lệ: relative URL without a base"},
      {"http://", "URL không hợp lệ: empty host"},
      {"http://api.Localhost/", "Địa chỉ nội bộ bị chặn (SSRF): api.localhost"},
      {"http://localhost.example.com/", ""},
      {"http://mylocalhost/", ""},
      {"http://localhost./", ""},  // stopped by the name rule instead
      {"http://[::ffff:10.0.0.1]/", "Địa chỉ nội bộ bị chặn (SSRF): [::ffff:a00:1]"},
      {"http://[::ffff:8.8.8.8]/", ""},
      {"http://[fe80::1]/", "Địa chỉ nội bộ bị chặn (SSRF): [fe80::1]"},
      {"http://[fd00::1]/", "Địa chỉ nội bộ bị chặn (SSRF): [fd00::1]"},
      {"http://[fec0::1]/", ""},
      {"http://0/", "Địa chỉ nội bộ bị chặn (SSRF): 0.0.0.0"},
      {"http://0.1.2.3/", ""},
      {"http://0x7f000001/", "Địa chỉ nội bộ bị chặn (SSRF): 127.0.0.1"},
      {"http://017700000001/", "Địa chỉ nội bộ bị chặn (SSRF): 127.0.0.1"},
      {"http://169.254.169.254/latest/", "Địa chỉ nội bộ bị chặn (SSRF): 169.254.169.254"},
      {"http://evil.example\\@10.0.0.1/", ""},  // the host is evil.example
      {"http://10.0.0.1\\@evil.example/", "Địa chỉ nội bộ bị chặn (SSRF): 10.0.0.1"},
      {"file:///etc/passwd", "Scheme 'file' không được phép (chỉ http/https)"},
      {"javascript:alert(1)", "Scheme 'javascript' không được phép (chỉ http/https)"},
  };
  for (const auto& [url, error] : cases) {
    auto r = check_fetch_url(url);
    EXPECT_EQ(r ? std::string() : r.error(), error) << url;
  }
}

TEST(AddressGuard, NameRule) {
  auto fixed = [](std::vector<std::string> answer) -> Resolver {
    return [answer](const std::string&, std::chrono::milliseconds) -> Result<std::vector<IpAddress>> {
      std::vector<IpAddress> out;
      for (const auto& a : answer) out.push_back(*parse_ip_literal(a));
      return out;
    };
  };
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"203.0.113.5"}, ""},
      {{"10.0.0.5", "203.0.113.5"}, "Host 'h.test' resolve tới địa chỉ nội bộ 10.0.0.5 — bị chặn (SSRF)"},
      {{"203.0.113.5", "10.0.0.5"}, "Host 'h.test' resolve tới địa chỉ nội bộ 10.0.0.5 — bị chặn (SSRF)"},
      {{"::ffff:127.0.0.1"}, "Host 'h.test' resolve tới địa chỉ nội bộ ::ffff:7f00:1 — bị chặn (SSRF)"},
      {{"2001:db8::1", "fe80::2"}, "Host 'h.test' resolve tới địa chỉ nội bộ fe80::2 — bị chặn (SSRF)"},
      {{}, "Host 'h.test' không resolve được địa chỉ nào"},
  };
  for (const auto& [answer, error] : cases) {
    auto r = check_resolved_addresses(fixed(answer), "h.test", std::chrono::seconds(1));
    EXPECT_EQ(r ? std::string() : r.error(), error);
  }
}

// --- the exchange against a loopback server ---------------------------------

TEST(GuardedSockets, RefusedNamesNeverGetASocket) {
  std::vector<std::string> seen;
  std::mutex m;
  ClientOptions o;
  o.name = "test";
  o.guard_sockets = true;
  o.on_socket = [&](const std::string& a, bool ok) {
    std::lock_guard l(m);
    seen.push_back(a + (ok ? " allowed" : " refused"));
  };
  auto client = HttpClient::build(o);
  ASSERT_TRUE(client);
  // A rebinding name: public on the first lookup, loopback on every later one.
  std::atomic<int> lookups{0};
  Resolver rebinding = [&](const std::string&, std::chrono::milliseconds) -> Result<std::vector<IpAddress>> {
    return std::vector<IpAddress>{*parse_ip_literal(lookups++ == 0 ? "203.0.113.7" : "127.0.0.1")};
  };
  Exchange ex;
  ex.client = client->get();
  ex.resolver = &rebinding;
  ex.total = std::chrono::seconds(2);
  ex.redirect = &fetch_redirect_policy;
  // The first answer passes the name rule; the exchange resolves again,
  // once, and is refused before any socket: what is connected to is what
  // that one lookup approved, never a second answer.
  ASSERT_TRUE(check_resolved_addresses(rebinding, "rebind.test", std::chrono::seconds(1)));
  auto second = run_exchange(ex, *parse_url("http://rebind.test:9/"), HttpRequest{});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, ExchangeFailure::Resolve);
  EXPECT_EQ(describe_exchange_error(second.error()), "error sending request for url (http://rebind.test:9/)");
  EXPECT_EQ(lookups.load(), 2);
  EXPECT_TRUE(seen.empty());

  // The socket check on its own: a pin straight to loopback (as if the name
  // rule had been bypassed) is refused at socket opening.
  seen.clear();
  HttpRequest r;
  r.url = "http://pinned.test:9/";
  r.resolve = {"pinned.test:9:127.0.0.1"};
  auto pinned = (*client)->send(r);
  ASSERT_FALSE(pinned);
  EXPECT_EQ(pinned.error().kind, HttpFailure::Blocked);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "127.0.0.1 refused");
  // Mapped and bracketed forms reach the same check.
  seen.clear();
  r.url = "http://[::ffff:127.0.0.1]:9/";
  r.resolve.clear();
  auto mapped = (*client)->send(r);
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error().kind, HttpFailure::Blocked);
}

TEST(IcsRules, UrlRedirectsAndValidators) {
  const std::pair<std::string, std::string> urls[] = {
      {"  https://feeds.example/x.ics  ", ""},
      {"http://u@feeds.example/", "invalid_url"},
      {"http://:p@feeds.example/", "invalid_url"},
      {"ftp://feeds.example/", "invalid_url"},
      {"webcal://feeds.example/", "invalid_url"},
      {"http://localhost:11434/", "blocked_address"},
      {"http://localhost:8080/", "blocked_address"},
      {"http://10.1.2.3/", "blocked_address"},
      {"nonsense", "invalid_url"},
  };
  for (const auto& [u, want] : urls) {
    auto r = check_ics_url(u);
    EXPECT_EQ(r ? std::string() : r.error(), want) << u;
  }
  std::vector<std::string> four(4, "http://a.example/"), five(5, "http://a.example/");
  EXPECT_EQ(ics_redirect_policy(*parse_url("http://b.example/"), four).kind, RedirectDecision::Follow);
  EXPECT_EQ(ics_redirect_policy(*parse_url("http://b.example/"), five).cause, "too_many_redirects");
  EXPECT_EQ(ics_redirect_policy(*parse_url("http://127.0.0.1/"), four).cause, "blocked_address");
  EXPECT_EQ(ics_validator("  \"abc\"  "), "\"abc\"");
  EXPECT_EQ(ics_validator(std::string(512, 'a')), std::string(512, 'a'));
  EXPECT_EQ(ics_validator(std::string(513, 'a')), std::nullopt);
  EXPECT_EQ(ics_validator("a\tb"), std::nullopt);
  EXPECT_EQ(ics_validator("   "), std::nullopt);
  EXPECT_EQ(ics_validator("caf\xc3\xa9"), std::nullopt);
  EXPECT_TRUE(looks_like_icalendar("\xEF\xBB\xBF\r\n\r\n  BeGiN:VCalendar\r\n"));
  EXPECT_FALSE(looks_like_icalendar("<html>BEGIN:VCALENDAR"));
  EXPECT_FALSE(looks_like_icalendar(""));
  EXPECT_FALSE(looks_like_icalendar("BEGIN:VCALENDA"));
}

TEST(FetchRules, MethodsRedirectsAndHeaders) {
  for (std::string m : {"GET", "PROPFIND", "get", "M-SEARCH"}) EXPECT_TRUE(valid_fetch_method(m)) << m;
  for (std::string m : {"", "GET ", "G(T", "G\r\nT"}) EXPECT_FALSE(valid_fetch_method(m)) << m;
  std::vector<std::string> nine(9, "http://a.example/"), ten(10, "http://a.example/");
  EXPECT_EQ(fetch_redirect_policy(*parse_url("http://b.example/"), nine).kind, RedirectDecision::Follow);
  EXPECT_EQ(fetch_redirect_policy(*parse_url("http://b.example/"), ten).kind, RedirectDecision::Fail);
  EXPECT_EQ(fetch_redirect_policy(*parse_url("http://localhost:11434/"), nine).kind, RedirectDecision::Stop);
  EXPECT_EQ(fetch_redirect_policy(*parse_url("http://10.0.0.1/"), nine).kind, RedirectDecision::Stop);
  auto h = fetch_response_headers({{"Set-Cookie", "a=1"}, {"set-cookie", "b=2"}, {"X-Bin", "caf\xc3\xa9"}, {"X-T", "a\tb"}});
  EXPECT_EQ(h, json({{"set-cookie", "a=1, b=2"}, {"x-t", "a\tb"}}));
}
