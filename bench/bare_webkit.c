/* The baseline of the start-up benchmark: a bare WebKitGTK window of the
 * same size with one small page, reporting its first paint the same way the
 * program does ("first-paint-realtime-ns N" at the first frame painted after
 * the page loaded). With BARE_SANDBOX=1 its web process runs in WebKit's
 * bubblewrap sandbox, as the program's does. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <time.h>
#include <webkit2/webkit2.h>

static gulong after_paint_handler;

static void on_after_paint(GdkFrameClock *clock, gpointer data) {
  (void)data;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  printf("first-paint-realtime-ns %lld\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
  fflush(stdout);
  g_signal_handler_disconnect(clock, after_paint_handler);
}

static void on_load(WebKitWebView *view, WebKitLoadEvent ev, gpointer data) {
  (void)data;
  if (ev != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, on_load, NULL);
  GdkFrameClock *clock = gtk_widget_get_frame_clock(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  if (!clock) return;
  after_paint_handler = g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), NULL);
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  const char *sandbox = g_getenv("BARE_SANDBOX");
  if (sandbox && g_str_equal(sandbox, "1")) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 750);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><body><h1>Baseline</h1><p>A bare web view.</p></body></html>", NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
