// The command bridge without the web engine: which requests may reach a
// command, how a call is read and how answers are encoded.
#include <gtest/gtest.h>

#include <regex>

#include "framework/bridge.h"

using namespace zelk;
using namespace zelk::bridge;

TEST(Bridge, RefusesEveryRequestThatIsNotOursBeforeRunning) {
  const std::string token(64, 'a');
  struct Case {
    std::string_view name;
    Request req;
    bool allowed;
  };
  auto base = [&] {
    Request r;
    r.token = token;
    r.method = "POST";
    r.path = std::string(kIpcPath);
    r.origin = std::string(kOrigin);
    r.content_type = "application/json";
    r.from_main_view = true;
    return r;
  };
  auto with = [&](auto change) {
    Request r = base();
    change(r);
    return r;
  };
  const Case cases[] = {
      {"our page", base(), true},
      {"no origin header", with([](Request& r) { r.origin.reset(); }), true},
      {"charset parameter", with([](Request& r) { r.content_type = "application/json; charset=UTF-8"; }), true},
      // Without the launch token nothing else counts, not even a request
      // that looks exactly like ours (a no-cors fetch of a sandboxed frame
      // sends no Origin and keeps a Blob's JSON type).
      {"no token", with([](Request& r) { r.token.reset(); }), false},
      {"no token, no origin", with([](Request& r) { r.token.reset(); r.origin.reset(); }), false},
      {"no token, null origin", with([](Request& r) { r.token.reset(); r.origin = "null"; }), false},
      {"empty token", with([](Request& r) { r.token = ""; }), false},
      {"wrong token", with([&](Request& r) { r.token = std::string(63, 'a') + "b"; }), false},
      {"token prefix", with([&](Request& r) { r.token = token.substr(0, 63); }), false},
      {"token and more", with([&](Request& r) { r.token = token + "a"; }), false},
      {"token in other case", with([&](Request& r) { r.token = std::string(64, 'A'); }), false},
      {"sandboxed frame", with([](Request& r) { r.origin = "null"; }), false},
      {"other origin", with([](Request& r) { r.origin = "https://example.com"; }), false},
      {"origin prefix", with([](Request& r) { r.origin = "zelkapp://localhost.evil"; }), false},
      {"origin with slash", with([](Request& r) { r.origin = "zelkapp://localhost/"; }), false},
      {"empty origin", with([](Request& r) { r.origin = ""; }), false},
      {"not from a window", with([](Request& r) { r.from_main_view = false; }), false},
      {"GET", with([](Request& r) { r.method = "GET"; }), false},
      {"form post", with([](Request& r) { r.content_type = "application/x-www-form-urlencoded"; }), false},
      {"text/plain", with([](Request& r) { r.content_type = "text/plain"; }), false},
      {"no content type", with([](Request& r) { r.content_type.reset(); }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(!refusal(c.req, token).has_value(), c.allowed) << c.name;
  // Every refusal for a missing or wrong token reads the same, whatever the
  // rest of the request: it tells a forger nothing.
  EXPECT_EQ(refusal(with([](Request& r) { r.token.reset(); }), token),
            refusal(with([](Request& r) { r.token = "x"; r.method = "GET"; r.origin = "null"; }), token));
  // A backend that could not draw a token refuses everything, even a request
  // that carries the empty token.
  EXPECT_TRUE(refusal(with([](Request& r) { r.token = ""; }), ""));
}

TEST(Bridge, LaunchTokensAreFreshAndOnlyInTheTopFrameScript) {
  auto a = new_launch_token();
  auto b = new_launch_token();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
  // The script carries its own launch's token.
  EXPECT_NE(injected_script(*a).find('"' + *a + '"'), std::string::npos);
}

TEST(Bridge, ParsesCalls) {
  auto ok = parse_call(R"({"cmd":"db_query","args":{"pluginId":"x"}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->cmd, "db_query");
  EXPECT_EQ(ok->args, (json{{"pluginId", "x"}}));
  auto no_args = parse_call(R"({"cmd":"plugin:app|version"})");
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args->args, json::object());

  const char* bad[] = {"", "[]", "{", R"({"args":{}})", R"({"cmd":""})", R"({"cmd":5})",
                       R"({"cmd":"x","args":[1]})", R"({"cmd":"x","args":"s"})"};
  for (auto b : bad) EXPECT_FALSE(parse_call(b)) << b;
}

TEST(Bridge, EncodesAnswers) {
  auto ok = encode_reply(Reply(Answer(json{{"a", 1}})));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "application/json");
  EXPECT_EQ(std::string(ok.body.begin(), ok.body.end()), R"({"ok":{"a":1}})");

  auto err = encode_reply(Reply(fail("Command plugin:window|close not allowed by ACL")));
  EXPECT_EQ(std::string(err.body.begin(), err.body.end()), R"({"err":"Command plugin:window|close not allowed by ACL"})");

  // An answer written as text goes out as it is, inside the envelope.
  auto text = encode_reply(Reply(Answer::encoded(R"([{"a":1},"x"])")));
  EXPECT_EQ(text.body, R"({"ok":[{"a":1},"x"]})");
  // One written with room for the head takes it in place of its blanks; fewer blanks are kept, as any text is.
  for (const auto& [given, sent] : std::vector<std::pair<std::string, std::string>>{
           {std::string(kAnswerHeadRoom, ' ') + "[1]", R"({"ok":[1]})"},
           {std::string(kAnswerHeadRoom + 2, ' ') + "[1]", R"({"ok":  [1]})"},
           {"   [1]", R"({"ok":   [1]})"}}) {
    EXPECT_EQ(encode_reply(Reply(Answer::encoded(given))).body, sent) << "[" << given << "]";
  }

  auto bin = encode_reply(Reply(Answer::binary({0, 1, 255})));
  EXPECT_EQ(bin.content_type, "application/octet-stream");
  EXPECT_EQ(bin.body, std::string("\x00\x01\xff", 3));

  // Invalid UTF-8 in a value must not throw out of the encoder.
  auto odd = encode_reply(Reply(Answer(json(std::string("\xff\xfe")))));
  EXPECT_EQ(odd.status, 200);

  EXPECT_EQ(refused("x").status, 403);
}

TEST(Bridge, OriginPathsAndNavigation) {
  EXPECT_EQ(path_on_origin("zelkapp://localhost/index.html?x=1#/notes"), "/index.html");
  EXPECT_EQ(path_on_origin("zelkapp://localhost"), "/");
  EXPECT_FALSE(path_on_origin("zelkapp://localhost.evil/index.html"));
  EXPECT_FALSE(path_on_origin("zelkapp://other/index.html"));
  EXPECT_FALSE(path_on_origin("https://localhost/index.html"));

  struct Case {
    std::string_view uri;
    bool allowed;
  };
  const Case cases[] = {
      {"zelkapp://localhost/index.html#/today", true}, {"zelkapp://localhost/sandbox.html", true},
      {"about:blank", true},                           {"about:srcdoc", true},
      {"blob:zelkapp://localhost/1234", true},         {"https://example.com/", false},
      {"file:///etc/passwd", false},                   {"zelk://clip?d=1", false},
      {"blob:https://example.com/1", false},           {"data:text/html,hi", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(navigation_allowed(c.uri), c.allowed) << c.uri;
}

// The engine applies the rules in order: a later "ignore-previous-rules"
// undoes the block for the addresses it matches. Read the same way here.
TEST(Bridge, ChildFramesLoadOnlyOurOwnAddresses) {
  const json rules = json::parse(child_frame_load_rules());
  ASSERT_TRUE(rules.is_array());
  ASSERT_FALSE(rules.empty());
  for (const auto& r : rules) EXPECT_EQ(r["trigger"]["load-context"], json::array({"child-frame"})) << r.dump();
  auto blocked = [&](const std::string& url) {
    bool block = false;
    for (const auto& r : rules) {
      if (!std::regex_search(url, std::regex(r["trigger"]["url-filter"].get<std::string>()))) continue;
      const std::string type = r["action"]["type"];
      if (type == "block") block = true;
      else if (type == "ignore-previous-rules") block = false;
      else ADD_FAILURE() << "unexpected action " << type;
    }
    return block;
  };
  const std::pair<std::string_view, bool> cases[] = {
      {"zelkapp://localhost/sandbox-runtime.js", false}, {"blob:null/6f1c-22", false},
      {"data:image/png;base64,AA==", false},             {"http://127.0.0.1:9/img", true},
      {"https://example.com/a.css", true},               {"ws://127.0.0.1:9/ws", true},
      {"wss://example.com/", true},                      {"zelkapp://localhost.evil/x", true},
      {"ftp://example.com/f", true},                     {"file:///etc/passwd", true},
      {"about:blank", true},
  };
  for (const auto& [url, block] : cases) EXPECT_EQ(blocked(std::string(url)), block) << url;
}

TEST(Bridge, EventScriptQuotesItsValues) {
  auto s = dispatch_script("a\");alert(1);//", json{{"k", "</script>"}}.dump());
  EXPECT_EQ(s, R"(window.__ZELK_NATIVE__ && window.__ZELK_NATIVE__.dispatch("a\");alert(1);//", {"k":"</script>"});)");
}
