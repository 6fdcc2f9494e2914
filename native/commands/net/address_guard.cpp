/*
 * Decides whether an outbound request may go to a host, in two stages. The URL stage looks nothing
 * up: it checks the scheme, lets the local model endpoint through, then refuses internal IP
 * literals and localhost names. Other host names pass it unresolved, so the name stage must
 * follow, which looks the host up and refuses it when a single address is internal. Both stages
 * share is_internal_ip, and resolve_pin turns the approved list into text that keeps the transfer
 * from looking the name up again.
 */
#include "commands/net/address_guard.h"

#include <algorithm>
#include <future>
#include <memory>

#include <fmt/format.h>
#include <netdb.h>
#include <arpa/inet.h>
#include <sys/socket.h>

#include "framework/executors.h"

namespace zelk::net {

namespace {

constexpr std::string_view kLoopbackHosts[] = {"localhost", "127.0.0.1", "[::1]", "::1"};

// `v` holds the first octet in its top byte: 0xAC100001 gives a = 172 and b = 16 and is internal,
// while b = 32 is not.
bool internal_v4(std::uint32_t v) {
  unsigned a = v >> 24, b = (v >> 16) & 0xff;
  return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
         (a == 169 && b == 254) || v == 0 || v == 0xffffffffu || (a >= 224 && a <= 239) ||
         (a == 100 && b >= 64 && b <= 127);
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace

bool is_internal_ip(const IpAddress& ip) {
  if (auto* v4 = std::get_if<Ipv4>(&ip)) return internal_v4(v4->value);
  const auto& p = std::get<Ipv6>(ip).pieces;
  bool first_seven_zero = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 0 && p[5] == 0 && p[6] == 0;
  if (first_seven_zero && p[7] <= 1) return true;  // :: and ::1
  // The mask keeps the top ten bits, so fe80 to febf match; the seven-bit mask further down covers
  // fc00 to fdff.
  if ((p[0] & 0xffc0) == 0xfe80) return true;
  if (p[0] >= 0xff00) return true;
  if ((p[0] & 0xfe00) == 0xfc00) return true;
  // An IPv4-mapped address is judged by the IPv4 rule, or an internal one could pass in IPv6 form:
  // pieces 0x0a00 and 0x0001 join to 0x0a000001, so a is 10.
  if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 0 && p[5] == 0xffff)
    return internal_v4((static_cast<std::uint32_t>(p[6]) << 16) | p[7]);
  return false;
}

bool is_local_model_endpoint(const Url& url) {
  if (!url.has_host()) return false;
  if (std::ranges::find(kLoopbackHosts, url.host) == std::end(kLoopbackHosts)) return false;
  auto port = url.port_or_default();
  return port && *port == kLocalModelPort;
}

Status check_parsed_fetch_url(const Url& url) {
  if (url.scheme != "http" && url.scheme != "https")
    return fail(fmt::format("Scheme '{}' không được phép (chỉ http/https)", url.scheme));
  // Must come before the address rules, which would refuse these loopback hosts, and after the
  // scheme check, so the exemption covers only http and https.
  if (is_local_model_endpoint(url)) return {};
  if (!url.has_host() || url.host.empty()) return fail("URL thiếu host");
  std::string_view bare = url.host;
  while (bare.starts_with('[')) bare.remove_prefix(1);
  while (bare.ends_with(']')) bare.remove_suffix(1);
  if (auto ip = parse_ip_literal(bare)) {
    if (is_internal_ip(*ip)) return fail(fmt::format("Địa chỉ nội bộ bị chặn (SSRF): {}", url.host));
    return {};
  }
  std::string name = lower_ascii(bare);
  if (name == "localhost" || (name.size() > 9 && name.ends_with(".localhost")))
    return fail(fmt::format("Địa chỉ nội bộ bị chặn (SSRF): {}", url.host));
  return {};
}

Status check_fetch_url(std::string_view url_text) {
  auto url = parse_url(url_text);
  if (!url) return fail(fmt::format("URL không hợp lệ: {}", url.error()));
  return check_parsed_fetch_url(*url);
}

Resolver system_resolver(BlockingPool& pool) {
  return [&pool](const std::string& host, std::chrono::milliseconds budget) -> Result<std::vector<IpAddress>> {
    // The lookup cannot be cancelled: it keeps running on the pool after a
    // time-out, and its result is dropped.
    auto promise = std::make_shared<std::promise<Result<std::vector<IpAddress>>>>();
    auto future = promise->get_future();
    // The task shares the promise and has its own copy of the host, since it may outlive this
    // call; the pool is held by reference and must outlive the resolver.
    pool.spawn([promise, host] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* list = nullptr;
      int rc = getaddrinfo(host.c_str(), "0", &hints, &list);
      if (rc != 0) {
        promise->set_value(fail(std::string(gai_strerror(rc))));
        return;
      }
      std::vector<IpAddress> out;
      for (auto* a = list; a; a = a->ai_next) {
        char buf[INET6_ADDRSTRLEN] = {};
        if (a->ai_family == AF_INET)
          inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, buf, sizeof buf);
        else if (a->ai_family == AF_INET6)
          inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, buf, sizeof buf);
        else
          continue;
        if (auto ip = parse_ip_literal(buf)) {
          if (std::ranges::find(out, *ip) == out.end()) out.push_back(*ip);
        }
      }
      freeaddrinfo(list);
      promise->set_value(std::move(out));
    });
    if (future.wait_for(budget) != std::future_status::ready) return fail("name lookup timed out");
    return future.get();
  };
}

Result<std::vector<IpAddress>> check_resolved_addresses(const Resolver& resolve, const std::string& host,
                                                        std::chrono::milliseconds budget) {
  ZELK_TRY(addresses, resolve(host, budget));
  // The resolver succeeds with an empty list when no entry is IPv4 or IPv6; without this test that
  // would pass as approved.
  if (addresses->empty()) return fail(fmt::format("Host '{}' không resolve được địa chỉ nào", host));
  for (const auto& ip : *addresses)
    if (is_internal_ip(ip))
      return fail(fmt::format("Host '{}' resolve tới địa chỉ nội bộ {} — bị chặn (SSRF)", host, format_ip(ip)));
  return addresses;
}

// Host `h`, port 443, an IPv4 address A and then an IPv6 address B give `h:443:A,[B]`; the
// brackets keep the colons of B apart from the separators.
std::string resolve_pin(const std::string& host, std::uint16_t port, const std::vector<IpAddress>& addresses) {
  std::string out = fmt::format("{}:{}:", host, port);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i) out += ",";
    if (std::holds_alternative<Ipv6>(addresses[i]))
      out += "[" + format_ip(addresses[i]) + "]";
    else
      out += format_ip(addresses[i]);
  }
  return out;
}

}  // namespace zelk::net
