/*
 * Downloads a calendar feed over HTTP and answers its text together with the etag and
 * last-modified values for the next request. The caller's address passes check_ics_url before any
 * client is set up, and each redirect target goes through the same check by way of
 * ics_redirect_policy. Stored validators make the request conditional, so an unchanged feed comes
 * back as a 304 without a body. Failures of the exchange are turned into short codes by
 * ics_error_code, while bad statuses and bodies that are no calendar get their codes in fetch_ics.
 */
#include "commands/ics_fetch.h"
#include "commands/common/module.h"

#include <algorithm>

#include "commands/net/net_state.h"
#include "commands/common/unicode_text.h"
#include "base/encoding.h"

namespace zelk {

namespace {

using std::chrono::milliseconds;
constexpr milliseconds kIcsTotal{20000};
constexpr std::string_view kAccept = "text/calendar, text/plain;q=0.8, */*;q=0.5";
// These are the codes ics_redirect_policy can give as a cause. ics_error_code passes on only what
// is listed here, so a new code in check_ics_url has to be added too or it would surface as
// "too_many_redirects".
constexpr std::string_view kCodes[] = {"invalid_url", "blocked_address", "too_many_redirects"};

// The unsigned parameter keeps bytes from 0x80 up from turning negative, so they fail the upper
// bound. An empty text passes, which is why ics_validator tests for that itself.
bool visible(std::string_view s) {
  return std::ranges::all_of(s, [](unsigned char c) { return c >= 0x20 && c <= 0x7e; });
}

}  // namespace

// Problems of form answer "invalid_url" and are tested first; "blocked_address" is kept for
// well-formed addresses that must not be fetched. The last test gets the parsed URL written out
// again, so it judges the same address that is requested.
Result<net::Url> check_ics_url(std::string_view text) {
  auto url = net::parse_url(trim_unicode_white_space(text));
  if (!url) return fail("invalid_url");
  if (url->scheme != "http" && url->scheme != "https") return fail("invalid_url");
  if (!url->has_host() || url->host.empty()) return fail("invalid_url");
  if (url->has_credentials()) return fail("invalid_url");
  if (net::is_local_model_endpoint(*url)) return fail("blocked_address");
  if (!net::check_fetch_url(url->href())) return fail("blocked_address");
  return url;
}

net::RedirectDecision ics_redirect_policy(const net::Url& target, const std::vector<std::string>& requested) {
  // With the first address counted in the list, four redirects find 1 to 4 entries and the fifth
  // finds 5 and fails.
  if (requested.size() >= 5) return {net::RedirectDecision::Fail, "too_many_redirects"};
  if (auto ok = check_ics_url(target.href()); !ok) return {net::RedirectDecision::Fail, ok.error()};
  return {net::RedirectDecision::Follow, {}};
}

bool looks_like_icalendar(std::string_view body) {
  // The byte order mark has to go before the white space, as its bytes would stop the trimming
  // loop at once.
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  while (!body.empty() && std::string_view(" \t\n\f\r").find(body.front()) != std::string_view::npos) body.remove_prefix(1);
  // 15 is the length of "begin:vcalendar", so the loop below never reads past the body.
  if (body.size() < 15) return false;
  constexpr std::string_view kBegin = "begin:vcalendar";
  for (std::size_t i = 0; i < kBegin.size(); ++i) {
    char c = body[i];
    // Only ASCII capitals are lowered, independent of the locale: 'B' is 66 and becomes 98, 'b'.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kBegin[i]) return false;
  }
  return true;
}

std::optional<std::string> ics_validator(std::string_view value) {
  if (!encoding::validate_utf8(value)) return std::nullopt;
  auto t = trim_unicode_white_space(value);
  // The length is measured after trimming. Line breaks fail the visible test, so a stored value
  // can't add a header line to the request.
  if (t.empty() || t.size() > 512 || !visible(t)) return std::nullopt;
  return std::string(t);
}

namespace {

std::string ics_error_code(const net::ExchangeError& e) {
  // Timeouts are sorted out first, so one that happens in any stage gets the same code.
  if (net::is_timeout(e)) return "timeout";
  if (e.kind == net::ExchangeFailure::Redirect) {
    if (std::ranges::find(kCodes, e.cause) != std::end(kCodes)) return e.cause;
    return "too_many_redirects";
  }
  if (e.kind == net::ExchangeFailure::Http && e.http.kind == net::HttpFailure::TooLarge) return "too_large";
  return "network:" + net::describe_exchange_error(e);
}

// A response header value usable as a validator (text, then the trimmed rule).
json response_validator(const net::ResponseHead& head, std::string_view name) {
  auto v = head.first(name);
  if (!v) return nullptr;
  // Tabs are let through here only so that ics_validator can trim them from the ends; one in the
  // middle still fails there.
  if (!std::ranges::all_of(*v, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); })) return nullptr;
  auto kept = ics_validator(*v);
  return kept ? json(*kept) : json(nullptr);
}

Reply fetch_ics(CommandCall& c) {
  ZELK_TRY(url_text, c.arg<std::string>("url"));
  ZELK_TRY(etag, c.opt<std::string>("etag"));
  ZELK_TRY(last_modified, c.opt<std::string>("lastModified"));

  ZELK_TRY(url, check_ics_url(*url_text));
  ZELK_TRY(state, net::net_state_of(c));
  ZELK_TRY(client, net::client_of(**state, c.app.paths().data_dir, net::ClientKind::Ics));

  net::HttpRequest r;
  r.method = "GET";
  r.headers.push_back({"accept", std::string(kAccept)});
  // A validator that doesn't pass the rule is left out without an error, and the request simply
  // becomes less conditional.
  if (*etag)
    if (auto v = ics_validator(**etag)) r.headers.push_back({"if-none-match", *v});
  if (*last_modified)
    if (auto v = ics_validator(**last_modified)) r.headers.push_back({"if-modified-since", *v});

  // The exchange holds only a pointer to the resolver, so this local has to live until
  // run_exchange returns.
  net::Resolver resolver = net::resolver_of(**state, c.app.blocking());
  net::Exchange ex;
  ex.client = client->get();
  ex.resolver = &resolver;
  ex.total = kIcsTotal;
  ex.redirect = &ics_redirect_policy;
  ex.max_body = kMaxIcsBody;
  // Bodies are read for 2xx alone; a 304 or an error page is judged by its status.
  ex.final_head = [](const net::ResponseHead& head) {
    return head.status >= 200 && head.status <= 299 ? net::HeadAction::Read : net::HeadAction::Skip;
  };
  auto response = net::run_exchange(ex, *url, std::move(r));
  if (!response) return fail(ics_error_code(response.error()));

  const auto& head = response->head;
  json etag_out = response_validator(head, "etag");
  json modified_out = response_validator(head, "last-modified");
  ordered_json out = ordered_json::object();
  if (head.status == 304) {
    out["status"] = 304;
    out["body"] = nullptr;
    // A 304 may omit the validators. The caller's own value is then handed back, so storing the
    // answer doesn't erase it.
    out["etag"] = ordered_json(etag_out.is_null() ? (*etag ? json(**etag) : json(nullptr)) : etag_out);
    out["lastModified"] =
        ordered_json(modified_out.is_null() ? (*last_modified ? json(**last_modified) : json(nullptr)) : modified_out);
    return Answer::ordered(out);
  }
  if (head.status < 200 || head.status > 299) return fail("http_status:" + std::to_string(head.status));
  // Catches pages sent with a success status, such as an HTML login form.
  if (!looks_like_icalendar(response->body)) return fail("not_calendar");
  // Any 2xx is reported as 200, so the page has just two statuses to tell apart.
  out["status"] = 200;
  out["body"] = encoding::decode_utf8_lossy(response->body);
  out["etag"] = ordered_json(etag_out);
  out["lastModified"] = ordered_json(modified_out);
  return Answer::ordered(out);
}

}  // namespace

const Module& ics_fetch_module() {
  static const Module module{
      "ics_fetch",
      {
        {"fetch_ics", RunMode::Task, &fetch_ics},
      },
      nullptr,
      {}};
  return module;
}

}  // namespace zelk
