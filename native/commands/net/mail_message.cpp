/*
 * Turns mailbox text into a name and an address, and a message struct into the CRLF text of an
 * HTML mail. Reading splits off the display name, then judges the parts on each side of the last
 * '@' by separate rules. Writing first refuses control characters in every header field, then adds
 * the headers one after another and picks the body encoding from the share of high bytes. No state
 * is kept between calls, and the clock value comes from the caller.
 */
#include "commands/net/mail_message.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "base/encoding.h"

namespace zelk::net {

namespace {

bool has_control(std::string_view s) {
  return std::ranges::any_of(s, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

bool is_atext(unsigned char c) {
  if (c >= 0x80) return true;  // UTF-8 (SMTPUTF8 addresses)
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Accepts a quoted user, where only an unescaped inner quote is refused, or dot-separated atoms:
// "a.b" passes, ".a", "a." and "a..b" do not.
bool valid_user(std::string_view u) {
  if (u.size() >= 2 && u.front() == '"' && u.back() == '"') {
    auto inner = u.substr(1, u.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\\') {
        // The byte after a backslash is skipped unread, so an escaped quote does not count as the
        // closing one.
        ++i;
        continue;
      }
      if (inner[i] == '"') return false;
    }
    return true;
  }
  if (u.empty() || u.front() == '.' || u.back() == '.' || u.find("..") != std::string_view::npos) return false;
  return std::ranges::all_of(u, [](char c) { return c == '.' || is_atext(static_cast<unsigned char>(c)); });
}

// A bracketed literal has only its characters checked and is not parsed as an address. Any other
// domain is checked label by label.
bool valid_domain(std::string_view d) {
  if (d.size() >= 2 && d.front() == '[' && d.back() == ']') {
    auto inner = d.substr(1, d.size() - 2);
    return !inner.empty() && std::ranges::all_of(inner, [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':' ||
             (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
  }
  if (d.empty() || d.size() > 253) return false;
  std::size_t start = 0;
  for (;;) {
    auto dot = d.find('.', start);
    auto label = d.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty label stands for a leading, trailing or doubled dot: "a." splits into "a" and "",
    // and fails here.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (unsigned char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c >= 0x80))
        return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Encoded words of at most 75 characters, split between UTF-8 characters.
std::string encoded_words(std::string_view text) {
  constexpr std::size_t kMaxChunk = 45;  // 45 bytes -> 60 base64 chars + 12 of framing
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // Steps back while the cut falls on a UTF-8 continuation byte. With 44 ASCII bytes and then a
    // two-byte character, the cut at 45 lands on its second byte and moves to 44, so the character
    // opens the next word.
    std::size_t end = std::min(text.size(), i + kMaxChunk);
    while (end < text.size() && end > i && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // The CRLF and blank fold the header. Readers drop white space between neighbouring encoded
    // words, so the text joins up again without a gap.
    if (!out.empty()) out += "\r\n ";
    out += "=?utf-8?b?" + encoding::base64_encode(text.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

bool plain_ascii(std::string_view s) {
  return std::ranges::all_of(s, [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

std::string format_mailbox(const Mailbox& m) {
  if (m.name.empty()) return "<" + m.address + ">";
  std::string name;
  // This test must come first, because is_atext also accepts bytes from 0x80 up and would let such
  // a name through unencoded. An ASCII name like "Ann Lee" then stays bare, while "Lee, Ann" needs
  // quotes for its comma.
  if (!plain_ascii(m.name)) {
    name = encoded_words(m.name);
  } else if (std::ranges::all_of(m.name, [](char c) { return c == ' ' || is_atext(static_cast<unsigned char>(c)); })) {
    name = m.name;
  } else {
    name = "\"";
    for (char c : m.name) {
      if (c == '"' || c == '\\') name += '\\';
      name += c;
    }
    name += "\"";
  }
  return name + " <" + m.address + ">";
}

std::string quoted_printable(std::string_view body) {
  std::string out;
  std::size_t line = 0;
  auto put = [&](std::string_view piece) {
    // Column 76 is kept for the "=" of a soft break. Pieces arrive whole, so an escape such as
    // "=C3" is not cut in two.
    if (line + piece.size() > 75) {
      out += "=\r\n";
      line = 0;
    }
    out += piece;
    line += piece.size();
  };
  for (std::size_t i = 0; i < body.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    // CRLF and a lone LF both become a CRLF line break. A lone CR matches no earlier branch and
    // ends up as "=0D".
    if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') {
      ++i;
      out += "\r\n";
      line = 0;
    } else if (c == '\n') {
      out += "\r\n";
      line = 0;
    } else if ((c >= 33 && c <= 126 && c != '=') ||
               ((c == ' ' || c == '\t') && i + 1 < body.size() && body[i + 1] != '\r' && body[i + 1] != '\n')) {
      put(std::string_view(&body[i], 1));
    } else {
      // Takes '=', control and high bytes, and also a blank just before a line break or the end of
      // the body, since mail relays may strip trailing blanks: "a \n" becomes "a=20" and a break.
      put(fmt::format("={:02X}", c));
    }
  }
  return out;
}

std::string base64_lines(std::string_view body) {
  std::string b64 = encoding::base64_encode(body);
  std::string out;
  for (std::size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
  return out;
}

std::string rfc5322_date(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  // Broken down as UTC, which makes the fixed "+0000" right in whatever zone the machine runs.
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

}  // namespace

Result<Mailbox> parse_mailbox(std::string_view raw) {
  if (has_control(raw)) return fail("Invalid input");
  std::string_view text = trim(raw);
  Mailbox m;
  std::string_view address;
  if (!text.empty() && text.back() == '>') {
    auto lt = text.rfind('<');
    if (lt == std::string_view::npos) return fail("Unbalanced angle bracket");
    std::string_view name = trim(text.substr(0, lt));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    // Tested once the outer quotes are gone, so a bracket inside a quoted name is refused too.
    if (name.find_first_of("<>") != std::string_view::npos) return fail("Unbalanced angle bracket");
    m.name = std::string(name);
    address = trim(text.substr(lt + 1, text.size() - lt - 2));
  } else {
    if (text.find_first_of("<>") != std::string_view::npos) return fail("Unbalanced angle bracket");
    address = text;
  }
  // The last '@' divides the address because a quoted user may hold one itself, as in "a@b"@c.d.
  auto at = address.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return fail("Missing domain or user");
  if (!valid_user(address.substr(0, at))) return fail("Invalid email user");
  if (!valid_domain(address.substr(at + 1))) return fail("Invalid email domain");
  if (address.find_first_of(" \t") != std::string_view::npos && address.front() != '"') return fail("Invalid email user");
  m.address = std::string(address);
  return m;
}

std::string encode_header_text(std::string_view text) { return plain_ascii(text) ? std::string(text) : encoded_words(text); }

// Checks everything before building any text, so a failure leaves no partial message. Address
// syntax is not judged again here; only control characters are.
Result<std::string> write_message(const MailMessage& msg, std::chrono::system_clock::time_point now) {
  if (msg.to.empty()) return fail("missing destination address, invalid envelope");
  if (has_control(msg.subject)) return fail("Invalid input");
  for (const auto* m : {&msg.from}) {
    if (has_control(m->name) || has_control(m->address)) return fail("Invalid input");
  }
  for (const auto& m : msg.to)
    if (has_control(m.name) || has_control(m.address)) return fail("Invalid input");
  unsigned char id[16];
  RAND_bytes(id, sizeof id);
  // The sender's domain closes the Message-ID; an address without '@' gets "localhost" so that the
  // right-hand side is not empty.
  auto at = msg.from.address.rfind('@');
  std::string domain = at == std::string::npos ? "localhost" : msg.from.address.substr(at + 1);

  std::string out;
  out += "Date: " + rfc5322_date(now) + "\r\n";
  out += "Message-ID: <" + encoding::hex_encode(id) + "@" + domain + ">\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "From: " + format_mailbox(msg.from) + "\r\n";
  out += "To: ";
  for (std::size_t i = 0; i < msg.to.size(); ++i) out += (i ? ",\r\n " : "") + format_mailbox(msg.to[i]);
  out += "\r\n";
  out += "Subject: " + encode_header_text(msg.subject) + "\r\n";
  out += "Content-Type: text/html; charset=utf-8\r\n";
  std::size_t high = std::ranges::count_if(msg.html_body, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  // Base64 is used once more than a third of the bytes are high: 34 of 100 gives 102 > 100, while
  // 33 gives 99 and stays quoted-printable. An empty body compares 0 > 0 and stays
  // quoted-printable as well.
  if (high * 3 > msg.html_body.size()) {
    out += "Content-Transfer-Encoding: base64\r\n\r\n" + base64_lines(msg.html_body);
  } else {
    // The message ends with a line break; a body that does not gets a soft
    // one, which decodes to nothing, so the body reads back unchanged.
    std::string qp = quoted_printable(msg.html_body);
    out += "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + qp + (qp.ends_with("\r\n") ? "" : "=\r\n");
  }
  return out;
}

}  // namespace zelk::net
