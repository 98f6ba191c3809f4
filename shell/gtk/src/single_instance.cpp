/*
 * Uses a GtkApplication to claim the application id and to find the window to raise.
 * handed_to_running registers and must come before set_window, which attaches the window only once
 * registration has succeeded. A later start sends an activation instead, which arrives at
 * on_activate in the first process.
 */
#include "single_instance.hpp"

#include <cstdio>
#include <string>

#include "wf/app/state.hpp"

namespace wf::desktop {

SingleInstance::SingleInstance()
    : app_(gtk_application_new(std::string(app::kAppId).c_str(), G_APPLICATION_DEFAULT_FLAGS)) {
  g_signal_connect(app_, "activate", G_CALLBACK(&SingleInstance::on_activate), this);
}

SingleInstance::~SingleInstance() {
  if (window_ != nullptr && registered_) gtk_application_remove_window(app_, window_);
  g_object_unref(app_);
}

bool SingleInstance::handed_to_running() {
  GApplication* app = G_APPLICATION(app_);
  GError* error = nullptr;
  // Registering succeeds for a later start too; only the remote check below tells the two apart.
  if (!g_application_register(app, nullptr, &error)) {
    std::fprintf(stderr, "Wrenfold: running without single-instance support: %s\n",
                 error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return false;
  }
  registered_ = true;
  if (!g_application_get_is_remote(app)) return false;
  g_application_activate(app);
  // The request is only queued; it must leave before this process ends.
  if (GDBusConnection* bus = g_application_get_dbus_connection(app); bus != nullptr) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  return true;
}

void SingleInstance::set_window(GtkWindow* window) {
  if (window_ != nullptr && registered_) gtk_application_remove_window(app_, window_);
  window_ = window;
  // Without registration the window is merely remembered: it is not added and its destruction is
  // not watched.
  if (window_ != nullptr && registered_) {
    gtk_application_add_window(app_, window_);
    // The window may go first (closed by the user); forget it then.
    g_signal_connect_swapped(window_, "destroy", G_CALLBACK(+[](gpointer self) {
                               static_cast<SingleInstance*>(self)->window_ = nullptr;
                             }),
                             this);
  }
}

void SingleInstance::on_activate(GApplication*, gpointer self) {
  auto* instance = static_cast<SingleInstance*>(self);
  // An activation that arrives while there is no window is dropped, not queued.
  if (instance->window_ != nullptr) gtk_window_present(instance->window_);
}

}  // namespace wf::desktop
