// The GTK backend's tray icon: an ayatana (StatusNotifier) indicator and its menu.
#include "platform/gtk/gtk_impl.h"

#include <filesystem>

namespace zelk::platform::gtk {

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

Status GtkBackend::build_tray(const TrayConfig& config) {
  if (impl_->indicator) return fail("the tray icon exists already");
  // A status-notifier icon is named, not sent: an icon file is given as its
  // name (the file name without the extension) in its folder.
  if (config.icon_path) {
    std::filesystem::path file(*config.icon_path);
    impl_->indicator = app_indicator_new_with_path("zelk", file.stem().c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                   file.parent_path().c_str());
  } else {
    impl_->indicator = app_indicator_new("zelk", "application-x-executable", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  }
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

}  // namespace zelk::platform::gtk
