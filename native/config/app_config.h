// The application configuration the program is built with: package
// information, the one window, the content security policy, the deep-link
// scheme and the updater's settings. Every value is fixed at build time.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"

namespace zelk::config {

inline constexpr std::string_view kProductName = "Zelk";
inline constexpr std::string_view kVersion = "3.61.54";
inline constexpr std::string_view kIdentifier = "app.zelk.desktop";
inline constexpr std::string_view kDescription = "zelk-platform Desktop App";
inline constexpr std::string_view kPackageName = "desktop";
inline constexpr std::string_view kAuthors = "The Zelk developers";
inline constexpr std::string_view kDevUrl = "http://localhost:1420/";

// Images come only from the program, data and blob addresses: a remote image
// (in a note, an avatar, a marketplace thumbnail) is downloaded through the
// guarded fetch, so no content makes the page connect to an address that
// guard refuses (loopback, the local network). Video and audio play from the
// program or from the blob address the files preview makes of a file's bytes.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' blob: 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; media-src 'self' blob:; connect-src 'self' https: http://localhost:11434; font-src 'self' data:; "
    "object-src 'none'; base-uri 'none'";

// The policy of the plugin frame page (sandbox.html), served in place of the
// one above: the frame's opaque origin matches no 'self', so the program's
// origin is named; nothing is fetched from the network (a plugin reaches it
// only through its host, with the "network" permission), no frame, form,
// object or base address. The page's own policy element says the same again.
inline constexpr std::string_view kSandboxContentSecurityPolicy =
    "default-src 'none'; script-src zelkapp://localhost blob:; style-src zelkapp://localhost 'unsafe-inline'; "
    "img-src zelkapp://localhost data: blob:; font-src zelkapp://localhost data:; "
    "media-src zelkapp://localhost data: blob:; connect-src 'none'; frame-src 'none'; object-src 'none'; "
    "form-action 'none'; base-uri 'none'";

// Settings of the window record that have no effect on this desktop are
// carried here as configured, so the record stays complete.
struct WindowRecord {
  platform::WindowConfig window;
  bool maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool focus = true, focusable = true;
  bool transparent = false, shadow = true;
  bool always_on_bottom = false, always_on_top = false, visible_on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false;
  std::string title_bar_style = "overlay";
  bool hidden_title = true;
  bool accept_first_mouse = false;
  bool drag_drop_enabled = true;
  bool incognito = false;
  bool use_https_scheme = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false, javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::string scroll_bar_style = "default";
};

struct UpdaterSettings {
  bool dangerous_insecure_transport_protocol = false;
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct AppConfig {
  std::string product_name{kProductName};
  std::string version{kVersion};
  std::string identifier{kIdentifier};
  std::vector<WindowRecord> windows;
  std::string csp{kContentSecurityPolicy};
  std::string sandbox_csp{kSandboxContentSecurityPolicy};
  std::vector<std::string> deep_link_schemes{"zelk"};
  UpdaterSettings updater;
  std::vector<std::string> icons{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                 "icons/icon.ico"};
};

// The configuration as built into the program.
const AppConfig& app_config();

// The framework's context made from the configuration.
AppContext app_context();

}  // namespace zelk::config
