/*
 * Runs an exchange as a loop of single transfers that share one deadline and one request object,
 * which is rewritten between hops. Each turn looks up and pins the host if needed, sets the URL
 * and the remaining time, and sends. The head callback runs during the send, asks the redirect
 * policy and leaves its verdict in two local variables that are read once the send returns. A
 * followed redirect starts the next turn; anything else ends the loop with a response or an
 * ExchangeError carrying the hop's URL.
 */
#include "commands/net/guarded_fetch.h"

#include <fmt/format.h>

namespace zelk::net {

namespace {

bool is_redirect_status(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto l = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (l(a[i]) != l(b[i])) return false;
  }
  return true;
}

void drop_headers(std::vector<Header>& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const Header& h) {
    for (auto n : names)
      if (iequal(h.name, n)) return true;
    return false;
  });
}

}  // namespace

// A time-out arrives in two forms: from the loop's own budget checks, or from the transfer's
// limit, reported inside an Http failure.
bool is_timeout(const ExchangeError& e) {
  return e.kind == ExchangeFailure::Timeout || (e.kind == ExchangeFailure::Http && e.http.kind == HttpFailure::Timeout);
}

std::string describe_exchange_error(const ExchangeError& e) {
  switch (e.kind) {
    case ExchangeFailure::Redirect:
      return fmt::format("error following redirect for url ({})", e.url);
    case ExchangeFailure::Resolve:
    case ExchangeFailure::Timeout:
      return fmt::format("error sending request for url ({})", e.url);
    case ExchangeFailure::Http:
      break;
  }
  if (e.http.kind == HttpFailure::Builder) return "builder error";
  if (e.http.in_body) return fmt::format("request or response body error for url ({})", e.url);
  return fmt::format("error sending request for url ({})", e.url);
}

ExchangeResult run_exchange(const Exchange& ex, const Url& first, HttpRequest request) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + ex.total;
  Url url = first;
  std::vector<std::string> requested{first.href()};
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    std::string href = url.href();
    if (left.count() <= 0) return std::unexpected(ExchangeError{ExchangeFailure::Timeout, {}, href, "timed out"});

    request.resolve.clear();
    // An IP literal has no name to look up, so the caller's URL rule or redirect policy must
    // already have judged it.
    if (ex.resolver && url.host_kind == HostKind::Domain) {
      auto approved = check_resolved_addresses(*ex.resolver, url.host, left);
      if (!approved) {
        auto kind = clock::now() >= deadline ? ExchangeFailure::Timeout : ExchangeFailure::Resolve;
        return std::unexpected(ExchangeError{kind, {}, href, approved.error()});
      }
      auto port = url.port_or_default();
      request.resolve.push_back(resolve_pin(url.host, port ? *port : 80, *approved));
      // The lookup spent part of the budget, so the transfer gets only the rest: of 30 s, a 4 s
      // lookup leaves 26 s.
      left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
      if (left.count() <= 0) return std::unexpected(ExchangeError{ExchangeFailure::Timeout, {}, href, "timed out"});
    }
    request.url = url.request_target();
    request.timeout = left;
    request.max_body = ex.max_body;

    std::optional<Url> next;
    std::optional<std::string> redirect_failure;
    request.on_head = [&](const ResponseHead& head) {
      if (ex.redirect && is_redirect_status(head.status)) {
        if (auto location = head.first("location")) {
          // Parsed against the current URL, so a relative location works. When the location is
          // missing or unreadable, or the policy says Stop, control falls through to final_head
          // and the redirect itself becomes the final response.
          if (auto target = parse_url(*location, &url)) {
            auto d = ex.redirect(*target, requested);
            if (d.kind == RedirectDecision::Follow) {
              next = *target;
              return HeadAction::Skip;
            }
            if (d.kind == RedirectDecision::Fail) {
              redirect_failure = d.cause;
              return HeadAction::Fail;
            }
          }
        }
      }
      return ex.final_head ? ex.final_head(head) : HeadAction::Read;
    };
    auto response = ex.client->send(request);
    if (!response) {
      // The client reports a stop by the head callback the same way whoever asked for it; the
      // saved cause tells a policy failure from a Fail by final_head.
      if (redirect_failure) return std::unexpected(ExchangeError{ExchangeFailure::Redirect, response.error(), href, *redirect_failure});
      return std::unexpected(ExchangeError{ExchangeFailure::Http, response.error(), href, {}});
    }
    if (!next) return std::move(*response);

    // Follow: 301/302 turn a POST into a GET, 303 turns anything but HEAD
    // into a GET; the body goes with the method change.
    long status = response->head.status;
    // A PUT answered with 302 stays a PUT with its body, but with 303 it becomes a GET; 307 and
    // 308 keep method and body.
    bool to_get = (status == 303 && request.method != "HEAD") || ((status == 301 || status == 302) && request.method == "POST");
    if (to_get) {
      request.method = "GET";
      request.body.reset();
      drop_headers(request.headers, {"content-type", "content-length", "content-encoding", "transfer-encoding"});
    }
    // Compared before `url` moves on. The headers leave the shared request for good, so a later
    // hop back to the first host does not get them again.
    if (next->host != url.host || next->port_or_default() != url.port_or_default() || next->scheme != url.scheme)
      drop_headers(request.headers, {"authorization", "cookie", "proxy-authorization", "www-authenticate"});
    url = *next;
    requested.push_back(url.href());
  }
}

}  // namespace zelk::net
