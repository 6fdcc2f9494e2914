/*
 * Serves the update commands and the start-up step that finishes an interrupted install. A check
 * fetches the release information, compares versions and stores a newer release under a number,
 * which the page hands back to download or install it. The later commands look that number up,
 * load the settings again, and let package bytes reach the installer only after their signature
 * has been verified. The stored releases are shared between commands under one mutex, which is not
 * held during network transfers or installation.
 */
#include "commands/updater/updater.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "commands/common/module.h"
#include "commands/net/guarded_fetch.h"
#include "commands/net/net_state.h"
#include "commands/updater/install.h"
#include "commands/updater/minisign.h"
#include "commands/updater/release.h"
#include "framework/plugins/command_plugin.h"
#include "base/log.h"

namespace zelk::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "desktop_lib::commands::updater";
// Size limits in bytes: 1 MiB for the release information and 512 MiB for a package. Progress is
// reported in steps of at least 64 KiB.
constexpr std::uint64_t kMaxReleaseInfo = 1 << 20;
constexpr std::uint64_t kMaxPackage = 512ull << 20;
constexpr std::size_t kMaxHops = 10;
constexpr std::uint64_t kProgressStep = 64 << 10;

// On Linux this link leads to the running executable. If it cannot be read the path is empty,
// which installing refuses and the start-up step skips.
fs::path running_program_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

// `what` is the subject of the error text, so the endpoint and the package address can share this
// check. Redirect targets are not covered here; https_only checks those.
Result<net::Url> https_url(std::string_view text, std::string_view what) {
  auto url = net::parse_url(text);
  if (!url) return fail(fmt::format("The {} is not a valid URL: {}", what, url.error()));
  if (url->scheme != "https") return fail(fmt::format("The {} must use the `https` protocol.", what));
  return url;
}

// Follows redirects only to HTTPS addresses, at most kMaxHops of them.
net::RedirectDecision https_only(const net::Url& target, const std::vector<std::string>& requested) {
  if (target.scheme != "https")
    return {net::RedirectDecision::Fail, "a redirect to an address that is not `https` was refused"};
  if (requested.size() > kMaxHops) return {net::RedirectDecision::Fail, "too many redirects"};
  return {net::RedirectDecision::Follow, {}};
}

// Appends at most one detail: the cause if there is one, otherwise the HTTP detail.
std::string exchange_error_text(const net::ExchangeError& e) {
  std::string text = net::describe_exchange_error(e);
  if (!e.cause.empty()) text += ": " + e.cause;
  else if (!e.http.detail.empty()) text += ": " + e.http.detail;
  return text;
}

struct Held {
  Release release;
  // The package once downloaded and its signature verified ("download"),
  // waiting for "install".
  std::optional<std::string> verified;
};

// The handlers capture `this`, so the plugin must live as long as its commands can be called.
class UpdaterPlugin : public plugins::CommandPlugin {
 public:
  UpdaterPlugin() : CommandPlugin("updater") {
    add_blocking("check", [this](App& app, const json& args) { return check(app, args); });
    add_blocking("download", [this](App& app, const json& args) { return download(app, args); });
    add_blocking("install", [this](App& app, const json& args) { return install(app, args); });
    add_blocking("download_and_install", [this](App& app, const json& args) { return download_and_install(app, args); });
  }

 private:
  // Guards held_ and next_rid_. Methods copy what they need under the lock and release it before
  // slow work, so an entry can disappear between two lookups and every lookup has to handle that.
  std::mutex mutex_;
  // Holds at most one entry, because check clears the map before it inserts and nothing else adds
  // to it.
  std::map<std::uint64_t, Held> held_;
  // Only counts up, so a number from an earlier check finds nothing instead of reaching a newer
  // release.
  std::uint64_t next_rid_ = 1;

  // Owns the client that an Exchange refers to by raw pointer, so it must stay alive until
  // run_exchange returns.
  struct Ctx {
    UpdaterSettings settings;
    std::shared_ptr<net::NetState> net;
    std::shared_ptr<net::HttpClient> client;
  };

  // Runs anew for each command, so a changed settings file takes effect without a restart. It also
  // means that the key used for a download is the one configured at that moment, not at the time
  // of the check.
  static Result<Ctx> context_of(App& app) {
    ZELK_TRY(data_dir, app.app_data_dir());
    ZELK_TRY(settings, load_updater_settings(app.context(), *data_dir));
    auto net = app.state<net::NetState>();
    if (!net) return fail(std::string("network state is not registered"));
    ZELK_TRY(client, net::client_of(*net, *data_dir, net::ClientKind::Updater));
    return Ctx{std::move(*settings), std::move(net), std::move(*client)};
  }

  // Answers null both when the server says there is nothing and when the offered version is not
  // newer; errors are kept for requests or answers that cannot be used. The release is stored only
  // when it is newer, so a null answer leaves an earlier held release in place.
  Reply check(App& app, const json& args) {
    const std::string name = plugins::full_name("updater", "check");
    std::vector<net::Header> headers;
    if (args.is_object())
      if (auto it = args.find("headers"); it != args.end() && !it->is_null()) {
        if (!it->is_object()) return fail(invalid_args_error(name, "headers", "expected an object of texts"));
        for (const auto& [k, v] : it->items()) {
          // The type is tested before the value is read as a text, since reading another JSON type
          // as one would throw. A null or absent `headers` is simply no extra headers.
          if (!v.is_string()) return fail(invalid_args_error(name, "headers", "expected an object of texts"));
          if (!net::valid_header_name(k) || !net::valid_header_value(v.get<std::string>()))
            return fail(fmt::format("invalid update check header `{}`", k));
          headers.push_back({k, v.get<std::string>()});
        }
      }
    ZELK_TRY(timeout, read_opt_arg<std::uint64_t>(args, name, "timeout"));

    ZELK_TRY(ctx, context_of(app));
    if (ctx->settings.endpoint.empty()) return fail(std::string("No updater endpoint is configured."));
    ZELK_TRY(url, https_url(expand_endpoint(ctx->settings.endpoint), "updater endpoint"));

    net::HttpRequest request;
    request.headers = std::move(headers);
    request.headers.push_back({"Accept", "application/json"});
    net::Exchange ex;
    ex.client = ctx->client.get();
    // The argument is in milliseconds; without it the whole exchange gets 30 seconds.
    ex.total = std::chrono::milliseconds(timeout->value_or(30000));
    ex.redirect = https_only;
    ex.max_body = kMaxReleaseInfo;
    auto response = net::run_exchange(ex, *url, std::move(request));
    if (!response) return fail("Could not fetch the release information: " + exchange_error_text(response.error()));
    const long status = response->head.status;
    // Must come before the range test: 204 lies within 200 to 299 but carries no body, so it would
    // go on to fail as invalid JSON.
    if (status == 204) return Answer(json(nullptr));
    if (status < 200 || status >= 300)
      return fail(fmt::format("Could not fetch a valid release JSON from the remote: status {}", status));
    // With exceptions turned off, broken JSON gives a discarded value. That is not an object, so
    // parse_release turns it into an ordinary error.
    auto body = json::parse(response->body, nullptr, false);
    ZELK_TRY(release, parse_release(body, platform_key()));

    auto current = parse_version(app.context().version);
    auto offered = parse_version(release->version);
    if (!current) return fail(fmt::format("the running version {} cannot be compared", app.context().version));
    // `offered` can be used without a test because parse_release has already accepted the same
    // text. Running 1.2.3 and being offered 1.2.3-beta.1 or 1.2.3+build gives null; 1.2.4 goes on.
    if (compare_versions(*offered, *current) <= 0) return Answer(json(nullptr));

    std::uint64_t rid;
    {
      std::lock_guard lock(mutex_);
      rid = next_rid_++;
      held_.clear();  // the page holds only the update of its last check
      held_[rid] = Held{*release};
    }
    return Answer(json{{"rid", rid},
                       {"currentVersion", app.context().version},
                       {"version", release->version},
                       {"date", release->date ? json(*release->date) : json(nullptr)},
                       {"body", release->notes ? json(*release->notes) : json(nullptr)},
                       {"rawJson", body}});
  }

  // The page reads the download events as {"event", "data"}, in that order.
  static void emit(App& app, std::string_view event, ordered_json data) {
    // The closure owns the payload, so the event stays valid after the caller returns, but it
    // refers to `app`, which must still exist when it runs. ordered_json keeps the insertion
    // order, where plain json would sort the keys.
    app.post_main([&app, payload = ordered_json{{"event", event}, {"data", std::move(data)}}] {
      app.emit_ordered(kDownloadEvent, payload);
    });
  }

  // The update of a check still held, by the rid the check answered.
  Result<Release> held_release(const json& args, std::string_view command) {
    const std::string name = plugins::full_name("updater", command);
    ZELK_TRY(rid, read_arg<std::uint64_t>(args, name, "rid"));
    std::lock_guard lock(mutex_);
    auto it = held_.find(*rid);
    if (it == held_.end()) return fail(std::string("The update to install is unknown: check for updates again."));
    // Returned as a copy, so the caller can go on without the lock even if another check clears
    // the entry meanwhile.
    return it->second.release;
  }

  // Downloads the package with progress events and verifies its signature
  // with the configured key. Nothing is written anywhere: the bytes are
  // answered only once proven to be the maker's.
  Result<std::string> fetch_verified(App& app, const Ctx& ctx, const Release& release) {
    // Without a key nothing can be verified, so nothing is installed.
    if (ctx.settings.pubkey.empty())
      return fail(std::string("Refusing to install: no update signature key is configured."));
    // Key, signature and address are all parsed before the request, so a broken one is reported
    // without downloading anything.
    auto key = parse_minisign_key(ctx.settings.pubkey);
    if (!key) return fail("Refusing to install: " + key.error() + " (signature key)");
    ZELK_TRY(signature, parse_minisign_signature(release.signature));
    ZELK_TRY(url, https_url(release.url, "update package address"));

    // Bytes received but not yet reported. Pieces of 40 KiB send nothing at first, then one event
    // of 81920 bytes at the second, and the count starts again at zero. The callbacks hold this by
    // reference, so it has to outlive the exchange.
    std::uint64_t pending = 0;
    net::HttpRequest request;
    request.on_body_piece = [&](std::size_t n) {
      pending += n;
      if (pending >= kProgressStep) {
        emit(app, "Progress", ordered_json{{"chunkLength", pending}});
        pending = 0;
      }
    };
    net::Exchange ex;
    ex.client = ctx.client.get();
    ex.total = std::chrono::minutes(30);
    ex.redirect = https_only;
    ex.max_body = kMaxPackage;
    long final_status = 0;
    // Records the status before deciding, so that the failure path can tell a refused status from
    // a transport error. Started is sent only for status 200; any other status ends the exchange
    // without reading a body.
    ex.final_head = [&](const net::ResponseHead& head) {
      final_status = head.status;
      if (head.status != 200) return net::HeadAction::Fail;
      const ordered_json length = head.content_length ? ordered_json(*head.content_length) : ordered_json(nullptr);
      emit(app, "Started", ordered_json{{"contentLength", length}});
      return net::HeadAction::Read;
    };
    auto response = net::run_exchange(ex, *url, std::move(request));
    if (!response) {
      // Zero means that no final response head arrived. With 200 the failure came later, while
      // reading the body, so the exchange error describes it better than the status.
      if (final_status != 0 && final_status != 200)
        return fail(fmt::format("Download request failed with status: {}", final_status));
      return fail("Could not download the update: " + exchange_error_text(response.error()));
    }
    // Reports the rest below the 64 KiB step, so the chunk lengths add up to the bytes received.
    if (pending) emit(app, "Progress", ordered_json{{"chunkLength", pending}});
    // Needs the complete body, so Started and Progress may already have reached the page when this
    // refuses; Finished is then not sent.
    if (auto ok = verify_minisign(*key, *signature, response->body); !ok) {
      logging::warn(kTarget, "update {} refused: {}", release.version, ok.error());
      return fail(ok.error());
    }
    return std::move(response->body);
  }

  // Puts verified package bytes in place of the program's files.
  static Status install_verified(const Ctx& ctx, const Release& release, const std::string& bytes) {
    // The package is unpacked in memory first, so an unreadable one fails before install_package
    // is called.
    ZELK_TRY(files, read_update_package(bytes));
    if (ctx.settings.program_dir.empty()) return fail(std::string("Cannot install the update: the program's folder is unknown"));
    ZELK_CHECK(install_package(ctx.settings.program_dir, *files));
    logging::info(kTarget, "update {} installed in {}", release.version, ctx.settings.program_dir.string());
    return {};
  }

  // Call only after held_release has accepted the same arguments, because at() throws when "rid"
  // is missing. Erasing a number that is already gone does nothing.
  void forget(const json& args) {
    std::lock_guard lock(mutex_);
    held_.erase(args.at("rid").get<std::uint64_t>());
  }

  Reply download(App& app, const json& args) {
    ZELK_TRY(release, held_release(args, "download"));
    ZELK_TRY(ctx, context_of(app));
    ZELK_TRY(bytes, fetch_verified(app, *ctx, *release));
    emit(app, "Finished", ordered_json::object());
    std::lock_guard lock(mutex_);
    // Looked up again because a check during the download may have cleared the entry. The bytes
    // are then dropped, and a later install with this number is refused as unknown.
    if (auto it = held_.find(args.at("rid").get<std::uint64_t>()); it != held_.end()) it->second.verified = std::move(*bytes);
    return Answer(json(nullptr));
  }

  Reply install(App& app, const json& args) {
    ZELK_TRY(release, held_release(args, "install"));
    std::optional<std::string> bytes;
    {
      std::lock_guard lock(mutex_);
      // Copied rather than moved out, so the package stays held if the install fails and can be
      // tried again without a new download.
      if (auto it = held_.find(args.at("rid").get<std::uint64_t>()); it != held_.end()) bytes = it->second.verified;
    }
    if (!bytes) return fail(std::string("The update is not downloaded yet: download it first."));
    ZELK_TRY(ctx, context_of(app));
    ZELK_CHECK(install_verified(*ctx, *release, *bytes));
    forget(args);
    return Answer(json(nullptr));
  }

  // The bytes go straight from verification to installation and are not put in held_. Finished is
  // sent after the install here, whereas download sends it once the package is verified. The entry
  // is forgotten only on success, so a failed attempt can be repeated with the same number.
  Reply download_and_install(App& app, const json& args) {
    ZELK_TRY(release, held_release(args, "download_and_install"));
    ZELK_TRY(ctx, context_of(app));
    ZELK_TRY(bytes, fetch_verified(app, *ctx, *release));
    ZELK_CHECK(install_verified(*ctx, *release, *bytes));
    emit(app, "Finished", ordered_json::object());
    forget(args);
    return Answer(json(nullptr));
  }
};

// Needs the settings only for the program folder. Malformed settings are logged and the step still
// succeeds, so they do not stop the program from starting.
Status step_finish_install(SetupContext& c) {
  auto settings = load_updater_settings(c.app.context(), c.data_dir);
  if (!settings) {
    logging::warn(kTarget, "updater settings: {}", settings.error());
    return {};
  }
  if (!settings->program_dir.empty()) (void)finish_interrupted_installs(settings->program_dir);
  return {};
}

}  // namespace

Result<UpdaterSettings> load_updater_settings(const AppContext& context, const fs::path& data_dir) {
  UpdaterSettings s;
  // Only the first configured endpoint is used; the others are not tried.
  if (!context.updater.endpoints.empty()) s.endpoint = context.updater.endpoints.front();
  s.pubkey = context.updater.pubkey;
  s.program_dir = running_program_dir();
  const fs::path file = data_dir / std::string(kUpdaterSettingsFile);
  std::error_code ec;
  // An empty folder has to be caught here, because joining it with the file name would give a path
  // relative to the working directory.
  if (data_dir.empty() || !fs::exists(file, ec)) return s;
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto j = json::parse(text.str(), nullptr, false);
  // The stream test catches a file that exists but could not be opened. An empty file fails as
  // well, since empty text is not a JSON object.
  if (!in || !j.is_object()) return fail("updater settings malformed: " + file.string());
  // Pairs each key with the member it replaces. An absent key leaves the configured value, while a
  // present one of another type, null included, is an error and not a fallback.
  for (auto [key, field] : {std::pair<const char*, std::string*>{"endpoint", &s.endpoint}, {"pubkey", &s.pubkey}})
    if (auto it = j.find(key); it != j.end()) {
      if (!it->is_string()) return fail(fmt::format("updater settings: {} must be a text", key));
      *field = it->get<std::string>();
    }
#ifdef ZELK_TEST_HOOKS
  // Test builds install into a folder the test names instead of their own.
  if (auto it = j.find("programDir"); it != j.end() && it->is_string()) s.program_dir = it->get<std::string>();
#endif
  return s;
}

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace zelk::updater

namespace zelk {

// The updater: a framework plugin (reached as "plugin:updater|…" through
// the permission set), and the start-up step that finishes an install a
// killed run left journaled, before anything of the program's is opened.
const Module& updater_module() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid.
  static const Module module{"updater",
                             {},
                             [](AppBuilder& b, const AppContext&) { b.plugin(updater::make_updater_plugin()); },
                             {{"finish update", SetupPhase::BeforeOpen, updater::step_finish_install}}};
  return module;
}

}  // namespace zelk
