// One guarded HTTP exchange, hop by hop: each hop's host name is resolved
// (within what is left of the exchange's time), refused when any address is
// internal, and the transfer pinned to the approved addresses; redirects are
// followed here, never by libcurl (it would resolve the next host itself),
// each target judged by the caller's policy; 301/302/303 rewrite the method,
// credentials stay behind when the host or port changes, and one time budget
// covers every hop.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "commands/net/address_guard.h"
#include "commands/net/http_client.h"
#include "commands/net/url.h"

namespace zelk::net {

struct RedirectDecision {
  enum Kind { Follow, Stop, Fail } kind;
  std::string cause;  // for Fail
};

// Judges a redirect target given the URLs requested so far in the exchange
// (the first, then each followed target; the one that asked is the last).
using RedirectPolicy = std::function<RedirectDecision(const Url& target, const std::vector<std::string>& requested)>;

struct Exchange {
  HttpClient* client = nullptr;
  const Resolver* resolver = nullptr;  // null: the system resolves (no pinning)
  std::chrono::milliseconds total{30000};
  RedirectPolicy redirect;  // null: redirects are answered, never followed
  // The head of the response that ends the exchange (not a followed redirect).
  std::function<HeadAction(const ResponseHead&)> final_head;
  std::uint64_t max_body = 0;
};

enum class ExchangeFailure {
  Http,      // the transfer failed (see http)
  Resolve,   // the name rule refused the host, or the lookup failed
  Redirect,  // the redirect policy failed the exchange (see cause)
  Timeout,   // the budget ran out between hops or during a lookup
};

struct ExchangeError {
  ExchangeFailure kind;
  HttpError http{HttpFailure::Send, ""};
  std::string url;    // the URL of the hop that failed (for a redirect: the one that asked)
  std::string cause;  // the resolver's or the policy's text
};

using ExchangeResult = std::expected<HttpResponse, ExchangeError>;

// `first` must already have passed the caller's URL rule.
ExchangeResult run_exchange(const Exchange& exchange, const Url& first, HttpRequest request);

// The top-level description of a failed exchange: "builder error", "error
// sending request for url (…)", "error following redirect for url (…)",
// "request or response body error for url (…)".
std::string describe_exchange_error(const ExchangeError& error);

bool is_timeout(const ExchangeError& error);

}  // namespace zelk::net
