// The GTK backend's windows: the window with its web view, dropped files,
// window requests, zoom and theme.
#include "platform/gtk/gtk_impl.h"

#include <malloc.h>

#include <algorithm>

#include "framework/bridge.h"
#include "base/log.h"

namespace zelk::platform::gtk {

namespace {

// True only for a drag that comes from another program and offers files. GTK names a source widget
// only when the drag began in this process, so the page's own drags return false at once. An
// outside drag that carries just text also returns false and stays with the web view. The four
// drag handlers in create_window rely on this answer, or on the flags set after it.
bool outside_drag(GdkDragContext* ctx) {
  if (gtk_drag_get_source_widget(ctx) != nullptr) return false;  // a drag inside the page
  // The list belongs to the drag context and is not freed here; only the name of each atom is. One
  // match is enough: targets of text/plain followed by text/uri-list give true at the second step.
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    bool uris = g_strcmp0(name, "text/uri-list") == 0;
    g_free(name);
    if (uris) return true;
  }
  return false;
}

// What the signal handlers of one window share. Both pointers are borrowed: the GtkWin belongs to
// impl->windows, and its address does not change when its unique_ptr moves into that vector.
// create_window allocates the context and the window's destroy handler deletes it.
struct WinCtx {
  GtkBackend::Impl* impl;
  GtkWin* win;
};

// The engine opens connections of its own ahead of a load: to the address
// of a link followed into a new window (before any rule of the frame that
// made it is consulted, so a sandboxed frame without a way to the network
// could still reach any host), and for the page's preconnect and DNS hints.
// None is needed here: every load of the page goes through its policy.
void disable_speculative_connections(WebKitSettings* settings) {
  // The identifiers are compared with the engine's own list at run time, so a name this engine
  // does not know is passed over without an error.
  static constexpr std::string_view kOff[] = {"LinkPreconnect", "LinkDNSPrefetch", "LinkPreconnectEarlyHints"};
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    if (std::ranges::find(kOff, std::string_view(webkit_feature_get_identifier(f))) != std::end(kOff))
      webkit_settings_set_feature_enabled(settings, f, FALSE);
  }
  webkit_feature_list_unref(features);
}

// Once the start has settled (the page loaded, its plugins set up at idle a
// moment later), the heap memory the start freed goes back to the system:
// glibc keeps freed blocks for reuse, and those of the start are not needed
// again. Done once, for the first window's first load.
constexpr guint kStartSettledSeconds = 5;

// The tag is the handler's data pointer and serves as the key to disconnect it. It must differ
// from the 1 that the first-paint handler uses on the same view, or the first handler to run would
// remove the other as well.
void trim_heap_once_settled(WebKitWebView* view) {
  static constexpr int kTag = 2;
  g_signal_connect(view, "load-changed", to_callback(+[](WebKitWebView* v, WebKitLoadEvent ev, gpointer) {
                     if (ev != WEBKIT_LOAD_FINISHED) return;
                     // Only the data is matched, as the mask says; the null function and closure
                     // are ignored. Disconnecting here is what makes later loads of the view leave
                     // the heap alone.
                     g_signal_handlers_disconnect_matched(v, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                                          GINT_TO_POINTER(kTag));
                     // The timer holds no pointer to the view, so the window may close during the
                     // wait. G_SOURCE_REMOVE makes it fire once.
                     g_timeout_add_seconds(kStartSettledSeconds, +[](gpointer) -> gboolean {
                       malloc_trim(0);
                       return G_SOURCE_REMOVE;
                     }, nullptr);
                   }),
                   GINT_TO_POINTER(kTag));
}

// Compiles the child-frame load rules (an asynchronous step of the engine)
// and loads the page only once they are in the view's content manager, so no
// frame of the page ever runs without them. Should the engine refuse them,
// the page still loads under its policies, and the failure is logged.
void load_with_frame_rules(WebKitWebView* view, const std::string& store_dir, const std::string& url) {
  // Carries the view and the address to the callback. The reference taken on the view keeps it
  // alive should the window close before the rules are compiled.
  struct Pending {
    WebKitWebView* view;
    std::string url;
  };
  auto* pending = new Pending{WEBKIT_WEB_VIEW(g_object_ref(view)), url};
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(store_dir.c_str());
  std::string rules = bridge::child_frame_load_rules();
  // The bytes are copied, so the local string may go out of scope while the save is still running.
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(
      store, "child-frame-loads", source, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        // Takes ownership back from the raw pointer, so the struct is freed whether the rules were
        // accepted or refused.
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* error = nullptr;
        WebKitUserContentFilter* filter =
            webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(object), result, &error);
        if (filter) {
          // The content manager keeps its own reference to the filter, so the one returned by the
          // finish call is dropped right after.
          webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(p->view), filter);
          webkit_user_content_filter_unref(filter);
        } else {
          logging::error(kLog, "the child-frame load rules were refused: {}", error ? error->message : "");
          g_clear_error(&error);
        }
        // Reached on both outcomes and placed after the filter is added: a load started earlier
        // could create child frames before the rules apply.
        webkit_web_view_load_uri(p->view, p->url.c_str());
        // Gives back the reference taken when Pending was made; the view may be destroyed here, so
        // nothing may use it afterwards.
        g_object_unref(p->view);
      },
      pending);
  g_bytes_unref(source);
  g_object_unref(store);
}

}  // namespace

// Builds the view and its handlers first, then the GTK window, then starts the load, and adds the
// window to impl_->windows near the end. The checks that can fail come before anything is created,
// so their returns have nothing to clean up. Until the final push_back, an empty impl_->windows
// means that this is the first window.
Status GtkBackend::create_window(const WindowConfig& config) {
  if (impl_->find(config.label)) return fail("a window with label `" + config.label + "` already exists");
  if (!impl_->opt.assets) return fail("no embedded web files");
  impl_->ensure_context();

  auto win = std::make_unique<GtkWin>();
  win->label = config.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The script is built with the launch token, so it is confined twice: to pages of this origin by
  // the list, and to the top frame by the injection flag. A child frame does not get it, even on
  // the same origin. The null ends the list.
  const char* allow[] = {"zelkapp://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge::injected_script(impl_->launch_token, impl_->opt.marketplace_base).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, impl_->opt.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  disable_speculative_connections(settings);

  // The context, the content manager and the automation flag can be given only while the view is
  // constructed, so they are passed here and not set later. The view takes its own references,
  // which lets the local ones go below.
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
                     // Other decisions, such as those about a response, are left to the engine:
                     // FALSE means not handled here.
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                       return FALSE;
                     WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     std::string_view u = uri ? uri : "";
                     // Only a navigation within the view can be accepted. A link that asks for a
                     // new window goes on to the refusal below even when its address is on our
                     // origin, and opens outside only if the external link check admits it.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && bridge::navigation_allowed(u)) {
                       webkit_policy_decision_use(decision);
                       return TRUE;
                     }
                     // Refused before the desktop is asked, so the view stays on its page whether
                     // or not a handler for the link is found.
                     webkit_policy_decision_ignore(decision);
                     const auto& allowed = c->impl->opt.external_link_allowed;
                     // All three must hold: the user acted, a check is configured, and it admits
                     // the address. Testing the check itself first matters, since calling an empty
                     // std::function throws. A script that sets the location to a web address
                     // without a click fails the first test and is only logged.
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
                     // Whatever the page asks for is denied without a prompt; TRUE tells the
                     // engine that the request has been answered.
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
  // With developer tools on, the engine's menu is left whole, so its inspector entry stays
  // reachable.
  if (!impl_->opt.devtools) {
    g_signal_connect(win->view, "context-menu",
                     to_callback(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean {
                       // Keep editing actions; drop navigation and inspector entries.
                       GList* items = g_list_copy(webkit_context_menu_get_items(menu));
                       // The walk goes over a copy because removing an entry changes the menu's
                       // own list. The copy owns its cells but not the items, hence the plain
                       // g_list_free.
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
                           // An allow list: an entry with any other action, such as reload or
                           // back, is dropped, and so would be one that a later engine adds.
                           default:
                             webkit_context_menu_remove(menu, item);
                         }
                       }
                       g_list_free(items);
                       // TRUE suppresses the menu. Without it, a right click where no editing
                       // action applies would open an empty one.
                       return webkit_context_menu_get_n_items(menu) == 0;
                     }),
                     nullptr);
  }

  // Files dragged in from outside arrive as one native drop event; drags
  // within the page are the page's own. The page is told once when such a
  // drag first moves over the view and once when it leaves or is dropped, so
  // it can show where the files would go.
  g_signal_connect(win->view, "drag-motion",
                   to_callback(+[](GtkWidget* w, GdkDragContext* dc, gint, gint, guint time, gpointer data) -> gboolean {
                     // FALSE passes the drag on to the web view's own handling, which the page's
                     // internal drags need.
                     if (!outside_drag(dc)) return FALSE;
                     // Tells the source that a copy would be accepted here. The emission is then
                     // stopped, so the web view does not handle the same drag as well.
                     gdk_drag_status(dc, GDK_ACTION_COPY, time);
                     g_signal_stop_emission_by_name(w, "drag-motion");
                     auto* c = static_cast<WinCtx*>(data);
                     // GTK repeats drag-motion as the pointer moves; the flag turns the whole
                     // series into one DragEntered. Forty motions send one event, and the next is
                     // sent only after drag-leave has cleared the flag.
                     if (!c->win->drag_over) {
                       c->win->drag_over = true;
                       if (c->impl->sink) c->impl->sink->on_window_event({WindowEvent::Kind::DragEntered, c->win->label});
                     }
                     return TRUE;
                   }),
                   ctx);
  g_signal_connect(win->view, "drag-leave",
                   to_callback(+[](GtkWidget* w, GdkDragContext* dc, guint, gpointer data) {
                     auto* c = static_cast<WinCtx*>(data);
                     // A drag that was never announced is not reported as leaving either; it goes
                     // on to the web view.
                     if (!c->win->drag_over || !outside_drag(dc)) return;
                     g_signal_stop_emission_by_name(w, "drag-leave");
                     // GTK sends drag-leave just before drag-drop too; the drop
                     // then comes as its own event and the page hides its hint.
                     c->win->drag_over = false;
                     if (c->impl->sink) c->impl->sink->on_window_event({WindowEvent::Kind::DragLeft, c->win->label});
                   }),
                   ctx);
  g_signal_connect(win->view, "drag-drop",
                   to_callback(+[](GtkWidget* w, GdkDragContext* dc, gint, gint, guint time, gpointer data) -> gboolean {
                     if (!outside_drag(dc)) return FALSE;
                     // Set before the data is requested, so the reply finds it. It is how
                     // drag-data-received tells our request from one made by the web view, whose
                     // replies must pass through untouched.
                     static_cast<WinCtx*>(data)->win->drop_pending = true;
                     gtk_drag_get_data(w, dc, gdk_atom_intern_static_string("text/uri-list"), time);
                     g_signal_stop_emission_by_name(w, "drag-drop");
                     return TRUE;
                   }),
                   ctx);
  g_signal_connect(win->view, "drag-data-received",
                   to_callback(+[](GtkWidget* w, GdkDragContext* dc, gint x, gint y, GtkSelectionData* sel, guint,
                                  guint time, gpointer data) {
                     auto* c = static_cast<WinCtx*>(data);
                     if (!c->win->drop_pending) return;
                     // Cleared at once, so one drop claims one reply.
                     c->win->drop_pending = false;
                     g_signal_stop_emission_by_name(w, "drag-data-received");
                     // GTK gives the point in the view's logical pixels; the page divides
                     // by its device pixel ratio, so it is handed over in device pixels.
                     const double scale = gtk_widget_get_scale_factor(w);
                     // At a scale factor of 2, a drop at (100, 40) is reported as (200, 80).
                     WindowEvent ev{WindowEvent::Kind::FilesDropped, c->win->label, {},
                                    DropPosition{x * scale, y * scale}};
                     // The result is null when the source sent no usable list; the paths then stay
                     // empty and the drag is still finished below.
                     if (gchar** uris = gtk_selection_data_get_uris(sel)) {
                       for (gchar** u = uris; *u; ++u)
                         if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                           ev.paths.emplace_back(path);
                           g_free(path);
                         }
                       g_strfreev(uris);
                     }
                     // The third argument is the request to delete the source data: FALSE, since
                     // the files are copied from and must stay where they are.
                     gtk_drag_finish(dc, TRUE, FALSE, time);
                     // A drop without a single local path sends no FilesDropped event, but the
                     // DragLeft after it is still sent, so the page can hide its hint in that case
                     // too.
                     if (c->impl->sink && !ev.paths.empty()) c->impl->sink->on_window_event(ev);
                     if (c->impl->sink) c->impl->sink->on_window_event({WindowEvent::Kind::DragLeft, c->win->label});
                   }),
                   ctx);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  win->window = window;
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  // Zeroed as a whole, but the mask passed below makes GTK read only the two minimum fields.
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
  if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // An icon that cannot be loaded is logged and does not stop the window from being created.
  if (config.icon_path) {
    GError* error = nullptr;
    if (!gtk_window_set_icon_from_file(GTK_WINDOW(window), config.icon_path->c_str(), &error)) {
      logging::warn(kLog, "window icon {}: {}", *config.icon_path, error ? error->message : "");
      g_clear_error(&error);
    }
  }
  // A new widget starts with a floating reference, which the container takes over here. From now
  // on the window keeps the view alive and destroys it along with itself.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(win->view));

  g_signal_connect(window, "delete-event", to_callback(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* c = static_cast<WinCtx*>(data);
                     // With no sink there is nobody to object, so FALSE lets GTK destroy the
                     // window. With one, a true answer from it keeps the window open, and a false
                     // one leads on to the destroy handler below.
                     if (!c->impl->sink) return FALSE;
                     WindowEvent ev{WindowEvent::Kind::CloseRequested, c->win->label, {}};
                     return c->impl->sink->on_window_event(ev) ? TRUE : FALSE;
                   }),
                   ctx);
  g_signal_connect(window, "destroy", to_callback(+[](GtkWidget*, gpointer data) {
                     auto* c = static_cast<WinCtx*>(data);
                     // This pointer and the label are copied out first, because the next steps
                     // free both the GtkWin and the context that lead to them.
                     Impl* impl = c->impl;
                     std::string label = c->win->label;
                     std::erase_if(impl->windows, [&](const auto& w) { return w.get() == c->win; });
                     delete c;
                     // Sent after the window has left the list, so has_window already answers
                     // false for this label while the sink handles the event. The list is checked
                     // for emptiness only afterwards: a window the sink opens in response keeps
                     // the application running.
                     if (impl->sink) impl->sink->on_window_event({WindowEvent::Kind::Destroyed, label, {}});
                     // Closing the last window ends the application.
                     if (impl->windows.empty()) {
                       std::lock_guard lock(impl->exit_mutex);
                       // An exit code set earlier is kept; 0 is only the default for a plain
                       // close.
                       if (!impl->exit_code) impl->exit_code = 0;
                       // gtk_main_quit may be called only while a main loop runs, hence the check
                       // of the level.
                       if (gtk_main_level() > 0) gtk_main_quit();
                     }
                   }),
                   ctx);

  // True for the first window only, as this one has not been added to the list yet.
  if (impl_->windows.empty()) trim_heap_once_settled(win->view);
  if (impl_->opt.report_first_paint && impl_->windows.empty()) {
    g_signal_connect(win->view, "load-changed", to_callback(+[](WebKitWebView* view, WebKitLoadEvent ev, gpointer) {
                       if (ev != WEBKIT_LOAD_FINISHED) return;
                       // Matches the data value 1, which leaves the heap trimming handler on the
                       // same signal connected.
                       g_signal_handlers_disconnect_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                                            GINT_TO_POINTER(1));
                       GdkFrameClock* clock = gtk_widget_get_frame_clock(gtk_widget_get_toplevel(GTK_WIDGET(view)));
                       // A window that was never realised, for instance one created hidden, has no
                       // frame clock, and nothing is reported for it.
                       if (!clock) return;
                       // Static so that the inner handler, which captures nothing, can read its
                       // own id and disconnect itself after one paint.
                       static gulong handler = 0;
                       handler = g_signal_connect(clock, "after-paint", to_callback(+[](GdkFrameClock* c, gpointer) {
                                                    // Wall-clock time, which another process can compare
                                                    // with the moment it started this one. Seconds and
                                                    // nanoseconds are joined into one number: 5 s and 7
                                                    // ns print as 5000000007. The flush gets the line
                                                    // out at once even when the output is a pipe.
                                                    timespec ts{};
                                                    clock_gettime(CLOCK_REALTIME, &ts);
                                                    std::printf("first-paint-realtime-ns %lld\n",
                                                                static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
                                                    std::fflush(stdout);
                                                    g_signal_handler_disconnect(c, handler);
                                                  }),
                                                  nullptr);
                       // Asks for a frame explicitly: a page that has nothing left to redraw would
                       // otherwise not bring about an after-paint signal.
                       gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
                     }),
                     GINT_TO_POINTER(1));
  }

  std::string url = config.url;
  // An address without a scheme is taken as a path on our origin: "settings.html" becomes the
  // origin, a slash and "settings.html". One that contains "://" is used as it is.
  if (url.find("://") == std::string::npos) url = std::string(bridge::kOrigin) + "/" + url;
  load_with_frame_rules(win->view, (impl_->opt.cache_dir / "webview" / "content-rules").string(), url);
  // The move leaves win empty, so each use of it has to come before this line. The GtkWin itself
  // stays where it is, and the pointer in ctx remains valid.
  impl_->windows.push_back(std::move(win));
  // A window configured as hidden still loads its page; a later Show request makes it appear.
  if (config.visible) gtk_widget_show_all(window);
  return {};
}

bool GtkBackend::has_window(std::string_view label) const { return impl_->find(label) != nullptr; }

Status GtkBackend::window_request(std::string_view label, WindowOp op) {
  GtkWin* w = impl_->find(label);
  if (!w) return fail("window not found");
  GtkWindow* gw = GTK_WINDOW(w->window);
  switch (op) {
    // Shows the children too: the view inside a window created hidden has not been shown yet.
    case WindowOp::Show: gtk_widget_show_all(w->window); break;
    // The host is looked up at each request, as it can come and go while the program runs. The
    // lookup blocks on the session bus, its call limited to 500 ms, and is skipped when there is
    // no indicator.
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
    // Goes through delete-event like a close by the user, so the sink can still refuse it.
    case WindowOp::Close: gtk_window_close(gw); break;
  }
  return {};
}

Status GtkBackend::set_zoom(std::string_view label, double factor) {
  GtkWin* w = impl_->find(label);
  if (!w) return fail("webview not found");
  webkit_web_view_set_zoom_level(w->view, factor);
  return {};
}

// The label is ignored because the GTK setting covers the whole process, so each window changes
// together. No theme means the system's preference, or light when that is unknown; a given name
// other than exactly "dark" means light.
Status GtkBackend::set_theme(std::string_view, std::optional<std::string> theme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return fail("no display settings");
  bool dark = theme ? *theme == "dark" : impl_->system_prefers_dark.value_or(false);
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  return {};
}

// Works before the first window exists, since it sets up the context itself. The array only
// borrows the strings of tags, and the null at its end marks where the list stops.
Status GtkBackend::set_languages(const std::vector<std::string>& tags) {
  impl_->ensure_context();
  std::vector<const gchar*> list;
  for (const auto& tag : tags) list.push_back(tag.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(impl_->context, list.data());
  return {};
}

// Reads back the setting that set_theme writes, so the answer is the same for each label. Without
// display settings it is "light".
std::string GtkBackend::theme(std::string_view) const {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean dark = FALSE;
  if (settings) g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark ? "dark" : "light";
}

}  // namespace zelk::platform::gtk
