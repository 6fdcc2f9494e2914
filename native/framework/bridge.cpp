#include "framework/bridge.h"

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/encoding.h"

namespace zelk::bridge {

Result<std::string> new_launch_token() {
  ZELK_TRY(bytes, crypto::random_bytes(32));
  return encoding::hex_encode(*bytes);
}

std::string injected_script(std::string_view token, std::string_view marketplace_base) {
  // The token, the page's fetch and JSON.stringify are taken while no page
  // script has run yet (the script runs at document start), so no page code
  // can intercept or replace what a call sends. The body is always one JSON
  // text: the only shape the native side reads.
  // Events that arrive before the page installed its own dispatch are kept
  // (a bounded number) and handed over when it does.
  return fmt::format(R"JS((function () {{
  if (window.__ZELK_NATIVE__) return;
  var token = {token};
  var send = window.fetch.bind(window);
  var stringify = JSON.stringify;
  var pending = [];
  var handler = null;
  function queue(event, payload) {{
    if (pending.length < 256) pending.push([event, payload]);
  }}
  var api = {{ version: 1 }};
  // Writable: top-page code may wrap it (as the end-to-end tests do); the
  // token stays in this closure either way.
  Object.defineProperty(api, 'post', {{
    enumerable: true,
    writable: true,
    value: function (cmd, args) {{
      var body;
      try {{
        body = stringify({{ cmd: String(cmd), args: args === undefined ? {{}} : args }});
      }} catch (e) {{
        return Promise.reject(e);
      }}
      return send({url}, {{
        method: 'POST', mode: 'same-origin', credentials: 'same-origin', cache: 'no-store',
        headers: {{ 'Content-Type': 'application/json', {header}: token }},
        body: body
      }});
    }}
  }});
  // The page installs its own dispatch by assigning it; events that arrived
  // before that are handed over at once.
  Object.defineProperty(api, 'dispatch', {{
    enumerable: true,
    get: function () {{ return handler || queue; }},
    set: function (fn) {{
      if (typeof fn !== 'function') return;
      handler = fn;
      var queued = pending; pending = [];
      for (var i = 0; i < queued.length; i++) fn(queued[i][0], queued[i][1]);
    }}
  }});
  {market}
  Object.defineProperty(window, '__ZELK_NATIVE__', {{ value: api, writable: false, configurable: false }});
}})();)JS",
                     fmt::arg("token", json(std::string(token)).dump()),
                     fmt::arg("market", marketplace_base.empty()
                                            ? std::string()
                                            : "Object.defineProperty(api, 'marketplaceBase', { enumerable: true, value: " +
                                                  json(std::string(marketplace_base)).dump() + " });"),
                     fmt::arg("url", json(std::string(kOrigin) + std::string(kIpcPath)).dump()),
                     fmt::arg("header", json(std::string(kTokenHeader)).dump()));
}

std::string dispatch_script(std::string_view event, std::string_view payload) {
  // Both values travel as JSON literals, so no text of theirs can end the
  // expression early.
  return fmt::format("window.__ZELK_NATIVE__ && window.__ZELK_NATIVE__.dispatch({}, {});", json(std::string(event)).dump(),
                     payload);
}

namespace {
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
}  // namespace

std::optional<std::string> refusal(const Request& r, std::string_view launch_token, std::string_view origin) {
  // First, before anything else of the request is looked at.
  if (launch_token.empty() || !r.token || !crypto::constant_time_equal(bytes_of(*r.token), bytes_of(launch_token)))
    return "the request does not come from the application's page";
  if (r.method != "POST") return "the bridge answers only POST";
  if (!r.from_main_view) return "the request does not come from the application's window";
  if (r.origin && *r.origin != origin) return "the request does not come from the application's origin";
  if (!r.content_type) return "the request is not JSON";
  std::string_view ct = *r.content_type;
  if (auto semi = ct.find(';'); semi != std::string_view::npos) ct = ct.substr(0, semi);
  while (!ct.empty() && ct.back() == ' ') ct.remove_suffix(1);
  if (ct != "application/json") return "the request is not JSON";
  return std::nullopt;
}

Result<Call> parse_call(std::string_view body) {
  json j = json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("the bridge request is not a JSON object");
  auto cmd = j.find("cmd");
  if (cmd == j.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return fail("the bridge request names no command");
  Call call;
  call.cmd = cmd->get<std::string>();
  if (auto args = j.find("args"); args != j.end() && !args->is_null()) {
    if (!args->is_object()) return fail("the arguments of " + call.cmd + " are not an object");
    call.args = std::move(*args);
  }
  return call;
}

namespace {
assets::HttpResponse json_response(int status, std::string body) {
  assets::HttpResponse res;
  res.status = status;
  res.content_type = "application/json";
  res.body = std::move(body);
  res.headers.emplace_back("Cache-Control", "no-store");
  return res;
}

// The answer's envelope ({"ok": …} or {"err": …}) is written around the
// value's text in place: an encoded answer's text becomes the body itself,
// without a second copy of it.
std::string envelope(std::string_view key, std::string value_text) {
  const std::string head = "{\"" + std::string(key) + "\":";
  // A text written with room for the head (kAnswerHeadRoom blanks first)
  // takes it in their place; any other is moved up behind it.
  if (value_text.size() >= head.size() && value_text.find_first_not_of(' ') >= head.size()) {
    std::copy(head.begin(), head.end(), value_text.begin());
  } else {
    value_text.reserve(value_text.size() + head.size() + 1);
    value_text.insert(0, head);
  }
  value_text.push_back('}');
  return value_text;
}

std::string dump_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }
}  // namespace

std::string reply_text(Reply reply) {
  if (!reply) return envelope("err", dump_text(json(reply.error())));
  if (reply->text) return envelope("ok", std::move(*reply->text));
  return envelope("ok", dump_text(reply->value));
}

assets::HttpResponse encode_reply(Reply reply) {
  if (reply && reply->bytes) {
    assets::HttpResponse res;
    res.content_type = "application/octet-stream";
    res.body.assign(reply->bytes->begin(), reply->bytes->end());
    res.headers.emplace_back("Cache-Control", "no-store");
    return res;
  }
  return json_response(200, reply_text(std::move(reply)));
}

assets::HttpResponse refused(std::string_view why) {
  return json_response(403, envelope("err", dump_text(json(std::string(why)))));
}

std::optional<std::string> path_on_origin(std::string_view uri) {
  std::string prefix = std::string(kOrigin) + "/";
  if (!uri.starts_with(prefix) && uri != kOrigin) return std::nullopt;
  std::string_view rest = uri.substr(kOrigin.size());
  if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  if (rest.empty()) rest = "/";
  return std::string(rest);
}

bool navigation_allowed(std::string_view uri) {
  if (path_on_origin(uri)) return true;
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  return uri.starts_with(fmt::format("blob:{}/", kOrigin));
}

std::string child_frame_load_rules() {
  // Content rule filters have no alternation: one blocking rule, then one
  // exception per address form a frame may load.
  auto rule = [](std::string_view filter, std::string_view action) {
    return json{{"trigger", {{"url-filter", filter}, {"load-context", {"child-frame"}}}}, {"action", {{"type", action}}}};
  };
  json rules = json::array({rule(".*", "block")});
  // A blob: address never leaves the process (a sandboxed frame's own are "blob:null/…").
  for (const std::string& own : {"^" + std::string(kOrigin) + "/", std::string("^blob:"), std::string("^data:")})
    rules.push_back(rule(own, "ignore-previous-rules"));
  return rules.dump();
}

}  // namespace zelk::bridge
