// The cloud API proxy and the session token store: `api_request` sends the
// page's request to the cloud service's API domain only (a setting), with the
// session token as bearer credential, and takes a token out of sign-in
// answers before the page sees them; the token lives in a process-wide cache
// and in the credential store (service "zelk:auth", account "token"), never
// in a file or a log, and the page can only ask whether one exists, hand over
// a legacy one, or forget it.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "commands/net/net_state.h"
#include "framework/command.h"
#include "framework/credential_store.h"

namespace zelk {

bool is_allowed_api_url(std::string_view url, std::string_view cloud_api_domain);
std::optional<std::string> parse_api_method(std::string_view method);
bool is_forwardable_api_header(std::string_view name);

struct CapturedToken {
  std::optional<std::string> token;
  std::string body;
};
CapturedToken capture_response_token(const std::string& body);

// The token store.
std::optional<std::string> read_api_token(net::NetState& state);
Status store_api_token(net::NetState& state, platform::CredentialStore& store, std::optional<std::string> token);
Result<bool> load_api_token(net::NetState& state, platform::CredentialStore& store);

}  // namespace zelk
