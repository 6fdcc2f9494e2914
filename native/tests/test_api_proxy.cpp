// The cloud API proxy and the session token store: the URL, method and header
// rules, the token capture, the lossy decoding, and the whole command against
// a scripted TLS fake of the API on loopback whose CA the client is given by
// the network settings (verification stays on).
#include <fstream>

#include <gtest/gtest.h>

#include "commands/api_proxy.h"
#include "commands/net/http_client.h"
#include "commands/net/net_state.h"
#include "tests/support/script_server.h"
#include "tests/support/test_app.h"

using namespace zelk;
using zelk::testing::err_text;
using zelk::testing::member_names;
using zelk::testing::ok_value;
using zelk::testing::ordered_value;
using zelk::testing::ScriptServer;
using zelk::testing::TempDir;
using zelk::testing::TestApp;
using zelk::testing::TestAppOptions;

TEST(ApiProxyRules, UrlRule) {
  const std::pair<std::string, bool> cases[] = {
      {"https://api.zelk.app/v1/me", true},
      {"https://API.Zelk.App/v1", true},
      {"https://eu.api.zelk.app/x", true},
      {"https://a.b.api.zelk.app:8443/x?y#z", true},
      {"http://api.zelk.app/", false},
      {"https://user@api.zelk.app/", false},
      {"https://:pw@api.zelk.app/", false},
      {"https://evilapi.zelk.app/", false},
      {"https://api.zelk.app.evil.com/", false},
      {"https://1.2.3.4/", false},
      {"https://evil.com\\@api.zelk.app/", false},
      {"https://evil.com#@api.zelk.app/", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(is_allowed_api_url(url, "api.zelk.app"), ok) << url;
}

TEST(ApiProxyRules, MethodRule) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"get", "GET"},       {"Post", "POST"}, {"PUT", "PUT"},         {"pAtCh", "PATCH"}, {"delete", "DELETE"},
      {"HEAD", std::nullopt}, {"OPTIONS", std::nullopt}, {"GET ", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [m, want] : cases) EXPECT_EQ(parse_api_method(m), want) << m;
}

TEST(ApiProxyRules, HeaderRule) {
  const std::pair<std::string, bool> cases[] = {
      {"Accept", true},
      {"content-type", true},
      {"Accept-Language", true},
      {"X-Client-Version2", true},
      {"x-" + std::string(62, 'a'), true},
      {"x-" + std::string(63, 'a'), false},
      {"x-under_score", false},
      {"x-\xc3\xa9", false},
      {"Authorization", false},
      {"COOKIE", false},
      {"host", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_forwardable_api_header(name), ok) << name;
}

TEST(ApiProxyRules, TokenCapture) {
  struct Case {
    std::string body;
    std::optional<std::string> token;
    std::string answered;
  };
  const Case cases[] = {
      {R"({"user":{"id":1}, "token":"abc"})", "abc", R"({"token":true,"user":{"id":1}})"},
      {R"({"token":"a","token":"b"})", "b", R"({"token":true})"},
      {R"({"token":""})", std::nullopt, R"({"token":""})"},
      {R"({"token":5})", std::nullopt, R"({"token":5})"},
      {R"({"data":{"token":"x"}})", std::nullopt, R"({"data":{"token":"x"}})"},
      {R"(["token"])", std::nullopt, R"(["token"])"},
      {"<html>", std::nullopt, "<html>"},
  };
  for (const auto& c : cases) {
    auto r = capture_response_token(c.body);
    EXPECT_EQ(r.token, c.token) << c.body;
    EXPECT_EQ(r.body, c.answered) << c.body;
  }
}

TEST(HttpLayer, HeaderChecksRefuseInjection) {
  EXPECT_TRUE(net::valid_header_value("a\tb c"));
  EXPECT_FALSE(net::valid_header_value("a\r\nX-Evil: 1"));
  EXPECT_FALSE(net::valid_header_value("a\nb"));
  EXPECT_FALSE(net::valid_header_value(std::string("a\0b", 3)));
  EXPECT_TRUE(net::valid_header_name("X-Ok_1"));
  EXPECT_FALSE(net::valid_header_name("Bad Name"));
  EXPECT_FALSE(net::valid_header_name("Bad:Name"));
  EXPECT_FALSE(net::valid_header_name(""));
}

// --- the commands -----------------------------------------------------------

class ApiProxyCommands : public ::testing::Test {
 protected:
  TempDir certs;
  TempDir data;
  std::unique_ptr<ScriptServer> server;
  std::unique_ptr<TestApp> app;

  void SetUp() override {
    server = std::make_unique<ScriptServer>("cloud_api.py", std::vector<std::string>{certs.path().string()});
    ASSERT_GT(server->port(), 0) << "the fake API did not start";
    std::ofstream(data / "network-settings.json")
        << json{{"cloudApiDomain", "localhost"}, {"caFile", (certs / "ca.pem").string()}}.dump();
    TestAppOptions o;
    o.data_dir = data.path();
    app = std::make_unique<TestApp>(std::move(o));
  }
  std::string url(const std::string& path) { return "https://localhost:" + std::to_string(server->port()) + path; }
  Reply request(json req) { return app->call("api_request", {{"req", std::move(req)}}); }
  int served() { return std::stoi(ok_value(request({{"url", url("/count")}}))["body"].get<std::string>()); }
  std::optional<std::string> stored_token() {
    auto r = app->credentials().read({"zelk:auth", "token"});
    if (!r) return std::nullopt;
    return std::string(r->begin(), r->end());
  }
  json echo_headers(const json& reply) {
    return json::parse(reply["body"].get<std::string>())["headers"];
  }
  static std::optional<std::string> header(const json& headers, const std::string& name) {
    for (const auto& h : headers) {
      std::string n = h[0];
      for (auto& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (n == name) return h[1].get<std::string>();
    }
    return std::nullopt;
  }
};

TEST_F(ApiProxyCommands, CapturesTheTokenIntoTheCredentialStoreOnly) {
  auto r = ok_value(request({{"url", url("/login")}, {"method", "post"}, {"body", "{}"}, {"captureToken", true}}));
  EXPECT_EQ(r["status"], 200);
  EXPECT_EQ(r["body"], R"({"token":true,"user":{"id":7}})");
  EXPECT_EQ(r["contentType"], "application/json");
  EXPECT_EQ(stored_token(), "tok-captured-123");
  // Later requests carry it; the page never sees it.
  auto echo = ok_value(request({{"url", url("/echo")}}));
  EXPECT_EQ(header(echo_headers(echo), "authorization"), "Bearer tok-captured-123");
  // Nowhere on disk in the clear (database, log, settings).
  for (const auto& f : std::filesystem::recursive_directory_iterator(data.path())) {
    if (!f.is_regular_file()) continue;
    std::ifstream in(f.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("tok-captured-123"), std::string::npos) << f.path();
  }
  EXPECT_EQ(app->log_text().find("tok-captured-123"), std::string::npos);
}

TEST_F(ApiProxyCommands, TheAnswerKeepsItsMembersOrder) {
  auto sent = ordered_value(app->call_raw("api_request", {{"req", {{"url", url("/echo")}}}}));
  EXPECT_EQ(member_names(sent), (std::vector<std::string>{"status", "body", "contentType"}));
}

TEST_F(ApiProxyCommands, NoCaptureOnErrorsOrUnusableBodies) {
  for (std::string path : {"/login401", "/empty-token", "/nested", "/no-type"}) {
    auto r = ok_value(request({{"url", url(path)}, {"captureToken", true}}));
    EXPECT_NE(r["body"].get<std::string>().find(path == "/no-type" ? "plain" : "token"), std::string::npos) << path;
  }
  EXPECT_EQ(stored_token(), std::nullopt);
  auto echo = ok_value(request({{"url", url("/echo")}}));
  EXPECT_EQ(header(echo_headers(echo), "authorization"), std::nullopt);
}

TEST_F(ApiProxyCommands, ForwardsOnlyAllowedHeadersAndTheBodyAsGiven) {
  auto r = ok_value(request({{"url", url("/echo")},
                             {"method", "PUT"},
                             {"headers",
                              {{"X-Trace", "t1"},
                               {"Content-Type", "text/plain"},
                               {"Cookie", "c=1"},
                               {"x-long", std::string(1025, 'v')},
                               {"x-max", std::string(1024, 'v')}}},
                             {"body", ""}}));
  auto body = json::parse(r["body"].get<std::string>());
  EXPECT_EQ(body["method"], "PUT");
  auto h = body["headers"];
  EXPECT_EQ(header(h, "x-trace"), "t1");
  EXPECT_EQ(header(h, "content-type"), "text/plain");
  EXPECT_EQ(header(h, "cookie"), std::nullopt);
  EXPECT_EQ(header(h, "x-long"), std::nullopt);
  EXPECT_EQ(header(h, "x-max"), std::string(1024, 'v'));
  EXPECT_EQ(header(h, "accept"), "*/*");
  EXPECT_EQ(header(h, "expect"), std::nullopt);
  EXPECT_EQ(header(h, "content-length"), "0");
  // No body: no Content-Type is made up.
  auto get = json::parse(ok_value(request({{"url", url("/echo")}}))["body"].get<std::string>());
  EXPECT_EQ(header(get["headers"], "content-type"), std::nullopt);
  EXPECT_EQ(get["method"], "GET");
}

TEST_F(ApiProxyCommands, AnswersWhatTheServerSaid) {
  auto redirect = ok_value(request({{"url", url("/redirect")}}));
  EXPECT_EQ(redirect["status"], 302);
  EXPECT_EQ(redirect["body"], "moved");
  auto no_type = ok_value(request({{"url", url("/no-type")}}));
  EXPECT_TRUE(no_type["contentType"].is_null());
  auto bad = ok_value(request({{"url", url("/bad-utf8")}}));
  EXPECT_EQ(bad["body"], "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD");
}

TEST_F(ApiProxyCommands, SizeCapsAndTimeOut) {
  EXPECT_EQ(err_text(request({{"url", url("/declared-big")}})), "api_request: phản hồi quá lớn");
  EXPECT_EQ(err_text(request({{"url", url("/over-cap")}})), "api_request: phản hồi quá lớn");
  auto exact = ok_value(request({{"url", url("/exact-cap")}}));
  EXPECT_EQ(exact["body"].get<std::string>().size(), 67108864u);
  auto t0 = std::chrono::steady_clock::now();
  auto slow = err_text(request({{"url", url("/slow")}, {"timeoutMs", 0}}));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(slow.starts_with("api_request: error sending request")) << slow;
  EXPECT_LT(took, std::chrono::seconds(4));
}

TEST_F(ApiProxyCommands, RefusalsBeforeAnyConnection) {
  int before = served();
  struct Case {
    json req;
    std::string error;
  };
  const Case cases[] = {
      {{{"url", "https://api.zelk.app.evil.test/"}}, "api_request: chỉ gọi được máy chủ Zelk"},
      {{{"url", "http://localhost:" + std::to_string(server->port()) + "/echo"}}, "api_request: chỉ gọi được máy chủ Zelk"},
      {{{"url", url("/echo")}, {"method", "HEAD"}}, "api_request: method không hợp lệ"},
      {{{"url", url("/echo")}, {"headers", {{"X-Evil", "a\r\nInjected: 1"}}}}, "api_request: builder error"},
      {{{"url", url("/echo")}, {"timeoutMs", 1.0}},
       "invalid args `req` for command `api_request`: invalid type: floating point `1`, expected u64"},
      {{{"url", url("/echo")}, {"timeoutMs", -1}},
       "invalid args `req` for command `api_request`: invalid value: integer `-1`, expected u64"},
      {{{"url", url("/echo")}, {"captureToken", nullptr}},
       "invalid args `req` for command `api_request`: invalid type: null, expected a boolean"},
      {{{"method", "GET"}}, "invalid args `req` for command `api_request`: missing field `url`"},
      {{{"url", url("/echo")}, {"headers", {{"x-a", 1}}}},
       "invalid args `req` for command `api_request`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(err_text(request(c.req)), c.error) << c.req.dump();
  // A token holding a line break never reaches the wire either.
  app->credentials().write({"zelk:auth", "token"}, std::vector<std::uint8_t>{'a', '\n', 'b'});
  EXPECT_EQ(ok_value(app->call("auth_token_load")), true);
  EXPECT_EQ(err_text(request({{"url", url("/echo")}})), "api_request: builder error");
  EXPECT_TRUE(ok_value(app->call("auth_token_clear")).is_null());
  EXPECT_EQ(served(), before);
}

// --- loopback stand-ins for named hosts (test builds) -----------------------

TEST(TestRoutes, TargetRule) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {{"127.0.0.1:8443", true}, {"[::1]:443", true},      {"127.0.0.1:65535", true},
                        {"127.0.0.1:65536", false}, {"127.0.0.1:", false},  {"127.0.0.1:08", false},
                        {"10.0.0.1:443", false},    {"localhost:443", false}, {"127.0.0.1:80x", false},
                        {"[::1]", false},           {"127.0.0.2:443", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(net::is_loopback_connect_target(c.text), c.ok) << c.text;
}

TEST(TestRoutes, SettingsRefuseAnythingButNamedHostsToLoopback) {
  struct Case {
    json routes;
    std::string error;  // empty: accepted
  };
  const std::string to_loopback = " must go to 127.0.0.1:port or [::1]:port";
  const Case cases[] = {
      {{{"api.zelk.app", "127.0.0.1:8443"}, {"Oauth2.GoogleAPIs.com.", "[::1]:9000"}}, ""},
      {json::object(), ""},
      {{{"api.zelk.app", "10.0.0.5:443"}}, "testRoutes: \"api.zelk.app\"" + to_loopback},
      {{{"api.zelk.app", "api.zelk.app:443"}}, "testRoutes: \"api.zelk.app\"" + to_loopback},
      {{{"api.zelk.app", "127.0.0.1"}}, "testRoutes: \"api.zelk.app\"" + to_loopback},
      {{{"api.zelk.app", 8443}}, "testRoutes: \"api.zelk.app\"" + to_loopback},
      {{{"10.0.0.5", "127.0.0.1:443"}}, "testRoutes: \"10.0.0.5\" is not a host name"},
      {{{"", "127.0.0.1:443"}}, "testRoutes: \"\" is not a host name"},
      {{{"a..b", "127.0.0.1:443"}}, "testRoutes: \"a..b\" is not a host name"},
      {{{"evil.com:443", "127.0.0.1:443"}}, "testRoutes: \"evil.com:443\" is not a host name"},
      {json::array({"api.zelk.app"}), "testRoutes must be an object of host names to loopback targets"},
      {"api.zelk.app=127.0.0.1:443", "testRoutes must be an object of host names to loopback targets"},
  };
  for (const auto& c : cases) {
    TempDir data;
    std::ofstream(data / "network-settings.json") << json{{"testRoutes", c.routes}}.dump();
    auto loaded = net::load_network_settings(data.path());
    if (c.error.empty()) {
      ASSERT_TRUE(loaded) << c.routes.dump() << ": " << loaded.error();
      EXPECT_EQ(loaded->test_routes.size(), c.routes.size());
    } else {
      ASSERT_FALSE(loaded) << c.routes.dump();
      EXPECT_EQ(loaded.error(), "network settings: " + c.error);
    }
  }
}

TEST(TestRoutes, TheMarketplaceBaseIsHttpsOn127001Only) {
  const std::pair<std::string, bool> cases[] = {
      {"https://127.0.0.1:8443/api/v1", true},   {"https://127.0.0.1:8443", true},
      {"http://127.0.0.1:8443/api/v1", false},   {"https://127.0.0.1/api/v1", false},
      {"https://[::1]:8443/api/v1", false},      {"https://localhost:8443/api/v1", false},
      {"https://10.0.0.5:8443/api/v1", false},   {"https://api.zelk.app/api/v1", false},
      {"https://u:p@127.0.0.1:8443/", false},    {"https://127.0.0.1:8443/?q=1", false},
      {"https://127.0.0.1.evil.com:8443/", false}, {"", false},
  };
  for (const auto& [base, ok] : cases) {
    EXPECT_EQ(net::is_loopback_https_base(base), ok) << base;
    TempDir data;
    std::ofstream(data / "network-settings.json") << json{{"marketplaceBase", base}}.dump();
    auto loaded = net::load_network_settings(data.path());
    EXPECT_EQ(loaded.has_value(), ok) << base;
  }
}

TEST(TestRoutes, OnlyTheNamedHostIsRouted) {
  net::NetworkSettings s;
  s.test_routes = *net::parse_test_routes(json{{"API.zelk.app.", "127.0.0.1:8443"}, {"b.test", "[::1]:9000"}});
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"api.zelk.app", "api.zelk.app::127.0.0.1:8443"},
      {"Api.Zelk.App", "Api.Zelk.App::127.0.0.1:8443"},
      {"b.test", "b.test::[::1]:9000"},
      {"eu.api.zelk.app", std::nullopt},
      {"zelk.app", std::nullopt},
      {"b.test.evil.com", std::nullopt},
  };
  for (const auto& [host, want] : cases) EXPECT_EQ(net::connect_to_for(s, host), want) << host;
}

// A test app whose requests for the named hosts connect to the stand-in, trusting its test CA.
TestApp app_routing(ScriptServer& server, const TempDir& certs, const TempDir& data, std::vector<std::string> hosts) {
  json routes = json::object();
  for (const auto& h : hosts) routes[h] = "127.0.0.1:" + std::to_string(server.port());
  std::ofstream(data / "network-settings.json") << json{{"testRoutes", routes}, {"caFile", (certs / "ca.pem").string()}}.dump();
  TestAppOptions o;
  o.data_dir = data.path();
  return TestApp(std::move(o));
}

bool has_host_header(const json& echo, std::string_view host) {
  for (const auto& h : echo["headers"])
    if (h[0] == "Host" && h[1] == host) return true;
  return false;
}

TEST(TestRoutes, CloudRequestsReachTheStandInUnderTheCloudName) {
  TempDir certs;
  TempDir data;
  ScriptServer server("cloud_api.py", {certs.path().string(), "127.0.0.1", "api.zelk.app"});
  ASSERT_GT(server.port(), 0) << "the fake API did not start";
  TestApp app = app_routing(server, certs, data, {"api.zelk.app"});
  auto reply = ok_value(app.call("api_request", {{"req", {{"url", "https://api.zelk.app/echo?x=1"}}}}));
  ASSERT_EQ(reply["status"], 200) << reply.dump();
  auto echo = json::parse(reply["body"].get<std::string>());
  EXPECT_EQ(echo["path"], "/echo?x=1");
  EXPECT_TRUE(has_host_header(echo, "api.zelk.app")) << echo["headers"].dump();
}

TEST(TestRoutes, OAuthRequestsToARoutedHostReachTheStandIn) {
  TempDir certs;
  TempDir data;
  ScriptServer server("cloud_api.py", {certs.path().string(), "127.0.0.1", "provider.zelk.test"});
  ASSERT_GT(server.port(), 0) << "the fake API did not start";
  TestApp app = app_routing(server, certs, data, {"provider.zelk.test"});
  auto body = ok_value(app.call("oauth_fetch_user_info", {{"userInfoUrl", "https://provider.zelk.test/echo"}, {"accessToken", "tk"}}));
  auto echo = json::parse(body.get<std::string>());
  EXPECT_EQ(echo["path"], "/echo");
  EXPECT_TRUE(has_host_header(echo, "provider.zelk.test")) << echo["headers"].dump();
  // Loopback itself, not routed, is still refused to OAuth requests.
  auto text = err_text(app.call("oauth_fetch_user_info", {{"userInfoUrl", "https://127.0.0.1:" + std::to_string(server.port()) + "/echo"},
                                                         {"accessToken", "tk"}}));
  EXPECT_TRUE(text.starts_with("HTTP error: error sending request")) << text;
}

TEST(TestRoutes, TheCertificateMustStillNameTheRoutedHost) {
  TempDir certs;
  TempDir data;
  // A certificate for "localhost" only: the stand-in is neither the cloud nor the provider.
  ScriptServer server("cloud_api.py", {certs.path().string()});
  ASSERT_GT(server.port(), 0) << "the fake API did not start";
  TestApp app = app_routing(server, certs, data, {"api.zelk.app", "provider.zelk.test"});
  auto cloud = err_text(app.call("api_request", {{"req", {{"url", "https://api.zelk.app/api/v1/echo"}}}}));
  EXPECT_TRUE(cloud.starts_with("api_request: error sending request")) << cloud;
  auto oauth = err_text(app.call("oauth_fetch_user_info", {{"userInfoUrl", "https://provider.zelk.test/echo"}, {"accessToken", "tk"}}));
  EXPECT_TRUE(oauth.starts_with("HTTP error: error sending request")) << oauth;
}

// --- the token store --------------------------------------------------------

TEST(SessionToken, LoadImportClear) {
  TestApp app;
  auto& creds = app.credentials();
  EXPECT_EQ(ok_value(app.call("auth_token_load")), false);
  creds.write({"zelk:auth", "token"}, {});
  EXPECT_EQ(ok_value(app.call("auth_token_load")), false);  // an empty secret is no token
  EXPECT_EQ(err_text(app.call("auth_token_import", {{"token", " \n\t "}})), "token không hợp lệ");
  EXPECT_EQ(err_text(app.call("auth_token_import", {{"token", std::string(4097, 'a')}})), "token không hợp lệ");
  EXPECT_EQ(ok_value(app.call("auth_token_import", {{"token", "  legacy-token\n"}})), true);
  auto stored = creds.read({"zelk:auth", "token"});
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::string(stored->begin(), stored->end()), "legacy-token");
  // A second import keeps the first token.
  EXPECT_EQ(ok_value(app.call("auth_token_import", {{"token", "other"}})), false);
  // A cached token answers true even when the store lost it.
  creds.erase({"zelk:auth", "token"});
  EXPECT_EQ(ok_value(app.call("auth_token_load")), true);
  EXPECT_TRUE(ok_value(app.call("auth_token_clear")).is_null());
  EXPECT_EQ(ok_value(app.call("auth_token_load")), false);
  // 4096 bytes pass the length rule; the credential store's own limit then
  // answers (the cache already holds the token, as after any failed write).
  EXPECT_EQ(err_text(app.call("auth_token_import", {{"token", std::string(4096, 'b')}})),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(read_api_token(*app.app().state<net::NetState>()), std::string(4096, 'b'));
  // The page's credential commands cannot reach it.
  EXPECT_EQ(err_text(app.call("keychain_get", {{"service", "zelk:auth"}, {"account", "token"}})),
            "Service 'zelk:auth' không được phép");
}

TEST(SessionToken, StoredButNotCachedIsKeptByImport) {
  TestApp app;
  std::string t = "stored-token";
  app.credentials().write({"zelk:auth", "token"}, std::vector<std::uint8_t>(t.begin(), t.end()));
  EXPECT_EQ(ok_value(app.call("auth_token_import", {{"token", "new"}})), false);
  auto state = app.app().state<net::NetState>();
  EXPECT_EQ(read_api_token(*state), "stored-token");
}

TEST(AppleNotes, UnsupportedOnThisDesktop) {
  TestApp app;
  EXPECT_EQ(err_text(app.call("apple_notes_export", {{"anything", 1}})), "apple_notes_unsupported");
  EXPECT_EQ(err_text(app.call("apple_notes_page", {{"start", 0}, {"count", 50}})), "apple_notes_unsupported");
  EXPECT_TRUE(ok_value(app.call("apple_notes_cleanup")).is_null());
  const std::pair<json, std::string> refused[] = {
      {{{"start", 0}, {"count", -1}}, "invalid args `count` for command `apple_notes_page`: invalid value: integer `-1`, expected u64"},
      {{{"start", 1.0}, {"count", 1}}, "invalid args `start` for command `apple_notes_page`: invalid type: floating point `1`, expected u64"},
      {{{"count", 1}}, "command apple_notes_page missing required key start"},
      {{{"start", nullptr}, {"count", 1}}, "invalid args `start` for command `apple_notes_page`: invalid type: null, expected u64"},
  };
  for (const auto& [args, error] : refused) EXPECT_EQ(err_text(app.call("apple_notes_page", args)), error) << args.dump();
}
