// The GTK backend's dialogs (file choosers, messages), the opener and the
// file manager's reveal.
#include "platform/gtk/gtk_impl.h"

#include <filesystem>

namespace zelk::platform::gtk {

namespace {

// Returns at once; the answer reaches `done` later from the response signal. A null parent gives a
// chooser without an owner.
void show_file_chooser(GtkWindow* parent, const FileDialogOptions& o, FileDialogDone done) {
  bool save = o.kind == FileDialogOptions::Kind::Save;
  // Save wins over `directory`: with both set, a save chooser opens.
  GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(o.title.empty() ? nullptr : o.title.c_str(),
                                                              parent, action, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  // Saving yields one target, so `multiple` is ignored there.
  gtk_file_chooser_set_select_multiple(fc, o.multiple && !save);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  if (o.default_path) {
    std::filesystem::path p(*o.default_path);
    std::error_code ec;
    // The error code overload does not throw, and a path that does not exist counts as no
    // directory. When saving, "/home/a/report.pdf" then opens "/home/a" with "report.pdf" typed
    // in, while a bare "report.pdf" sets only the name.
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
    // "png" becomes "*.png", but "*" stays as it is, since "*.*" would miss names without a dot.
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
    gtk_file_chooser_add_filter(fc, filter);
  }
  // The callback moves to the heap because it must outlive this function; the response handler
  // takes ownership of it.
  auto* cb = new FileDialogDone(std::move(done));
  g_signal_connect(chooser, "response", to_callback(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<FileDialogDone> cb(static_cast<FileDialogDone*>(data));
                     std::optional<std::vector<std::string>> picked;
                     // Any other response leaves `picked` empty, so the caller can tell a
                     // cancelled dialog from a list of paths.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       picked.emplace();
                       // The caller owns both the list and its strings: each name is freed once
                       // copied, then the list nodes.
                       GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* n = names; n; n = n->next) {
                         picked->emplace_back(static_cast<char*>(n->data));
                         g_free(n->data);
                       }
                       g_slist_free(names);
                     }
                     // Drops the reference that creating the chooser gave us. The names are
                     // already copied, and `d` must not be used after this.
                     g_object_unref(d);
                     (*cb)(std::move(picked));
                   }),
                   cb);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void GtkBackend::file_dialog(std::string_view label, const FileDialogOptions& o, FileDialogDone done) {
#ifdef ZELK_TEST_HOOKS
  // With scripted dialogs configured, the request goes through the test's queue, and the lambda
  // lets that code show the real chooser.
  if (const auto& files = impl_->opt.scripted_dialogs) {
    scripted_file_dialog(*files, label, o, std::move(done),
                         [this](std::string_view l, const FileDialogOptions& shown, FileDialogDone d) {
                           show_file_chooser(impl_->parent_of(l), shown, std::move(d));
                         });
    return;
  }
#endif
  show_file_chooser(impl_->parent_of(label), o, std::move(done));
}

// Shows the message without waiting; `done` later receives true only for the OK or Yes button.
// Cancel, No, Escape and closing the window all answer false.
void GtkBackend::message_dialog(std::string_view label, const MessageDialogOptions& o, MessageDialogDone done) {
  GtkMessageType type = o.level == MessageDialogOptions::Level::Error     ? GTK_MESSAGE_ERROR
                        : o.level == MessageDialogOptions::Level::Warning ? GTK_MESSAGE_WARNING
                                                                          : GTK_MESSAGE_INFO;
  // Only an informational message that offers a choice turns into a question; errors and warnings
  // keep their own type.
  if (o.buttons != MessageDialogOptions::Buttons::Ok && type == GTK_MESSAGE_INFO) type = GTK_MESSAGE_QUESTION;
  // An unowned dialog is its own top-level window and leaves the main window usable.
  GtkWindow* parent = o.owned ? impl_->parent_of(label) : nullptr;
  auto flags = o.owned ? static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
                       : static_cast<GtkDialogFlags>(0);
  // The text is passed as an argument to "%s", so a percent sign in it is shown literally. The
  // stock buttons are left out because labelled ones are added below.
  GtkWidget* dialog = gtk_message_dialog_new(parent, flags, type, GTK_BUTTONS_NONE, "%s", o.message.c_str());
  if (!o.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), o.title.c_str());
  using B = MessageDialogOptions::Buttons;
  const char* yes = o.buttons == B::YesNo ? "_Yes" : "_OK";
  const char* no = o.buttons == B::YesNo ? "_No" : "_Cancel";
  // Custom labels replace the text only; the response codes stay the same, so the handler needs no
  // knowledge of the labels.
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
                     // The dialog is gone before the callback runs, so the callback may open
                     // another one without this one still on screen.
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*cb)(response == GTK_RESPONSE_OK);
                   }),
                   cb);
  gtk_widget_show_all(dialog);
  // With a lone OK button the lookup finds no cancel button and the focus is left alone.
  if (o.default_cancel)
    if (GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL))
      gtk_widget_grab_focus(cancel);
}

// Launches the desktop's default handler for the URI. It does not consult `external_link_allowed`,
// so a caller that needs that rule must apply it first.
Status GtkBackend::open_url(std::string_view url) {
  GError* error = nullptr;
  // A string view need not end in a null byte, which the C call requires, hence the copy.
  std::string u(url);
  if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

// Converts the path to a file URI, which escapes special characters (a space becomes %20), and
// hands it to open_url. A relative path cannot be converted and answers the error.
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

// Tries the session bus first and falls back to open_url on the parent folder, so a failed bus
// call is not reported as an error.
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
    // The call is synchronous and blocks the calling thread for up to 3000 ms. The arguments are
    // an array with the one URI and an empty startup id; a null reply means failure and leads to
    // the fallback.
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
  // Freed only now because `uris` points at this string during the call.
  g_free(uri);
  if (shown) return {};
  gchar* folder = g_filename_to_uri(path.parent_path().c_str(), nullptr, nullptr);
  if (!folder) return fail("invalid path");
  std::string f = folder;
  g_free(folder);
  return open_url(f);
}

}  // namespace zelk::platform::gtk
