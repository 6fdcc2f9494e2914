/*
 * Loads the network settings from a JSON file and hands out HTTP clients built from them on
 * demand, one for each client kind. Both are cached in a shared NetState that the module registers
 * at start-up and that commands fetch from their call. The settings and the clients have a mutex
 * each, and client_of is done with the first before it takes the second. A failed load or build is
 * returned but not cached, so a later call tries again. The test-route functions check
 * host-to-loopback routes and turn a match into a libcurl connect-to entry.
 */
#include "commands/net/net_state.h"
#include "commands/common/module.h"
#include "commands/net/url.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace zelk::net {

Result<NetworkSettings> load_network_settings(const std::filesystem::path& data_dir) {
  NetworkSettings s;
  auto path = data_dir / std::string(kNetworkSettingsFile);
  std::error_code ec;
  // The error_code form does not throw; a file-system error counts as a missing file and gives the
  // defaults, as does an empty folder path.
  if (data_dir.empty() || !std::filesystem::exists(path, ec)) return s;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("network settings unreadable: " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, bad JSON comes back as a discarded value. That is no object
  // either, so the next test covers both bad syntax and a wrong top-level type.
  auto j = nlohmann::json::parse(text.str(), nullptr, false);
  if (!j.is_object()) return fail("network settings malformed: " + path.string());
  if (auto it = j.find("cloudApiDomain"); it != j.end()) {
    if (!it->is_string() || it->get<std::string>().empty()) return fail("network settings: cloudApiDomain");
    s.cloud_api_domain = it->get<std::string>();
    // Brings the domain to one spelling: "API.Zelk.App." becomes "api.zelk.app".
    for (auto& c : s.cloud_api_domain)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    while (s.cloud_api_domain.ends_with('.')) s.cloud_api_domain.pop_back();
  }
  if (auto it = j.find("caFile"); it != j.end()) {
    if (!it->is_string()) return fail("network settings: caFile");
    s.ca_file = it->get<std::string>();
  }
#ifdef ZELK_TEST_HOOKS
  if (auto it = j.find("testRoutes"); it != j.end()) {
    auto routes = parse_test_routes(*it);
    if (!routes) return fail("network settings: " + routes.error());
    s.test_routes = std::move(*routes);
  }
  if (auto it = j.find("marketplaceBase"); it != j.end()) {
    if (!it->is_string() || !is_loopback_https_base(it->get<std::string>()))
      return fail("network settings: marketplaceBase must be https://127.0.0.1:port/…");
    s.marketplace_base = it->get<std::string>();
    while (s.marketplace_base.ends_with('/')) s.marketplace_base.pop_back();
  }
  if (auto it = j.find("loopbackCertificate"); it != j.end()) {
    if (!it->is_string() || it->get<std::string>().empty()) return fail("network settings: loopbackCertificate");
    s.loopback_certificate = it->get<std::string>();
  }
#endif
  return s;
}

bool is_loopback_connect_target(std::string_view text) {
  std::string_view port;
  if (text.starts_with("127.0.0.1:")) port = text.substr(10);
  else if (text.starts_with("[::1]:")) port = text.substr(6);
  else return false;
  // At most five digits keeps the value under 100000, so it cannot overflow, and refusing a
  // leading zero also rules out port 0.
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

namespace {

// A host name as a route names it: letters, digits, '-' and '.', in labels of
// 1 to 63 characters (an IP address is never routed: it names its own target).
bool is_route_host(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  bool letter = false;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool alpha = c >= 'a' && c <= 'z';
    if (!alpha && !(c >= '0' && c <= '9') && c != '-') return false;
    letter = letter || alpha || c == '-';
    if (++label > 63) return false;
  }
  return label > 0 && letter;
}

}  // namespace

bool is_loopback_https_base(std::string_view text) {
  auto url = parse_url(text);
  return url && url->scheme == "https" && url->host == "127.0.0.1" && url->port && !url->has_credentials() &&
         !url->query && !url->fragment;
}

// All or nothing: the first bad entry fails the whole value. Names that become equal once lowered
// and stripped of dots are all kept, and connect_to_for takes the first.
Result<std::vector<TestRoute>> parse_test_routes(const nlohmann::json& value) {
  if (!value.is_object()) return fail(std::string("testRoutes must be an object of host names to loopback targets"));
  std::vector<TestRoute> routes;
  for (const auto& [name, target] : value.items()) {
    std::string host = name;
    for (auto& c : host)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    while (host.ends_with('.')) host.pop_back();
    if (!is_route_host(host)) return fail("testRoutes: \"" + name + "\" is not a host name");
    if (!target.is_string() || !is_loopback_connect_target(target.get<std::string>()))
      return fail("testRoutes: \"" + name + "\" must go to 127.0.0.1:port or [::1]:port");
    routes.push_back({std::move(host), target.get<std::string>()});
  }
  return routes;
}

std::optional<std::string> connect_to_for(const NetworkSettings& settings, std::string_view host) {
  std::string name(host);
  for (auto& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  while (name.ends_with('.')) name.pop_back();
  for (const auto& r : settings.test_routes)
    if (r.host == name) return std::string(host) + "::" + r.target;
  return std::nullopt;
}

Result<std::shared_ptr<NetState>> net_state_of(const CommandCall& call) {
  auto s = call.state<NetState>();
  if (!s) return fail(std::string("network state is not registered"));
  return s;
}

// The lock is held through the load, so callers racing on first use read the file once. The result
// is a copy that needs no lock afterwards, and data_dir no longer matters once a load has
// succeeded.
Result<NetworkSettings> settings_of(NetState& state, const std::filesystem::path& data_dir) {
  std::lock_guard lock(state.settings_mutex);
  if (!state.settings) {
    ZELK_TRY(loaded, load_network_settings(data_dir));
    state.settings = std::move(*loaded);
  }
  return *state.settings;
}

namespace {

using std::chrono::milliseconds;

// What sets each client apart from libcurl's defaults.
struct ClientShape {
  ClientKind kind;
  std::string_view name;
  milliseconds connect_timeout;
  // Turns on the socket check and also passes on the state's socket observer.
  bool guarded;
  bool calendar_agent;
};
// client_of dereferences the row it finds without a null test, so a new ClientKind needs a row
// here.
constexpr ClientShape kClients[] = {
    {ClientKind::ApiProxy, "api_proxy_client", milliseconds(15000), false, false},
    {ClientKind::LocalModel, "local_model_client", milliseconds(0), false, false},
    {ClientKind::GuardedFetch, "guarded_fetch_client", milliseconds(0), true, false},
    {ClientKind::Ics, "ics_client", milliseconds(10000), true, true},
    {ClientKind::OAuth, "oauth_client", milliseconds(15000), true, false},
    {ClientKind::Updater, "updater_client", milliseconds(15000), false, false},
    // Reached only by a test build's routed hosts, which connect to loopback.
    {ClientKind::OAuthTestRoute, "oauth_test_route_client", milliseconds(15000), false, false},
};

}  // namespace

Result<std::shared_ptr<HttpClient>> client_of(NetState& state, const std::filesystem::path& data_dir, ClientKind kind) {
  // Taken before the clients lock, so the two mutexes are not held together.
  ZELK_TRY(settings, settings_of(state, data_dir));
  std::lock_guard lock(state.clients_mutex);
  // The first lookup of a kind inserts a null pointer, which counts as not yet built. The build
  // then runs under the lock, so two callers cannot make two clients of one kind.
  auto& slot = state.clients[static_cast<int>(kind)];
  if (slot) return slot;
  const ClientShape* shape = nullptr;
  for (const auto& c : kClients)
    if (c.kind == kind) shape = &c;
  ClientOptions o;
  o.name = std::string(shape->name);
  o.connect_timeout = shape->connect_timeout;
  // Settings and observer are copied in at build time; changing them later does not reach a client
  // already cached.
  o.ca_file = settings->ca_file;
  o.guard_sockets = shape->guarded;
  if (shape->guarded) o.on_socket = state.socket_observer;
  if (shape->calendar_agent) o.user_agent = "Zelk-Calendar/" + state.product_version;
  auto built = HttpClient::build(std::move(o));
  if (!built) return fail(built.error());  // not kept: the next call tries again
  slot = *built;
  return slot;
}

Resolver resolver_of(NetState& state, BlockingPool& pool) {
  if (state.resolver_override) return *state.resolver_override;
  return system_resolver(pool);
}

}  // namespace zelk::net

namespace zelk {

// The network module: the state the guarded fetch, calendar feed and cloud API
// commands share.
const Module& network_module() {
  // A function-local static: built once on the first call, then returned by reference for the rest
  // of the process.
  static const Module module{"network",
                             {},
                             [](AppBuilder& b, const AppContext& context) {
                               auto state = std::make_shared<net::NetState>();
                               state->product_version = context.version;
                               b.manage(std::move(state));
                             },
                             {}};
  return module;
}

}  // namespace zelk
