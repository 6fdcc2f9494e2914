// The command bridge between the page and the native side, without the web
// engine: our origin, the bridge path, the check every bridge request passes
// before anything runs, the reading of a call and the encoding of its answer.
// The page calls through the injected script's post(cmd, args), which sends a
// same-origin POST of {"cmd", "args"} as JSON text to the bridge path with the
// launch token in a header; the answer is 200 with {"ok": value} or
// {"err": text}, or the raw bytes as application/octet-stream.
//
// The launch token is what tells the application's own top-level document
// apart: it is drawn at random once per launch, lives only in the closure of
// the script injected into the top frame of our origin, and so is out of reach
// of every other frame (a sandboxed frame's origin is opaque and cannot read
// the top frame) and of any page not served by us.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.h"
#include "framework/ipc.h"

namespace zelk::bridge {

inline constexpr std::string_view kScheme = "zelkapp";
inline constexpr std::string_view kHost = "localhost";
inline constexpr std::string_view kOrigin = "zelkapp://localhost";
inline constexpr std::string_view kStartUrl = "zelkapp://localhost/index.html";
inline constexpr std::string_view kIpcPath = "/__zelk/ipc";
inline constexpr std::size_t kMaxBody = 128u << 20;
inline constexpr std::string_view kTokenHeader = "X-Zelk-Token";

// A fresh launch token: 32 random bytes as 64 lowercase hexadecimal digits.
Result<std::string> new_launch_token();

// The page-side global our top-frame script injects, holding `token` in its
// closure: post(cmd, args) makes one bridge call and answers the fetch's
// response; the native side calls dispatch(event, payload) to deliver events.
// A test build may also hand the page a loopback marketplace base
// (`marketplaceBase`, read-only); empty: none.
std::string injected_script(std::string_view token, std::string_view marketplace_base = {});
// The expression that delivers one event to the page; `payload` is one
// complete JSON value as text.
std::string dispatch_script(std::string_view event, std::string_view payload);

struct Request {
  std::optional<std::string> token;         // the launch-token header, when present
  std::string method;
  std::string path;
  std::optional<std::string> origin;        // the Origin header, when present
  std::optional<std::string> content_type;  // the Content-Type header, when present
  bool from_main_view = false;              // sent by the web view of a known window
};

// Answers the refusal text when a bridge request must not run. The launch
// token is checked first (in time independent of its content): a request
// without exactly `launch_token` is refused whatever else it carries. Then:
// not a POST, not from a window's web view, an Origin that is present and not
// exactly ours (a sandboxed frame sends "null"), or not declared as JSON.
// An empty `launch_token` refuses everything. `origin` is the page's origin
// (ours; the headless runner's loopback bridge names its test page's).
std::optional<std::string> refusal(const Request& request, std::string_view launch_token,
                                   std::string_view origin = kOrigin);

struct Call {
  std::string cmd;
  json args = json::object();
};

// Reads {"cmd": text, "args": object?} from a request body.
Result<Call> parse_call(std::string_view body);

// The JSON text of a reply that is not binary: {"ok": value} or
// {"err": text}, an encoded answer's text moved into it unchanged.
std::string reply_text(Reply reply);
// The HTTP answer for a command's reply: reply_text as JSON, or the bytes.
assets::HttpResponse encode_reply(Reply reply);
// The HTTP answer for a refused request (403, never a command answer).
assets::HttpResponse refused(std::string_view why);

// Splits a request URI of our scheme into its path (no query or fragment);
// nullopt when the URI is not on our origin.
std::optional<std::string> path_on_origin(std::string_view uri);

// True for a URI the web view may navigate to: our origin, or a frame
// document that stays within it (about:blank, about:srcdoc, blob: of ours).
bool navigation_allowed(std::string_view uri);

// The web engine's content rules for frames inside the page (the only ones
// are plugin sandbox frames): every load a child frame makes is blocked
// unless it stays on our origin or is a blob: or data: address. The frame
// page's policy says the same; these rules hold even where a policy would
// admit an address, so no child frame reaches the network on its own.
std::string child_frame_load_rules();

}  // namespace zelk::bridge
