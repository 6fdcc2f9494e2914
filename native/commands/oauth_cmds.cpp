/*
 * Performs the HTTP side of OAuth: trading a code or refresh token for new tokens, reading user
 * info, revoking, and clearing a disconnected account. The commands turn their arguments into an
 * OAuthRequest, and oauth_send guards the URL, picks the client, encodes the form and returns the
 * answer as text. That text is passed on as a JSON string without being parsed. Revocation ignores
 * its outcome, so oauth_disconnect carries on to the stored credentials and finally the account
 * record.
 */
#include "commands/oauth_cmds.h"

#include <fmt/format.h>

#include "commands/app_states.h"
#include "commands/common/module.h"
#include "base/encoding.h"
#include "commands/keychain.h"
#include "commands/net/guarded_fetch.h"
#include "commands/net/net_state.h"
#include "commands/plugin_engine/registry.h"
#include "base/db_pool.h"

namespace zelk {

namespace {

constexpr std::chrono::seconds kOAuthTotal{30};
// 1024 * 1024 bytes. An answer above this comes back from oauth_send as a "Read error: ".
constexpr std::uint64_t kMaxOAuthBody = 1048576;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The set for form encoding, not for URLs in general: '*' stays as it is, while '~' is escaped to
// "%7E".
bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '*';
}

}  // namespace

// Works byte by byte on names and values alike: {"q", "a b&c"} gives "q=a+b%26c". A literal '+'
// becomes "%2B", so it cannot be confused with a space. An empty list gives an empty string, and
// an empty value still leaves "name=".
std::string form_urlencode(const Pairs& pairs) {
  std::string out;
  auto put = [&](std::string_view s) {
    // Unsigned, so that bytes from 0x80 up format as two hex digits and not as negative numbers; a
    // UTF-8 "é" becomes "%C3%A9".
    for (unsigned char c : s) {
      if (unreserved(c))
        out += static_cast<char>(c);
      else if (c == ' ')
        out += '+';
      else
        out += fmt::format("%{:02X}", c);
    }
  };
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += '&';
    put(pairs[i].first);
    out += '=';
    put(pairs[i].second);
  }
  return out;
}

namespace {

// An absent form means no body and no Content-Type; a present but empty one still sets the
// Content-Type.
struct OAuthRequest {
  std::string method;
  std::string url;
  std::vector<net::Header> headers;
  std::optional<Pairs> form;
};

// The guarded request: an https URL passing the guard, pinned resolution,
// no redirects, the time limit and the body cap. The error is "HTTP error:
// …" or "Read error: …".
Result<std::string> oauth_send(CommandCall& c, OAuthRequest req, bool read_body) {
  auto state = net::net_state_of(c);
  if (!state) return fail("HTTP error: " + state.error());
  auto url = net::parse_url(req.url);
  if (!url) return fail(fmt::format("HTTP error: builder error: {}", url.error()));
  if (url->scheme != "https") return fail("HTTP error: builder error: URL scheme is not allowed");
  // The local model endpoint is refused even when the guard accepts it. Both cases give the same
  // text, without the guard's reason.
  if (auto ok = net::check_parsed_fetch_url(*url); !ok || net::is_local_model_endpoint(*url))
    return fail(fmt::format("HTTP error: error sending request for url ({})", url->href()));
  auto settings = net::settings_of(**state, c.app.paths().data_dir);
  if (!settings) return fail("HTTP error: " + settings.error());
  // A test build's routed host connects to its loopback stand-in: nothing is
  // resolved, and the client that refuses internal addresses is not the one
  // used. The certificate must still name the host.
  auto routed = net::connect_to_for(*settings, url->host);
  auto client = net::client_of(**state, c.app.paths().data_dir, routed ? net::ClientKind::OAuthTestRoute : net::ClientKind::OAuth);
  if (!client) return fail("HTTP error: " + client.error());
  net::Resolver resolver = net::resolver_of(**state, c.app.blocking());
  net::Exchange ex;
  ex.client = client->get();
  // Must agree with the client kind chosen above: the routed client goes without a resolver, the
  // other one gets it. The resolver is a local, so it has to live until run_exchange returns.
  ex.resolver = routed ? nullptr : &resolver;
  ex.total = kOAuthTotal;
  ex.max_body = kMaxOAuthBody;
  if (!read_body) ex.final_head = [](const net::ResponseHead&) { return net::HeadAction::Skip; };
  net::HttpRequest r;
  r.method = req.method;
  r.headers = std::move(req.headers);
  if (req.form) {
    r.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    r.body = form_urlencode(*req.form);
  }
  // Moves the route's contents out, so this has to stay after the other uses of routed.
  if (routed) r.connect_to.push_back(std::move(*routed));
  auto response = net::run_exchange(ex, *url, std::move(r));
  if (!response) {
    const auto& e = response.error();
    // Separates failures while reading the answer from those before it: an oversized body counts
    // as a read error even if in_body is not set, and failures of other kinds are HTTP errors.
    bool body = e.kind == net::ExchangeFailure::Http && (e.http.in_body || e.http.kind == net::HttpFailure::TooLarge);
    return fail((body ? "Read error: " : "HTTP error: ") + net::describe_exchange_error(e));
  }
  // The status code is not part of the result; callers get just the text.
  return encoding::decode_utf8_lossy(response->body);
}

// Declares var in the calling function and returns from that function on failure, so it cannot be
// wrapped in a block or used as the body of an if without braces. Afterwards *var is the value;
// with ZELK_OPT, *var is an optional and **var the value.
#define ZELK_ARG(var, type, key)                   \
  auto var = c.arg<type>(key);                     \
  if (!var) return fail(var.error());
#define ZELK_OPT(var, type, key)                   \
  auto var = c.opt<type>(key);                     \
  if (!var) return fail(var.error());

// The body becomes a JSON string, not an object: an answer of {"a":1} reaches the caller as that
// text, still to be parsed.
Reply answer_text(Result<std::string> r) {
  if (!r) return fail(r.error());
  return json(std::move(*r));
}

Reply oauth_exchange_code(CommandCall& c) {
  ZELK_ARG(token_url, std::string, "tokenUrl");
  ZELK_ARG(client_id, std::string, "clientId");
  ZELK_OPT(client_secret, std::string, "clientSecret");
  ZELK_ARG(code, std::string, "code");
  ZELK_OPT(verifier, std::string, "codeVerifier");
  ZELK_ARG(redirect_uri, std::string, "redirectUri");
  ZELK_OPT(auth_header, std::string, "tokenAuthHeader");
  // Pairs{} makes the form present, which the r.form-> calls below depend on.
  OAuthRequest r{"POST", *token_url, {}, Pairs{}};
  // Sent exactly as given, with no scheme such as "Basic" added. It is independent of
  // clientSecret: if both are given, both are sent.
  if (*auth_header) r.headers.push_back({"Authorization", **auth_header});
  r.headers.push_back({"Accept", "application/json"});
  r.form->push_back({"grant_type", "authorization_code"});
  r.form->push_back({"client_id", *client_id});
  r.form->push_back({"code", *code});
  r.form->push_back({"redirect_uri", *redirect_uri});
  // Absent optional values are left out of the form altogether, not sent empty.
  if (*verifier) r.form->push_back({"code_verifier", **verifier});
  if (*client_secret) r.form->push_back({"client_secret", **client_secret});
  return answer_text(oauth_send(c, std::move(r), true));
}

Reply oauth_refresh_token(CommandCall& c) {
  ZELK_ARG(token_url, std::string, "tokenUrl");
  ZELK_ARG(client_id, std::string, "clientId");
  ZELK_OPT(client_secret, std::string, "clientSecret");
  ZELK_ARG(refresh, std::string, "refreshToken");
  OAuthRequest r{"POST", *token_url, {{"Accept", "application/json"}}, Pairs{}};
  r.form->push_back({"grant_type", "refresh_token"});
  r.form->push_back({"client_id", *client_id});
  r.form->push_back({"refresh_token", *refresh});
  if (*client_secret) r.form->push_back({"client_secret", **client_secret});
  return answer_text(oauth_send(c, std::move(r), true));
}

Reply oauth_fetch_user_info(CommandCall& c) {
  ZELK_ARG(url, std::string, "userInfoUrl");
  ZELK_ARG(token, std::string, "accessToken");
  // With no form, the GET carries neither a body nor a Content-Type.
  OAuthRequest r{"GET", *url, {{"Authorization", "Bearer " + *token}, {"Accept", "application/json"}}, std::nullopt};
  return answer_text(oauth_send(c, std::move(r), true));
}

void revoke(CommandCall& c, const std::string& url, const std::string& token) {
  // Whatever happens is dropped.
  (void)oauth_send(c, {"POST", url, {}, Pairs{{"token", token}}}, false);
}

// Answers null whatever the server says; only missing or mistyped arguments make it fail.
Reply oauth_revoke_token(CommandCall& c) {
  ZELK_ARG(url, std::string, "revokeUrl");
  ZELK_ARG(token, std::string, "token");
  revoke(c, *url, *token);
  return json(nullptr);
}

Reply oauth_disconnect(CommandCall& c) {
  // Taken before anything is revoked or deleted, so that without a database the command fails with
  // nothing changed.
  auto pool = c.state<DbPool>();
  if (!pool) return fail(std::string("timed out waiting for connection"));
  ZELK_ARG(account, std::string, "accountId");
  ZELK_OPT(url, std::string, "revokeUrl");
  ZELK_OPT(token, std::string, "token");
  // Needs both values; with either one absent, the clean-up below still runs.
  if (*url && *token) revoke(c, **url, **token);
  // Best effort: a store or entry that cannot be opened is passed over. Account "a1" has the
  // entries "a1:access_token" and "a1:refresh_token".
  if (auto store = credential_store_of(c)) {
    for (const char* suffix : {":access_token", ":refresh_token"}) {
      if (auto entry = open_credential("zelk:oauth", *account + suffix)) (void)credential_delete(**store, *entry);
    }
  }
  // Comes last, and its failure is reported, unlike those of the revocation and credential steps;
  // by then these may already have taken effect.
  ZELK_CHECK(oauth_account_delete(*pool, *account));
  return json(nullptr);
}

#undef ZELK_ARG
#undef ZELK_OPT

}  // namespace

// The OAuth module: the token client's commands and the HTTP client its
// sign-in commands share (commands/app_states.h).
const Module& oauth_module() {
  // Built on the first call; later calls return the same object.
  static const Module module{"oauth",
                             {
                                 {"oauth_exchange_code", RunMode::Task, &oauth_exchange_code},
                                 {"oauth_refresh_token", RunMode::Task, &oauth_refresh_token},
                                 {"oauth_fetch_user_info", RunMode::Task, &oauth_fetch_user_info},
                                 {"oauth_revoke_token", RunMode::Task, &oauth_revoke_token},
                                 {"oauth_disconnect", RunMode::Task, &oauth_disconnect},
                             },
                             [](AppBuilder& b, const AppContext&) { b.manage(std::make_shared<SharedHttpClient>()); },
                             {}};
  return module;
}

}  // namespace zelk
