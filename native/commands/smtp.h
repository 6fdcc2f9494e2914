// Outgoing mail: the SMTP configuration record (app_meta "smtp"/"config";
// the password only in the credential store, "zelk:smtp"/"password") and
// the two sending commands over libcurl's SMTP client: implicit TLS or
// required STARTTLS, the certificate checked for the host, AUTH PLAIN then
// LOGIN (a server offering neither is refused before anything is sent,
// where libcurl would skip authentication), the greeting name
// "[127.0.0.1]", 20 s to connect and an overall time limit.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "framework/ipc.h"
#include "framework/command.h"

namespace zelk {

struct SmtpConfig {
  std::string host;
  std::uint16_t port = 0;
  bool secure = false;
  std::string user, from_name, from_email;
};

// The record from a JSON value (object or array form).
Result<SmtpConfig> smtp_config_from_json(const json& value);
// The record from stored text: duplicated fields, trailing text and a
// missing field refused, the reason followed by " at line {} column {}".
Result<SmtpConfig> smtp_config_from_text(std::string_view text);
std::string smtp_config_text(const SmtpConfig& config);

}  // namespace zelk
