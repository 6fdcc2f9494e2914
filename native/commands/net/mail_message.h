// Mail text of our own: reading a mailbox ("Name <user@domain>" or a bare
// address) with the reasons the mail commands show, and writing an RFC 5322
// message (Date, Message-ID, MIME-Version, RFC 2047 encoded subject and
// names, a base64 or quoted-printable body). CR and LF are refused in every
// header field, so no field can add a header or an SMTP command.
#pragma once
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zelk::net {

struct Mailbox {
  std::string name;     // may be empty
  std::string address;  // user@domain
};

// Errors: "Missing domain or user", "Unbalanced angle bracket", "Invalid email
// user", "Invalid email domain", "Invalid input".
Result<Mailbox> parse_mailbox(std::string_view text);

struct MailMessage {
  Mailbox from;
  std::vector<Mailbox> to;
  std::string subject;
  std::string html_body;
};

// The message text with CRLF line ends. Fails with "missing destination
// address, invalid envelope" when there is no recipient, and "Invalid input"
// when the subject holds a line break or another control character.
Result<std::string> write_message(const MailMessage& message, std::chrono::system_clock::time_point now);

// RFC 2047 encoded words for a header value holding non-ASCII text; ASCII
// text unchanged.
std::string encode_header_text(std::string_view text);

}  // namespace zelk::net
