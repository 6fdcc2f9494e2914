#include "platform/gtk/gtk_backend.h"

#include <libayatana-appindicator/app-indicator.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include "framework/bridge.h"
#include "framework/log.h"

namespace zelk::platform::gtk {

namespace {
constexpr std::string_view kLog = "desktop_lib::platform::gtk";

struct GtkWin {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool drop_pending = false;  // a drop of outside files waits for its data
};

template <class F>
void call_later(F fn) {
  auto* f = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      f, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

// A plain function as a signal handler (a function, not the macro, so that
// lambdas with commas in their bodies can be passed).
template <class F>
GCallback to_callback(F* fn) {
  return reinterpret_cast<GCallback>(fn);
}

std::optional<std::string> opt_header(SoupMessageHeaders* headers, const char* name) {
  if (!headers) return std::nullopt;
  const char* v = soup_message_headers_get_one(headers, name);
  if (!v) return std::nullopt;
  return std::string(v);
}

void finish(WebKitURISchemeRequest* request, const assets::HttpResponse& res) {
  GBytes* bytes = g_bytes_new(res.body.data(), res.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(res.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(res.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, res.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page reads the type from the headers (an octet stream is a binary answer).
  soup_message_headers_append(headers, "Content-Type", res.content_type.c_str());
  for (const auto& [k, v] : res.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Reads a request body up to `limit` bytes; nullopt when it is larger.
std::optional<std::string> read_body(GInputStream* stream, std::size_t limit) {
  std::string body;
  if (!stream) return body;
  char buf[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buf, static_cast<std::size_t>(n));
    if (body.size() > limit) return std::nullopt;
  }
  return body;
}

}  // namespace

struct GtkBackend::Impl {
  GtkOptions opt;
  std::function<void(Invocation)> invoke;
  EventSink* sink = nullptr;
  std::atomic<std::thread::id> loop_thread{};
  std::mutex exit_mutex;
  std::optional<int> exit_code;
  bool loop_running = false;

  WebKitWebContext* context = nullptr;
  std::vector<std::unique_ptr<GtkWin>> windows;
  AppIndicator* indicator = nullptr;
  GtkWidget* tray_menu = nullptr;
  std::vector<std::pair<GtkWidget*, std::string>> tray_items;
  std::optional<bool> system_prefers_dark;

  GtkWin* find(std::string_view label) {
    for (auto& w : windows)
      if (w->label == label) return w.get();
    return nullptr;
  }
  GtkWin* find_view(WebKitWebView* view) {
    for (auto& w : windows)
      if (w->view == view) return w.get();
    return nullptr;
  }
  GtkWindow* parent_of(std::string_view label) {
    GtkWin* w = find(label);
    return w ? GTK_WINDOW(w->window) : nullptr;
  }

  void ensure_context();
  void on_scheme_request(WebKitURISchemeRequest* request);
  void on_ipc(WebKitURISchemeRequest* request);
  bool status_notifier_host_present();
};

void GtkBackend::Impl::ensure_context() {
  if (context) return;
  auto data = (opt.data_dir / "webview").string();
  auto cache = (opt.cache_dir / "webview").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::string scheme(bridge::kScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure: Web Crypto and local storage need a secure context.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Impl*>(self)->on_scheme_request(request); },
      this, nullptr);

  if (opt.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
                     to_callback(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       auto* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "Zelk");
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        to_callback(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                          auto* impl = static_cast<Impl*>(self);
                                          return impl->windows.empty() ? nullptr : impl->windows.front()->view;
                                        }),
                                        self);
                     }),
                     this);
  }
}

void GtkBackend::Impl::on_scheme_request(WebKitURISchemeRequest* request) {
  auto path = bridge::path_on_origin(webkit_uri_scheme_request_get_uri(request));
  if (!path) {
    finish(request, bridge::refused("not on the application's origin"));
    return;
  }
  if (*path == bridge::kIpcPath) {
    on_ipc(request);
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
    finish(request, bridge::refused("files answer only GET"));
    return;
  }
  assets::ServeOptions serve{opt.policy, bridge::kOrigin};
  finish(request, assets::serve(*opt.assets, *path, serve));
}

void GtkBackend::Impl::on_ipc(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  GtkWin* win = find_view(webkit_uri_scheme_request_get_web_view(request));
  bridge::Request r;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  r.method = method ? method : "";
  r.path = std::string(bridge::kIpcPath);
  r.origin = opt_header(headers, "Origin");
  r.content_type = opt_header(headers, "Content-Type");
  r.from_main_view = win != nullptr;
  if (auto why = bridge::refusal(r)) {
    logging::warn(kLog, "bridge request refused: {} (origin {})", *why, r.origin.value_or("none"));
    finish(request, bridge::refused(*why));
    return;
  }
  auto body = read_body(webkit_uri_scheme_request_get_http_body(request), bridge::kMaxBody);
  if (!body) {
    finish(request, bridge::encode_reply(fail("the bridge request is too large")));
    return;
  }
  auto call = bridge::parse_call(*body);
  if (!call) {
    finish(request, bridge::encode_reply(fail(call.error())));
    return;
  }
  if (!invoke) {
    finish(request, bridge::encode_reply(fail("the application is not ready")));
    return;
  }
  g_object_ref(request);
  Invocation inv;
  inv.command = std::move(call->cmd);
  inv.args = std::move(call->args);
  inv.window = win->label;
  inv.responder = Responder([request](Reply reply) {
    auto res = std::make_shared<assets::HttpResponse>(bridge::encode_reply(reply));
    call_later([request, res] {
      finish(request, *res);
      g_object_unref(request);
    });
  });
  invoke(std::move(inv));
}

bool GtkBackend::Impl::status_notifier_host_present() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  bool present = inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner);
  if (inner) g_variant_unref(inner);
  g_variant_unref(reply);
  return present;
}

GtkBackend::GtkBackend(GtkOptions options) : impl_(std::make_unique<Impl>()) { impl_->opt = std::move(options); }

GtkBackend::~GtkBackend() = default;

void GtkBackend::set_invoker(std::function<void(Invocation)> invoke) { impl_->invoke = std::move(invoke); }

int GtkBackend::run_loop(EventSink& sink, std::function<void()> on_ready) {
  gtk_init(nullptr, nullptr);
  impl_->sink = &sink;
  impl_->loop_thread = std::this_thread::get_id();
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    impl_->system_prefers_dark = dark;
  }
  call_later(std::move(on_ready));
  {
    std::lock_guard lock(impl_->exit_mutex);
    if (impl_->exit_code) return *impl_->exit_code;
    impl_->loop_running = true;
  }
  gtk_main();
  std::lock_guard lock(impl_->exit_mutex);
  return impl_->exit_code.value_or(0);
}

void GtkBackend::post(std::function<void()> fn) { call_later(std::move(fn)); }

void GtkBackend::quit(int code) {
  {
    std::lock_guard lock(impl_->exit_mutex);
    if (!impl_->exit_code) impl_->exit_code = code;
  }
  call_later([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

bool GtkBackend::is_loop_thread() const { return impl_->loop_thread.load() == std::this_thread::get_id(); }

namespace {

bool outside_drag(GdkDragContext* ctx) {
  if (gtk_drag_get_source_widget(ctx) != nullptr) return false;  // a drag inside the page
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    bool uris = g_strcmp0(name, "text/uri-list") == 0;
    g_free(name);
    if (uris) return true;
  }
  return false;
}

struct WinCtx {
  GtkBackend::Impl* impl;
  GtkWin* win;
};

}  // namespace

Status GtkBackend::create_window(const WindowConfig& config) {
  if (impl_->find(config.label)) return fail("a window with label `" + config.label + "` already exists");
  if (!impl_->opt.assets) return fail("no embedded web files");
  impl_->ensure_context();

  auto win = std::make_unique<GtkWin>();
  win->label = config.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* allow[] = {"zelkapp://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge::injected_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, impl_->opt.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  win->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context, "user-content-manager",
                                           content, "settings", settings, "is-controlled-by-automation",
                                           impl_->opt.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(settings);

  auto* ctx = new WinCtx{impl_.get(), win.get()};
  // Navigation stays on our origin; a link the user follows to the web, to
  // mail or to a phone number goes to the desktop's handler instead.
  g_signal_connect(win->view, "decide-policy",
                   to_callback(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) -> gboolean {
                     auto* c = static_cast<WinCtx*>(data);
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                       return FALSE;
                     WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     std::string_view u = uri ? uri : "";
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && bridge::navigation_allowed(u)) {
                       webkit_policy_decision_use(decision);
                       return TRUE;
                     }
                     webkit_policy_decision_ignore(decision);
                     const auto& allowed = c->impl->opt.external_link_allowed;
                     if (webkit_navigation_action_is_user_gesture(action) && allowed && allowed(u)) {
                       GError* error = nullptr;
                       if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
                         logging::warn(kLog, "cannot open link {}: {}", u, error ? error->message : "");
                         g_clear_error(&error);
                       }
                     } else {
                       logging::warn(kLog, "navigation away from the application refused: {}", u);
                     }
                     return TRUE;
                   }),
                   ctx);
  g_signal_connect(win->view, "create", to_callback(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;  // no new windows
                   }),
                   nullptr);
  g_signal_connect(win->view, "permission-request",
                   to_callback(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
  if (!impl_->opt.devtools) {
    g_signal_connect(win->view, "context-menu",
                     to_callback(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean {
                       // Keep editing actions; drop navigation and inspector entries.
                       GList* items = g_list_copy(webkit_context_menu_get_items(menu));
                       for (GList* i = items; i; i = i->next) {
                         auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
                         switch (webkit_context_menu_item_get_stock_action(item)) {
                           case WEBKIT_CONTEXT_MENU_ACTION_CUT:
                           case WEBKIT_CONTEXT_MENU_ACTION_COPY:
                           case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
                           case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
                           case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
                           case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
                           case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
                           case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
                           case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
                           case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
                             break;
                           default:
                             webkit_context_menu_remove(menu, item);
                         }
                       }
                       g_list_free(items);
                       return webkit_context_menu_get_n_items(menu) == 0;
                     }),
                     nullptr);
  }

  // Files dragged in from outside arrive as one native drop event; drags
  // within the page are the page's own.
  g_signal_connect(win->view, "drag-motion",
                   to_callback(+[](GtkWidget* w, GdkDragContext* dc, gint, gint, guint time, gpointer) -> gboolean {
                     if (!outside_drag(dc)) return FALSE;
                     gdk_drag_status(dc, GDK_ACTION_COPY, time);
                     g_signal_stop_emission_by_name(w, "drag-motion");
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(win->view, "drag-drop",
                   to_callback(+[](GtkWidget* w, GdkDragContext* dc, gint, gint, guint time, gpointer data) -> gboolean {
                     if (!outside_drag(dc)) return FALSE;
                     static_cast<WinCtx*>(data)->win->drop_pending = true;
                     gtk_drag_get_data(w, dc, gdk_atom_intern_static_string("text/uri-list"), time);
                     g_signal_stop_emission_by_name(w, "drag-drop");
                     return TRUE;
                   }),
                   ctx);
  g_signal_connect(win->view, "drag-data-received",
                   to_callback(+[](GtkWidget* w, GdkDragContext* dc, gint, gint, GtkSelectionData* sel, guint,
                                  guint time, gpointer data) {
                     auto* c = static_cast<WinCtx*>(data);
                     if (!c->win->drop_pending) return;
                     c->win->drop_pending = false;
                     g_signal_stop_emission_by_name(w, "drag-data-received");
                     WindowEvent ev{WindowEvent::Kind::FilesDropped, c->win->label, {}};
                     if (gchar** uris = gtk_selection_data_get_uris(sel)) {
                       for (gchar** u = uris; *u; ++u)
                         if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                           ev.paths.emplace_back(path);
                           g_free(path);
                         }
                       g_strfreev(uris);
                     }
                     gtk_drag_finish(dc, TRUE, FALSE, time);
                     if (c->impl->sink && !ev.paths.empty()) c->impl->sink->on_window_event(ev);
                   }),
                   ctx);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  win->window = window;
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
  if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(win->view));

  g_signal_connect(window, "delete-event", to_callback(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* c = static_cast<WinCtx*>(data);
                     if (!c->impl->sink) return FALSE;
                     WindowEvent ev{WindowEvent::Kind::CloseRequested, c->win->label, {}};
                     return c->impl->sink->on_window_event(ev) ? TRUE : FALSE;
                   }),
                   ctx);
  g_signal_connect(window, "destroy", to_callback(+[](GtkWidget*, gpointer data) {
                     auto* c = static_cast<WinCtx*>(data);
                     Impl* impl = c->impl;
                     std::string label = c->win->label;
                     std::erase_if(impl->windows, [&](const auto& w) { return w.get() == c->win; });
                     delete c;
                     if (impl->sink) impl->sink->on_window_event({WindowEvent::Kind::Destroyed, label, {}});
                     // Closing the last window ends the application.
                     if (impl->windows.empty()) {
                       std::lock_guard lock(impl->exit_mutex);
                       if (!impl->exit_code) impl->exit_code = 0;
                       if (gtk_main_level() > 0) gtk_main_quit();
                     }
                   }),
                   ctx);

  if (impl_->opt.report_first_paint && impl_->windows.empty()) {
    g_signal_connect(win->view, "load-changed", to_callback(+[](WebKitWebView* view, WebKitLoadEvent ev, gpointer) {
                       if (ev != WEBKIT_LOAD_FINISHED) return;
                       g_signal_handlers_disconnect_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                                            GINT_TO_POINTER(1));
                       GdkFrameClock* clock = gtk_widget_get_frame_clock(gtk_widget_get_toplevel(GTK_WIDGET(view)));
                       if (!clock) return;
                       static gulong handler = 0;
                       handler = g_signal_connect(clock, "after-paint", to_callback(+[](GdkFrameClock* c, gpointer) {
                                                    timespec ts{};
                                                    clock_gettime(CLOCK_REALTIME, &ts);
                                                    std::printf("first-paint-realtime-ns %lld\n",
                                                                static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
                                                    std::fflush(stdout);
                                                    g_signal_handler_disconnect(c, handler);
                                                  }),
                                                  nullptr);
                       gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
                     }),
                     GINT_TO_POINTER(1));
  }

  std::string url = config.url;
  if (url.find("://") == std::string::npos) url = std::string(bridge::kOrigin) + "/" + url;
  webkit_web_view_load_uri(win->view, url.c_str());
  impl_->windows.push_back(std::move(win));
  if (config.visible) gtk_widget_show_all(window);
  return {};
}

bool GtkBackend::has_window(std::string_view label) const { return impl_->find(label) != nullptr; }

Status GtkBackend::window_request(std::string_view label, WindowOp op) {
  GtkWin* w = impl_->find(label);
  if (!w) return fail("window not found");
  GtkWindow* gw = GTK_WINDOW(w->window);
  switch (op) {
    case WindowOp::Show: gtk_widget_show_all(w->window); break;
    case WindowOp::Hide:
      // Without a status-notifier host there is no tray icon to bring the
      // window back: minimise instead, so it stays reachable.
      if (impl_->indicator && impl_->status_notifier_host_present())
        gtk_widget_hide(w->window);
      else
        gtk_window_iconify(gw);
      break;
    case WindowOp::Unminimize: gtk_window_deiconify(gw); break;
    case WindowOp::Minimize: gtk_window_iconify(gw); break;
    case WindowOp::SetFocus: gtk_window_present(gw); break;
    case WindowOp::Close: gtk_window_close(gw); break;
  }
  return {};
}

Status GtkBackend::build_tray(const TrayConfig& config) {
  if (impl_->indicator) return fail("the tray icon exists already");
  const char* icon = config.icon_path ? config.icon_path->c_str() : "application-x-executable";
  impl_->indicator = app_indicator_new("zelk", icon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!impl_->indicator) return fail("cannot create the tray icon");
  // Status-notifier icons have no tooltip of their own: the title carries it.
  app_indicator_set_title(impl_->indicator, config.tooltip.c_str());
  impl_->tray_menu = gtk_menu_new();
  for (const auto& item : config.items) {
    GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(mi, item.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(impl_->tray_menu), mi);
    impl_->tray_items.emplace_back(mi, item.id);
    g_signal_connect(mi, "activate", to_callback(+[](GtkMenuItem* mi, gpointer self) {
                       auto* impl = static_cast<Impl*>(self);
                       for (const auto& [w, id] : impl->tray_items)
                         if (w == GTK_WIDGET(mi) && impl->sink) {
                           std::string copy = id;
                           impl->sink->on_tray_menu_event(copy);
                           return;
                         }
                     }),
                     impl_.get());
  }
  gtk_widget_show_all(impl_->tray_menu);
  app_indicator_set_menu(impl_->indicator, GTK_MENU(impl_->tray_menu));
  // The indicator reports no plain left click; its secondary activation
  // (a middle click) stands for it and shows the window.
  if (!impl_->tray_items.empty()) app_indicator_set_secondary_activate_target(impl_->indicator, impl_->tray_items[0].first);
  app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

void GtkBackend::emit_to_page(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  auto script = std::make_shared<std::string>(bridge::dispatch_script(event, payload));
  auto deliver = [impl = impl_.get(), l = std::string(label), script] {
    if (GtkWin* w = impl->find(l))
      webkit_web_view_evaluate_javascript(w->view, script->c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  if (is_loop_thread())
    deliver();
  else
    call_later(std::move(deliver));
}

void GtkBackend::file_dialog(std::string_view label, const FileDialogOptions& o, FileDialogDone done) {
  bool save = o.kind == FileDialogOptions::Kind::Save;
  GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(o.title.empty() ? nullptr : o.title.c_str(),
                                                              impl_->parent_of(label), action, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, o.multiple && !save);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  if (o.default_path) {
    std::filesystem::path p(*o.default_path);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec))
      gtk_file_chooser_set_current_folder(fc, p.c_str());
    else if (save) {
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(fc, p.filename().c_str());
    } else
      gtk_file_chooser_set_filename(fc, p.c_str());
  }
  for (const auto& f : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
    gtk_file_chooser_add_filter(fc, filter);
  }
  auto* cb = new FileDialogDone(std::move(done));
  g_signal_connect(chooser, "response", to_callback(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<FileDialogDone> cb(static_cast<FileDialogDone*>(data));
                     std::optional<std::vector<std::string>> picked;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       picked.emplace();
                       GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* n = names; n; n = n->next) {
                         picked->emplace_back(static_cast<char*>(n->data));
                         g_free(n->data);
                       }
                       g_slist_free(names);
                     }
                     g_object_unref(d);
                     (*cb)(std::move(picked));
                   }),
                   cb);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkBackend::message_dialog(std::string_view label, const MessageDialogOptions& o, MessageDialogDone done) {
  GtkMessageType type = o.level == MessageDialogOptions::Level::Error     ? GTK_MESSAGE_ERROR
                        : o.level == MessageDialogOptions::Level::Warning ? GTK_MESSAGE_WARNING
                                                                          : GTK_MESSAGE_INFO;
  if (o.buttons != MessageDialogOptions::Buttons::Ok && type == GTK_MESSAGE_INFO) type = GTK_MESSAGE_QUESTION;
  // An unowned dialog is its own top-level window and leaves the main window usable.
  GtkWindow* parent = o.owned ? impl_->parent_of(label) : nullptr;
  auto flags = o.owned ? static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
                       : static_cast<GtkDialogFlags>(0);
  GtkWidget* dialog = gtk_message_dialog_new(parent, flags, type, GTK_BUTTONS_NONE, "%s", o.message.c_str());
  if (!o.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), o.title.c_str());
  using B = MessageDialogOptions::Buttons;
  const char* yes = o.buttons == B::YesNo ? "_Yes" : "_OK";
  const char* no = o.buttons == B::YesNo ? "_No" : "_Cancel";
  if (o.buttons != B::Ok)
    gtk_dialog_add_button(GTK_DIALOG(dialog), o.cancel_label ? o.cancel_label->c_str() : no, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), o.ok_label ? o.ok_label->c_str() : yes, GTK_RESPONSE_OK);
  if (o.default_cancel && o.buttons != B::Ok) {
    // Enter and the initial focus go to the cancel button.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    if (GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL)) {
      gtk_widget_set_can_default(cancel, TRUE);
    }
  }
  if (!o.owned) gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  auto* cb = new MessageDialogDone(std::move(done));
  g_signal_connect(dialog, "response", to_callback(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<MessageDialogDone> cb(static_cast<MessageDialogDone*>(data));
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*cb)(response == GTK_RESPONSE_OK);
                   }),
                   cb);
  gtk_widget_show_all(dialog);
  if (o.default_cancel)
    if (GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL))
      gtk_widget_grab_focus(cancel);
}

Status GtkBackend::open_url(std::string_view url) {
  GError* error = nullptr;
  std::string u(url);
  if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

Status GtkBackend::open_path(const std::filesystem::path& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    std::string text = error ? error->message : "invalid path";
    g_clear_error(&error);
    return fail(text);
  }
  std::string u = uri;
  g_free(uri);
  return open_url(u);
}

Status GtkBackend::reveal_path(const std::filesystem::path& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    std::string text = error ? error->message : "invalid path";
    g_clear_error(&error);
    return fail(text);
  }
  // The file manager's own interface selects the file; without one, the
  // folder that holds it is opened.
  bool shown = false;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    const gchar* uris[] = {uri, nullptr};
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                              "org.freedesktop.FileManager1", "ShowItems",
                                              g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000,
                                              nullptr, nullptr);
    if (r) {
      shown = true;
      g_variant_unref(r);
    }
    g_object_unref(bus);
  }
  g_free(uri);
  if (shown) return {};
  gchar* folder = g_filename_to_uri(path.parent_path().c_str(), nullptr, nullptr);
  if (!folder) return fail("invalid path");
  std::string f = folder;
  g_free(folder);
  return open_url(f);
}

Status GtkBackend::set_zoom(std::string_view label, double factor) {
  GtkWin* w = impl_->find(label);
  if (!w) return fail("webview not found");
  webkit_web_view_set_zoom_level(w->view, factor);
  return {};
}

Status GtkBackend::set_theme(std::string_view, std::optional<std::string> theme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return fail("no display settings");
  bool dark = theme ? *theme == "dark" : impl_->system_prefers_dark.value_or(false);
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  return {};
}

std::string GtkBackend::theme(std::string_view) const {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean dark = FALSE;
  if (settings) g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark ? "dark" : "light";
}

}  // namespace zelk::platform::gtk
