// Locks the vault with the system: before it suspends (logind's PrepareForSleep)
// and when the session's screen locks (logind's session Lock, or a screensaver's
// ActiveChanged). Services that are absent are simply never heard from.
#pragma once

#include <utility>
#include <vector>

#include <gio/gio.h>

#include "wf/app/state.hpp"

namespace wf::desktop {

class SystemWatch {
 public:
  explicit SystemWatch(app::AppState& state);
  ~SystemWatch();
  SystemWatch(const SystemWatch&) = delete;
  SystemWatch& operator=(const SystemWatch&) = delete;

 private:
  static void on_system_bus(GObject*, GAsyncResult* res, gpointer self);
  static void on_session_bus(GObject*, GAsyncResult* res, gpointer self);
  static void on_session_path(GObject* bus, GAsyncResult* res, gpointer self);
  static void on_inhibited(GObject* bus, GAsyncResult* res, gpointer self);
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                        const gchar* member, GVariant* params, gpointer self);
  void subscribe(GDBusConnection* bus, const char* sender, const char* interface,
                 const char* member, const char* path);
  void take_inhibitor();
  void release_inhibitor();

  app::AppState& state_;
  GCancellable* cancel_;
  GDBusConnection* system_ = nullptr;
  GDBusConnection* session_ = nullptr;
  std::vector<std::pair<GDBusConnection*, guint>> subscriptions_;
  int inhibitor_ = -1;  // logind delays suspend while this is open
};

}  // namespace wf::desktop
