/*
 * Builds the program's configuration once, on the first call of app_config, and copies the part
 * the framework needs into an AppContext. The context is a copy, so changing it leaves the
 * configuration as it was.
 */
#include "config/app_config.h"

namespace zelk::config {

namespace {
AppConfig build() {
  AppConfig c;
  WindowRecord main;
  main.window.label = "main";
  main.window.title = "Zelk";
  main.window.url = "index.html";
  main.window.width = 1200;
  main.window.height = 750;
  main.window.min_width = 900;
  main.window.min_height = 600;
  main.window.center = true;
  main.window.resizable = true;
  main.window.decorations = true;
  main.window.visible = true;
  c.windows.push_back(main);
  c.updater.endpoints = {"https://releases.zelk.app/api/v1/releases/latest?target={{target}}&arch={{arch}}"};
  return c;
}
}  // namespace

const AppConfig& app_config() {
  static const AppConfig config = build();
  return config;
}

AppContext app_context() {
  const AppConfig& c = app_config();
  AppContext ctx;
  ctx.identifier = c.identifier;
  ctx.product_name = c.product_name;
  ctx.version = c.version;
  // AppContext starts with one default window in its list; without this the context would hold two
  // and App::run would create both.
  ctx.windows.clear();
  for (const auto& w : c.windows) ctx.windows.push_back(w.window);
  ctx.deep_link_schemes = c.deep_link_schemes;
  ctx.updater.endpoints = c.updater.endpoints;
  ctx.updater.pubkey = c.updater.pubkey;
  return ctx;
}

}  // namespace zelk::config
