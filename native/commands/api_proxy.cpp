/*
 * Sends a caller's HTTP requests to one configured https domain and adds the bearer token itself.
 * The token lives in NetState under token_mutex and in the credential store. auth_token_load
 * brings the stored token into memory; api_request reads only the memory copy, so a request made
 * while that is empty goes out without authorization. With captureToken set, a token in a
 * successful answer is stored and replaced by true before the body is returned. Import adds a
 * token only when none is held, and clear removes it from both places.
 */
#include "commands/api_proxy.h"
#include "commands/common/module.h"
#include "base/ascii.h"
#include "base/encoding.h"

#include <algorithm>

#include "commands/keychain.h"
#include "commands/net/record.h"
#include "commands/net/url.h"
#include "commands/common/unicode_text.h"

namespace zelk {

namespace {

constexpr std::string_view kTokenService = "zelk:auth";
constexpr std::string_view kTokenAccount = "token";
constexpr std::uint64_t kMaxApiBody = 67108864;
constexpr std::size_t kMaxHeaderValue = 1024;
constexpr std::size_t kMaxImportedToken = 4096;
constexpr std::string_view kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
constexpr std::string_view kForwardedHeaders[] = {"accept", "content-type", "accept-language"};

}  // namespace

// The parsed host decides, not the raw text, and a URL with credentials is refused. Only the host
// is lower-cased here, so domain must already be lower case.
bool is_allowed_api_url(std::string_view text, std::string_view domain) {
  auto url = net::parse_url(text);
  if (!url || url->has_credentials() || !url->has_host() || url->scheme != "https") return false;
  std::string host = ascii_lower(url->host);
  if (host == domain) return true;
  // The character before the suffix must be a dot, or a longer name with the same ending would
  // pass. With domain b.c (3 characters), a.b.c has a dot at index 5 - 3 - 1 = 1 and passes; xab.c
  // has an a there and is refused.
  return host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

std::optional<std::string> parse_api_method(std::string_view method) {
  std::string up(method);
  for (auto& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (std::ranges::find(kMethods, up) == std::end(kMethods)) return std::nullopt;
  return up;
}

// Matches without regard to case. Authorization and Cookie fit neither rule, so a caller's own
// values for them are dropped. Beyond the fixed list, a name must start with x-, be at most 64
// characters long and hold only letters, digits and hyphens: X-Trace-1 passes, x-a_b does not.
bool is_forwardable_api_header(std::string_view name) {
  std::string l = ascii_lower(name);
  if (std::ranges::find(kForwardedHeaders, l) != std::end(kForwardedHeaders)) return true;
  if (!l.starts_with("x-") || l.size() > 64) return false;
  return std::ranges::all_of(l, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Takes a non-empty string token from the top level of a JSON object: {"token":"abc"} gives abc
// and the body {"token":true}. Anything else, including text that is not JSON, comes back
// unchanged with no token.
CapturedToken capture_response_token(const std::string& body) {
  auto value = json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return {std::nullopt, body};
  auto it = value.find("token");
  if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return {std::nullopt, body};
  std::string token = it->get<std::string>();
  *it = true;
  return {std::move(token), value.dump(-1, ' ', false, json::error_handler_t::replace)};
}

std::optional<std::string> read_api_token(net::NetState& state) {
  std::lock_guard lock(state.token_mutex);
  return state.token;
}

namespace {

platform::CredentialEntry token_entry() { return {std::string(kTokenService), std::string(kTokenAccount)}; }

}  // namespace

// Sets the token, or removes it when the optional is empty. Memory changes first and the mutex is
// released before the credential store is called, so a slow store does not hold up readers. An
// error from the store leaves the new value in memory.
Status store_api_token(net::NetState& state, platform::CredentialStore& store, std::optional<std::string> token) {
  {
    std::lock_guard lock(state.token_mutex);
    state.token = token;
  }
  ZELK_TRY(entry, open_credential(kTokenService, kTokenAccount));
  if (token) return credential_set(store, *entry, *token);
  return credential_delete(store, *entry);
}

Result<bool> load_api_token(net::NetState& state, platform::CredentialStore& store) {
  if (read_api_token(state)) return true;
  ZELK_TRY(stored, credential_get(store, token_entry()));
  std::optional<std::string> token = *stored;
  // An empty stored string counts as no token, so no Bearer header without a value is built from
  // it.
  if (token && token->empty()) token.reset();
  bool has = token.has_value();
  {
    std::lock_guard lock(state.token_mutex);
    state.token = std::move(token);
  }
  return has;
}

namespace {

struct ApiArgs {
  std::string url;
  std::optional<std::string> method, body;
  std::vector<net::Header> headers;
  std::optional<std::uint64_t> timeout_ms;
  bool capture = false;
};

Result<ApiArgs> read_api_args(const json& req) {
  ZELK_TRY(rec, net::Record::of(req, "ApiRequest", {"url", "method", "headers", "body", "timeoutMs", "captureToken"}));
  ApiArgs a;
  ZELK_TRY(url, rec->get<std::string>("url"));
  a.url = *url;
  ZELK_TRY(method, rec->opt<std::string>("method"));
  a.method = *method;
  if (const json* h = rec->find("headers"); h && !h->is_null()) {
    if (!h->is_object()) return fail("invalid type: " + describe_json(*h) + ", expected a map");
    for (const auto& [name, value] : h->items()) {
      if (!value.is_string()) return fail("invalid type: " + describe_json(value) + ", expected a string");
      a.headers.push_back({name, value.get<std::string>()});
    }
  }
  ZELK_TRY(body, rec->opt<std::string>("body"));
  a.body = *body;
  ZELK_TRY(timeout, rec->opt<std::uint64_t>("timeoutMs"));
  a.timeout_ms = *timeout;
  if (const json* c = rec->find("captureToken")) {
    ZELK_TRY(b, ArgType<bool>::from(*c));
    a.capture = *b;
  }
  return a;
}

Result<std::shared_ptr<net::NetState>> net_state(const CommandCall& c) { return net::net_state_of(c); }

Reply api_request(CommandCall& c) {
  ZELK_TRY(req, c.arg<json>("req"));
  auto args = read_api_args(*req);
  if (!args) return fail(invalid_args_error(c.name, "req", args.error()));
  ZELK_TRY(state, net_state(c));
  auto settings = net::settings_of(**state, c.app.paths().data_dir);
  if (!settings) return fail("api_request: " + settings.error());
  if (!is_allowed_api_url(args->url, settings->cloud_api_domain)) return fail("api_request: chỉ gọi được máy chủ Zelk");
  auto method = parse_api_method(args->method.value_or("GET"));
  if (!method) return fail("api_request: method không hợp lệ");
  auto client = net::client_of(**state, c.app.paths().data_dir, net::ClientKind::ApiProxy);
  if (!client) return fail("api_request: " + client.error());

  net::HttpRequest r;
  r.method = *method;
  // The dereference relies on is_allowed_api_url having already parsed this same text.
  r.url = net::parse_url(args->url)->request_target();
  auto ms = args->timeout_ms.value_or(60000);
  // A missing timeout becomes 60000 ms; 0 is raised to 1000 and 900000 is cut to 300000.
  r.timeout = std::chrono::milliseconds(std::clamp<std::uint64_t>(ms, 1000, 300000));
  // Headers that fail either test are left out without an error.
  for (auto& h : args->headers)
    if (is_forwardable_api_header(h.name) && h.value.size() <= kMaxHeaderValue) r.headers.push_back(std::move(h));
  if (auto token = read_api_token(**state)) r.headers.push_back({"Authorization", "Bearer " + *token});
  r.body = args->body;
  r.max_body = kMaxApiBody;
  // Test builds may send the cloud's requests to a loopback stand-in; the
  // address's own name is still what the certificate must show.
  if (auto to = net::connect_to_for(*settings, net::parse_url(args->url)->host)) r.connect_to.push_back(std::move(*to));

  auto response = (*client)->send(r);
  if (!response) {
    const auto& e = response.error();
    if (e.kind == net::HttpFailure::TooLarge) return fail("api_request: phản hồi quá lớn");
    if (e.kind == net::HttpFailure::Builder) return fail("api_request: builder error");
    std::string what = e.in_body ? "request or response body error" : "error sending request";
    return fail("api_request: " + what + " for url (" + r.url + "): " + e.detail);
  }
  std::string body = encoding::decode_utf8_lossy(response->body);
  // An error status such as 404 is not a failure of the command: it is returned with its body.
  long status = response->head.status;
  if (args->capture && status >= 200 && status <= 299) {
    auto captured = capture_response_token(body);
    if (captured.token) {
      ZELK_TRY(store, credential_store_of(c));
      // The token is stored before the body is replaced, and a store error fails the whole command
      // although the server has already answered.
      ZELK_CHECK(store_api_token(**state, **store, std::move(captured.token)));
      body = std::move(captured.body);
    }
  }
  json content_type = nullptr;
  if (auto ct = response->head.first("content-type")) {
    // Only tab and printable ASCII are passed on; a value with other bytes gives null, the same as
    // a missing header.
    bool plain = std::ranges::all_of(*ct, [](unsigned char ch) { return ch == '\t' || (ch >= 0x20 && ch <= 0x7e); });
    if (plain) content_type = *ct;
  }
  ordered_json out = ordered_json::object();
  out["status"] = status;
  out["body"] = std::move(body);
  out["contentType"] = ordered_json(content_type);
  return Answer::ordered(out);
}

Reply auth_token_load(CommandCall& c) {
  ZELK_TRY(state, net_state(c));
  ZELK_TRY(store, credential_store_of(c));
  ZELK_TRY(has, load_api_token(**state, **store));
  return json(*has);
}

Reply auth_token_import(CommandCall& c) {
  ZELK_TRY(token, c.arg<std::string>("token"));
  auto trimmed = trim_unicode_white_space(*token);
  if (trimmed.empty() || trimmed.size() > kMaxImportedToken) return fail("token không hợp lệ");
  ZELK_TRY(state, net_state(c));
  ZELK_TRY(store, credential_store_of(c));
  ZELK_TRY(has, load_api_token(**state, **store));
  // A token already held or stored wins: the import leaves it as it is and answers false.
  if (*has) return json(false);
  ZELK_CHECK(store_api_token(**state, **store, std::string(trimmed)));
  return json(true);
}

Reply auth_token_clear(CommandCall& c) {
  ZELK_TRY(state, net_state(c));
  ZELK_TRY(store, credential_store_of(c));
  ZELK_CHECK(store_api_token(**state, **store, std::nullopt));
  return json(nullptr);
}

}  // namespace

const Module& api_proxy_module() {
  static const Module module{
      "api_proxy",
      {
        {"api_request", RunMode::Task, &api_request},
        {"auth_token_load", RunMode::Task, &auth_token_load},
        {"auth_token_import", RunMode::Task, &auth_token_import},
        {"auth_token_clear", RunMode::Task, &auth_token_clear},
      },
      nullptr,
      {}};
  return module;
}

}  // namespace zelk
