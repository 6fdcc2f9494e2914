// The network commands' process-wide state, registered once at start-up: the
// settings (read on first use from "network-settings.json" in the
// application data folder: the cloud API's domain and an optional CA bundle
// that every client trusts instead of the system's), the lazily built HTTP
// clients, and the session token cache.
#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <map>
#include <string>
#include <memory>
#include <functional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "commands/net/address_guard.h"
#include "commands/net/http_client.h"
#include "framework/command.h"

namespace zelk::net {

inline constexpr std::string_view kDefaultCloudApiDomain = "api.zelk.app";
inline constexpr std::string_view kNetworkSettingsFile = "network-settings.json";

struct TestRoute {
  std::string host;    // lower case, no trailing dot
  std::string target;  // "127.0.0.1:port" or "[::1]:port"
};

struct NetworkSettings {
  std::string cloud_api_domain{kDefaultCloudApiDomain};
  std::string ca_file;
  // Test builds only ("testRoutes": {"host": "127.0.0.1:port", ...}): named
  // hosts whose requests connect to a loopback stand-in instead, the name in
  // the address still what the certificate must show. Builds without test
  // hooks never read it.
  std::vector<TestRoute> test_routes;
  // Test builds only: the web view's marketplace base ("marketplaceBase",
  // https on 127.0.0.1 with a port) and the certificate the web view accepts
  // from 127.0.0.1 alone ("loopbackCertificate", a PEM file). The page fetches
  // the catalogue and its packages itself, where no route can reach.
  std::string marketplace_base;
  std::string loopback_certificate;
};

// Whether the text is an https address on 127.0.0.1 with a port and no
// credentials, as "marketplaceBase" takes it.
bool is_loopback_https_base(std::string_view text);

// Whether the text is a loopback address with a port, as a test route takes it.
bool is_loopback_connect_target(std::string_view text);

// The routes of a "testRoutes" value: an object of lower-cased host names to
// loopback targets; anything else is an error naming the entry.
Result<std::vector<TestRoute>> parse_test_routes(const nlohmann::json& value);

// The libcurl connect-to entry ("host::127.0.0.1:port") for a host the
// settings route, or nothing.
std::optional<std::string> connect_to_for(const NetworkSettings& settings, std::string_view host);

// Missing file: the defaults. An unreadable or malformed file: an error.
Result<NetworkSettings> load_network_settings(const std::filesystem::path& data_dir);

struct NetState {
  // The program's version, for the calendar client's user agent (from the
  // program's context when the state is registered).
  std::string product_version;

  std::mutex settings_mutex;
  std::optional<NetworkSettings> settings;

  // The session token cache, guarded by its own mutex.
  std::mutex token_mutex;
  std::optional<std::string> token;

  std::mutex clients_mutex;
  std::map<int, std::shared_ptr<HttpClient>> clients;

  // Test seams: a resolver used instead of the system's, and an observer of
  // every socket the guarded clients open.
  std::optional<Resolver> resolver_override;
  std::function<void(const std::string&, bool)> socket_observer;
};

enum class ClientKind { ApiProxy, LocalModel, GuardedFetch, Ics, OAuth, Updater, OAuthTestRoute };

// The state registered at start-up.
Result<std::shared_ptr<NetState>> net_state_of(const CommandCall& call);
// The settings, read on first use.
Result<NetworkSettings> settings_of(NetState& state, const std::filesystem::path& data_dir);
// The client of that kind, built on first use with its own options.
Result<std::shared_ptr<HttpClient>> client_of(NetState& state, const std::filesystem::path& data_dir, ClientKind kind);
// The system resolver on the pool, or the test's.
Resolver resolver_of(NetState& state, BlockingPool& pool);

}  // namespace zelk::net
