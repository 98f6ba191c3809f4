/*
 * Turns suspend and screen-lock signals from the system and session buses into a vault lock. The
 * constructor starts two asynchronous bus lookups; their callbacks keep the connection and
 * subscribe, and the system one also requests a sleep inhibitor and the path of the login session.
 * Subscriptions all end in on_signal, which decodes the argument and gives handle_bus_signal the
 * actions it can use: lock, release the inhibitor, take it again. Results arrive through the main
 * loop, so nothing is heard before it runs.
 */
#include "system_watch.hpp"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <array>

#include "window_events.hpp"

namespace wf::desktop {

namespace {

constexpr const char* kLogin1 = "org.freedesktop.login1";
constexpr const char* kLogin1Path = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr std::array<const char*, 4> kScreenSavers{"org.freedesktop.ScreenSaver",
                                                   "org.gnome.ScreenSaver", "org.mate.ScreenSaver",
                                                   "org.cinnamon.ScreenSaver"};

}  // namespace

SystemWatch::SystemWatch(app::AppState& state) : state_(state), cancel_(g_cancellable_new()) {
  g_bus_get(G_BUS_TYPE_SYSTEM, cancel_, &SystemWatch::on_system_bus, this);
  g_bus_get(G_BUS_TYPE_SESSION, cancel_, &SystemWatch::on_session_bus, this);
}

SystemWatch::~SystemWatch() {
  // Cancelling comes first. Callbacks of pending calls may still run after this object is gone,
  // but their finish call then reports an error and they return before touching self. Any new
  // callback must keep that order.
  g_cancellable_cancel(cancel_);
  // Unsubscribing must precede the unrefs below, as the list holds borrowed connection pointers.
  for (auto [bus, id] : subscriptions_) g_dbus_connection_signal_unsubscribe(bus, id);
  release_inhibitor();
  if (system_ != nullptr) g_object_unref(system_);
  if (session_ != nullptr) g_object_unref(session_);
  g_object_unref(cancel_);
}

void SystemWatch::subscribe(GDBusConnection* bus, const char* sender, const char* interface,
                            const char* member, const char* path) {
  const guint id = g_dbus_connection_signal_subscribe(bus, sender, interface, member, path, nullptr,
                                                      G_DBUS_SIGNAL_FLAGS_NONE,
                                                      &SystemWatch::on_signal, this, nullptr);
  subscriptions_.emplace_back(bus, id);
}

void SystemWatch::on_system_bus(GObject*, GAsyncResult* res, gpointer self) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(res, &error);
  if (bus == nullptr) {  // no system bus: nothing to hear
    g_clear_error(&error);
    return;
  }
  auto* w = static_cast<SystemWatch*>(self);
  // g_bus_get_finish hands over a reference, which the destructor gives back.
  w->system_ = bus;
  w->subscribe(bus, kLogin1, kManager, "PrepareForSleep", kLogin1Path);
  // Needs system_ to be set already; with a null connection it would return without asking.
  w->take_inhibitor();
  // The session this process runs in ("auto": the caller's, else the user's display session).
  g_dbus_connection_call(bus, kLogin1, kLogin1Path, kManager, "GetSession",
                         g_variant_new("(s)", "auto"), G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, w->cancel_,
                         &SystemWatch::on_session_path, w);
}

void SystemWatch::on_session_path(GObject* bus, GAsyncResult* res, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return;
  }
  const gchar* path = nullptr;
  // "&o" borrows the path from the reply, so the reply may be released only after subscribe has
  // used it.
  g_variant_get(reply, "(&o)", &path);
  static_cast<SystemWatch*>(self)->subscribe(G_DBUS_CONNECTION(bus), kLogin1, kSession, "Lock",
                                             path);
  g_variant_unref(reply);
}

void SystemWatch::on_session_bus(GObject*, GAsyncResult* res, gpointer self) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(res, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return;
  }
  auto* w = static_cast<SystemWatch*>(self);
  w->session_ = bus;
  // Only the owner of each service's name is listened to.
  for (const char* name : kScreenSavers) w->subscribe(bus, name, name, "ActiveChanged", nullptr);
}

// A delay inhibitor gives the lock time to happen before the system suspends.
void SystemWatch::take_inhibitor() {
  // This sees only an inhibitor that has arrived, not a request still under way. Two requests can
  // therefore overlap, and on_inhibited sorts that out.
  if (system_ == nullptr || inhibitor_ >= 0) return;
  g_dbus_connection_call_with_unix_fd_list(
      system_, kLogin1, kLogin1Path, kManager, "Inhibit",
      g_variant_new("(ssss)", "sleep", "Wrenfold", "Locking the vault", "delay"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, cancel_,
      &SystemWatch::on_inhibited, this);
}

void SystemWatch::on_inhibited(GObject* bus, GAsyncResult* res, gpointer self) {
  GError* error = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* reply =
      g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(bus), &fds, res, &error);
  if (reply == nullptr) {  // no logind, or we are going away: sleep just is not delayed
    g_clear_error(&error);
    return;
  }
  gint32 index = -1;
  // The "h" value is an index into the descriptor list that came with the reply, not a descriptor
  // itself.
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  if (fds != nullptr) {
    // The list returns a duplicate that belongs to the caller, so it stays open after the list is
    // released. A failure gives -1.
    const int fd = g_unix_fd_list_get(fds, index, nullptr);
    g_object_unref(fds);
    auto* w = static_cast<SystemWatch*>(self);
    if (fd >= 0) {
      // One descriptor is kept. A surplus one must be closed, or it would go on delaying suspend
      // with nobody left to release it.
      if (w->inhibitor_ >= 0) {
        close(fd);
      } else {
        w->inhibitor_ = fd;
      }
    }
  }
}

void SystemWatch::release_inhibitor() {
  if (inhibitor_ >= 0) {
    close(inhibitor_);
    // Resetting to -1 keeps a second call from closing a reused descriptor number, and lets
    // take_inhibitor ask again.
    inhibitor_ = -1;
  }
}

void SystemWatch::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                            const gchar* member, GVariant* params, gpointer self) {
  auto* w = static_cast<SystemWatch*>(self);
  bool argument = true;  // a signal without an argument (session Lock) counts as "on"
  // PrepareForSleep with (true) gives true and ActiveChanged with (false) gives false, while Lock
  // with an empty tuple keeps the default true. A signal carrying, say, (s) is dropped.
  if (params != nullptr && g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) {
    gboolean b = FALSE;
    g_variant_get(params, "(b)", &b);
    argument = b != FALSE;
  } else if (params != nullptr && !g_variant_is_of_type(params, G_VARIANT_TYPE_UNIT)) {
    return;  // not the signal we know
  }
  handle_bus_signal({interface, member, argument},
                    {[w](app::LockReason r) { app::lock_vault(w->state_, r); },
                     [w] { w->release_inhibitor(); }, [w] { w->take_inhibitor(); }});
}

}  // namespace wf::desktop
