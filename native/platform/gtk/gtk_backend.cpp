// The GTK backend's main loop and the custom scheme: the embedded files
// and the command bridge, and events sent to the page.
#include "platform/gtk/gtk_backend.h"

#include "platform/gtk/gtk_impl.h"

#include <cstdio>
#include <ctime>

#include "framework/bridge.h"
#include "framework/interface_language.h"
#include "base/log.h"

namespace zelk::platform::gtk {

namespace {

std::optional<std::string> opt_header(SoupMessageHeaders* headers, const char* name) {
  if (!headers) return std::nullopt;
  const char* v = soup_message_headers_get_one(headers, name);
  if (!v) return std::nullopt;
  return std::string(v);
}

void finish(WebKitURISchemeRequest* request, assets::HttpResponse res) {
  // The stream takes the body over: a large answer is not copied on the
  // event loop.
  auto* body = new std::string(std::move(res.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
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

// Reads a request body (a stream we own) up to `limit` bytes; nullopt when it
// is larger. No body reads as empty text.
std::optional<std::string> read_body(GInputStream* stream, std::size_t limit) {
  std::string body;
  if (!stream) return body;
  std::optional<std::string> out;
  char buf[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buf, static_cast<std::size_t>(n));
    if (body.size() > limit) break;
  }
  if (body.size() <= limit) out = std::move(body);
  g_object_unref(stream);
  return out;
}

}  // namespace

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
  // The first page already formats its date inputs in the interface's language.
  const std::string language = stored_interface_language_tag(opt.data_dir);
  const gchar* languages[] = {language.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(context, languages);

  const std::string scheme(bridge::kScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure: Web Crypto and local storage need a secure context.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Impl*>(self)->on_scheme_request(request); },
      this, nullptr);

  if (!opt.loopback_certificate.empty()) {
    // Accepted for 127.0.0.1 only: every other host keeps the system's trust.
    GError* error = nullptr;
    if (GTlsCertificate* cert = g_tls_certificate_new_from_file(opt.loopback_certificate.c_str(), &error)) {
      webkit_web_context_allow_tls_certificate_for_host(context, cert, "127.0.0.1");
      g_object_unref(cert);
    } else {
      logging::warn(kLog, "loopback certificate not loaded: {}", error ? error->message : "unknown error");
      if (error) g_error_free(error);
    }
  }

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
  serve.frame_policy = opt.frame_policy;
  finish(request, assets::serve(*opt.assets, *path, serve));
}

void GtkBackend::Impl::on_ipc(WebKitURISchemeRequest* request) {
  // Only headers are looked at until the request has passed the refusal
  // rule; the body is touched only for a call our own top-frame script made.
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  GtkWin* win = find_view(webkit_uri_scheme_request_get_web_view(request));
  bridge::Request r;
  r.token = opt_header(headers, bridge::kTokenHeader.data());
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  r.method = method ? method : "";
  r.path = std::string(bridge::kIpcPath);
  r.origin = opt_header(headers, "Origin");
  r.content_type = opt_header(headers, "Content-Type");
  r.from_main_view = win != nullptr;
  if (auto why = bridge::refusal(r, launch_token)) {
    logging::warn(kLog, "bridge request refused: {} (origin {})", *why, r.origin.value_or("none"));
    finish(request, bridge::refused(*why));
    return;
  }
  // A call that passed carries the one JSON text our script sends, a body
  // WebKit holds as plain bytes. Bodies of other shapes (a Blob, FormData
  // with a file, a stream) are references WebKit cannot read back in this
  // process, which is why they never get past the refusal.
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
    auto res = std::make_shared<assets::HttpResponse>(bridge::encode_reply(std::move(reply)));
    call_later([request, res] {
      finish(request, std::move(*res));
      g_object_unref(request);
    });
  });
  invoke(std::move(inv));
}

GtkBackend::GtkBackend(GtkOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->opt = std::move(options);
  // Without a token every bridge request is refused (the page still loads).
  if (auto token = bridge::new_launch_token())
    impl_->launch_token = std::move(*token);
  else
    logging::error(kLog, "no launch token for the command bridge: {}", token.error());
}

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

void GtkBackend::emit_to_page(std::string_view label, std::string_view event, std::string_view payload) {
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

}  // namespace zelk::platform::gtk
