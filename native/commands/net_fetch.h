// The guarded HTTP fetch of the page and its plugins (`http_fetch`): the URL
// through the address guard, then either the local model client (loopback
// port 11434: no pinning, no redirects, 300 s) or the guarded client (every
// hop's name resolved, judged and pinned, redirects re-judged hop by hop,
// 30 s for the whole exchange), the answer held in memory up to 20 MiB.
#pragma once
#include <string>
#include <vector>

#include "commands/net/guarded_fetch.h"
#include "framework/command.h"

namespace zelk {

inline constexpr std::uint64_t kMaxFetchBody = 20971520;

// GET, POST, ... in capitals, or any other non-empty HTTP token, unchanged.
bool valid_fetch_method(std::string_view method);

net::RedirectDecision fetch_redirect_policy(const net::Url& target, const std::vector<std::string>& requested);

// The answered header object: lower-case names, repeated values joined by
// ", ", values that are not plain text left out.
json fetch_response_headers(const std::vector<net::Header>& headers);

}  // namespace zelk
