// The outbound address guard: what a URL chosen by the page or a plugin may
// reach. The URL rule judges the parsed URL's scheme and host (an IP address
// written as the host, "localhost" and the names under ".localhost"); the
// name rule judges every address a host name resolves to, and the approved
// addresses are the ones the transfer is pinned to. One exception: the local
// model server on a loopback host at port 11434.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/net/url.h"
#include "base/result.h"

namespace zelk {
class BlockingPool;
}

namespace zelk::net {

inline constexpr std::uint16_t kLocalModelPort = 11434;

bool is_internal_ip(const IpAddress& ip);

// A loopback host ("localhost", "127.0.0.1", "[::1]", "::1" as serialised)
// on port 11434, explicit or the scheme's default.
bool is_local_model_endpoint(const Url& url);

// Nothing when the URL may be fetched, else the guard's text.
Status check_fetch_url(std::string_view url_text);
// The same rule on an already parsed URL.
Status check_parsed_fetch_url(const Url& url);

// Every address of a host name, in the resolver's order; the error is the
// resolver's own text. The budget bounds the wait.
using Resolver = std::function<Result<std::vector<IpAddress>>(const std::string& host, std::chrono::milliseconds budget)>;

// getaddrinfo on the blocking pool, waited for at most the budget.
Resolver system_resolver(BlockingPool& pool);

// The name rule: the host's addresses when none is internal; else the
// no-address or internal-address text (or the resolver's failure).
Result<std::vector<IpAddress>> check_resolved_addresses(const Resolver& resolve, const std::string& host,
                                                        std::chrono::milliseconds budget);

// The CURLOPT_RESOLVE entry that pins host:port to the addresses.
std::string resolve_pin(const std::string& host, std::uint16_t port, const std::vector<IpAddress>& addresses);

}  // namespace zelk::net
