// The OAuth 2.0 token client: the code exchange (with PKCE), the refresh
// grant, the user-information request and revocation, carried out for the
// page, and disconnecting an account (its stored tokens and its row). The
// endpoints come from the page, so every request goes to an https URL through
// the address guard with pinned resolution, follows no redirect, has a time
// limit and a body cap; header values holding a line break are refused.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "framework/command.h"

namespace zelk {

// application/x-www-form-urlencoded, pairs in order.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace zelk
