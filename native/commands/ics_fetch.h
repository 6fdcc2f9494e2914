// The calendar feed download (`fetch_ics`): one conditional GET of a feed
// through the address guard, stricter than `http_fetch` (no user
// information, no local model endpoint, a refused redirect fails), at most 4
// redirects, 20 s in all, 10 MiB, answered with the validators to keep; every
// failure is a short code the page can match.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "commands/net/guarded_fetch.h"
#include "framework/command.h"

namespace zelk {

inline constexpr std::uint64_t kMaxIcsBody = 10485760;

// The parsed URL, or "invalid_url" / "blocked_address".
Result<net::Url> check_ics_url(std::string_view text);
net::RedirectDecision ics_redirect_policy(const net::Url& target, const std::vector<std::string>& requested);
bool looks_like_icalendar(std::string_view body);
// A validator to send or keep: trimmed, 1 to 512 bytes of 0x20..0x7E.
std::optional<std::string> ics_validator(std::string_view value);

}  // namespace zelk
