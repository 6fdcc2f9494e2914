/* A window of another program that offers the paths it is given as a file
 * drag (text/uri-list), as a file manager does. The end-to-end cases start it
 * under the same X server as the program, press on it and move the pointer
 * with xdotool, so the program receives a real XDND drag from outside.
 *
 *   drag_source X Y PATH...   (the window's top-left corner on the screen)
 *
 * Prints "ready" once the window is shown, "drag-begin" when the drag starts
 * and "drag-end" when it ends (dropped or cancelled), one line each. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static gchar** uris;

static void on_data_get(GtkWidget* w, GdkDragContext* ctx, GtkSelectionData* data, guint info, guint time, gpointer u) {
  (void)w, (void)ctx, (void)info, (void)time, (void)u;
  gtk_selection_data_set_uris(data, uris);
}

static void say(const char* line) {
  printf("%s\n", line);
  fflush(stdout);
}

static void on_begin(GtkWidget* w, GdkDragContext* ctx, gpointer u) {
  (void)w, (void)ctx, (void)u;
  say("drag-begin");
}

static void on_end(GtkWidget* w, GdkDragContext* ctx, gpointer u) {
  (void)w, (void)ctx, (void)u;
  say("drag-end");
}

static gboolean on_mapped(gpointer u) {
  (void)u;
  say("ready");
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    fprintf(stderr, "usage: drag_source X Y PATH...\n");
    return 2;
  }
  uris = g_new0(gchar*, argc - 2);
  for (int i = 3; i < argc; ++i) uris[i - 3] = g_filename_to_uri(argv[i], NULL, NULL);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "zelk-e2e-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(win), 160, 160);
  gtk_window_move(GTK_WINDOW(win), atoi(argv[1]), atoi(argv[2]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag"));
  gtk_container_add(GTK_CONTAINER(win), box);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(box);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), NULL);
  g_signal_connect(box, "drag-begin", G_CALLBACK(on_begin), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(win);
  g_timeout_add(300, on_mapped, NULL);
  gtk_main();
  g_strfreev(uris);
  return 0;
}
