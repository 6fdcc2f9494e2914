// URLs as browsers read them (the WHATWG URL Standard) for the schemes the
// network commands handle: parsed once, judged on the parsed form, and handed
// to the HTTP layer only as the re-serialised text, so that the host we check
// is the host the transfer goes to (libcurl's own parser reads some inputs,
// such as "http://a.example\@b.example/", differently).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace zelk::net {

struct Ipv4 {
  std::uint32_t value = 0;  // host byte order
  bool operator==(const Ipv4&) const = default;
};
struct Ipv6 {
  std::array<std::uint16_t, 8> pieces{};
  bool operator==(const Ipv6&) const = default;
};
using IpAddress = std::variant<Ipv4, Ipv6>;

// Dotted decimal; IPv6 compressed without brackets.
std::string format_ip(const IpAddress& ip);
std::string format_ipv4(Ipv4 ip);
std::string format_ipv6(const Ipv6& ip);
// Strict forms only (dotted decimal of four parts; IPv6 text without brackets).
std::optional<IpAddress> parse_ip_literal(std::string_view text);

enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque, Empty };

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username, password;
  HostKind host_kind = HostKind::None;
  std::string host;                  // serialised: domain in ASCII lower case, IPv4 dotted, IPv6 "[...]"
  std::optional<IpAddress> host_ip;  // for IPv4 and IPv6 hosts
  std::optional<std::uint16_t> port; // absent when equal to the scheme's default
  std::string path;                  // serialised, with its leading "/" for hierarchical URLs
  bool opaque_path = false;
  std::optional<std::string> query, fragment;

  bool has_host() const { return host_kind != HostKind::None; }
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  bool special() const;
  // The explicit port, else the scheme's default; none for a scheme without one.
  std::optional<std::uint16_t> port_or_default() const;
  std::string href() const;
  // href() without the fragment: what goes on the wire.
  std::string request_target() const;
};

// Default port of a special scheme (ftp 21, http/ws 80, https/wss 443).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses `input` (against `base` when given). The error is the parser's
// description: "empty host", "invalid port number", "invalid IPv4 address",
// "invalid IPv6 address", "invalid domain character", "invalid international
// domain name", "relative URL without a base", ...
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace zelk::net
