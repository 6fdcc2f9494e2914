/*
 * Carries out a fetch for a command caller and answers one JSON object with the body, headers and
 * status. http_fetch reads its arguments, puts the URL through the guard, and lets one flag,
 * whether the URL is the local model endpoint, choose the client, the time limit and whether a
 * resolver and a redirect policy are attached. The exchange calls fetch_redirect_policy back for
 * redirect targets. Each failure ends the command early with its own text.
 */
#include "commands/net_fetch.h"
#include "commands/common/module.h"
#include "base/ascii.h"
#include "base/encoding.h"

#include <algorithm>

#include <fmt/format.h>

#include "commands/net/net_state.h"

namespace zelk {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kGuardedTotal{30000};
constexpr milliseconds kLocalModelTotal{300000};
constexpr std::string_view kStandardMethods[] = {"GET",     "POST",    "PUT",   "DELETE", "HEAD",
                                                 "OPTIONS", "CONNECT", "PATCH", "TRACE"};

// Plain ASCII ranges, so the locale has no say. Spaces, control characters and bytes from 0x80 up
// are refused, which keeps a method from breaking the request line.
bool is_token_char(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool valid_fetch_method(std::string_view method) {
  // Each listed name would pass the token test too, so the list is just a shortcut. Matching is
  // case-sensitive: "get" is not found here but is accepted below and stays in lower case.
  if (std::ranges::find(kStandardMethods, method) != std::end(kStandardMethods)) return true;
  return !method.empty() && std::ranges::all_of(method, [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

net::RedirectDecision fetch_redirect_policy(const net::Url& target, const std::vector<std::string>& requested) {
  // Tested before the address: ten entries fail with a message even if the target would only have
  // stopped the exchange, while nine go on to the tests below.
  if (requested.size() >= 10) return {net::RedirectDecision::Fail, "too many redirects"};
  // http_fetch has a branch for this endpoint after the guard, so passing the guard is not enough
  // to keep a redirect away from it.
  if (net::is_local_model_endpoint(target)) return {net::RedirectDecision::Stop, {}};
  if (!net::check_parsed_fetch_url(target)) return {net::RedirectDecision::Stop, {}};
  return {net::RedirectDecision::Follow, {}};
}

json fetch_response_headers(const std::vector<net::Header>& headers) {
  json out = json::object();
  for (const auto& h : headers) {
    // One byte outside tab and 0x20 to 0x7e drops the whole value; an empty value passes.
    bool plain = std::ranges::all_of(h.value, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
    if (!plain) continue;
    std::string name = ascii_lower(h.name);
    // "X-A: 1" followed by "x-a: 2" gives "x-a": "1, 2", in order of arrival.
    auto it = out.find(name);
    if (it == out.end())
      out[name] = h.value;
    else
      *it = it->get<std::string>() + ", " + h.value;
  }
  return out;
}

namespace {

Reply http_fetch(CommandCall& c) {
  ZELK_TRY(url_text, c.arg<std::string>("url"));
  ZELK_TRY(method, c.arg<std::string>("method"));
  ZELK_TRY(headers, c.opt<json>("headers"));
  std::vector<net::Header> request_headers;
  if (*headers) {
    if (!(*headers)->is_object())
      return fail(invalid_args_error(c.name, "headers", "invalid type: " + describe_json(**headers) + ", expected a map"));
    for (const auto& [name, value] : (*headers)->items()) {
      if (!value.is_string())
        return fail(invalid_args_error(c.name, "headers", "invalid type: " + describe_json(value) + ", expected a string"));
      request_headers.push_back({name, value.get<std::string>()});
    }
  }
  ZELK_TRY(body, c.opt<std::string>("body"));
  // An image or other bytes: the body answered as base64 instead of text.
  ZELK_TRY(binary, c.opt<bool>("binary"));

  ZELK_CHECK(net::check_fetch_url(*url_text));
  // The result is used without a test, relying on the guard above to have refused text that does
  // not parse; keep that order.
  auto url = net::parse_url(*url_text);
  bool local = net::is_local_model_endpoint(*url);
  ZELK_TRY(state, net::net_state_of(c));
  ZELK_TRY(client, net::client_of(**state, c.app.paths().data_dir,
                                  local ? net::ClientKind::LocalModel : net::ClientKind::GuardedFetch));
  if (!valid_fetch_method(*method)) return fail("Invalid HTTP method: invalid HTTP method");

  // The exchange holds a bare pointer to this local, so it must outlive run_exchange.
  net::Resolver resolver = net::resolver_of(**state, c.app.blocking());
  net::Exchange ex;
  ex.client = client->get();
  ex.max_body = kMaxFetchBody;
  if (local) {
    ex.total = kLocalModelTotal;
  } else {
    ex.total = kGuardedTotal;
    ex.resolver = &resolver;
    ex.redirect = &fetch_redirect_policy;
  }
  net::HttpRequest r;
  r.method = *method;
  r.headers = std::move(request_headers);
  r.body = std::move(*body);
  auto response = net::run_exchange(ex, *url, std::move(r));
  if (!response) {
    const auto& e = response.error();
    // The 20 in the message is kMaxFetchBody / 1048576 (20971520 / 1048576); change both together.
    if (e.kind == net::ExchangeFailure::Http && e.http.kind == net::HttpFailure::TooLarge)
      return fail(fmt::format("Response quá lớn (tối đa {} MB)", 20));
    return fail(net::describe_exchange_error(e));
  }
  json out = json::object();
  // Lossy decoding cannot give back bytes that are not valid UTF-8, hence base64 on request.
  // Absent or false means text.
  out["body"] = binary->value_or(false) ? encoding::base64_encode(response->body)
                                        : encoding::decode_utf8_lossy(response->body);
  out["headers"] = fetch_response_headers(response->head.headers);
  out["status"] = response->head.status;
  return out;
}

}  // namespace

const Module& net_fetch_module() {
  static const Module module{
      "net_fetch",
      {
        {"http_fetch", RunMode::Task, &http_fetch},
      },
      nullptr,
      {}};
  return module;
}

}  // namespace zelk
