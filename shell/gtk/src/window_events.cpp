#include "window_events.hpp"

#include <array>

#include "web_policy.hpp"
#include "wf/app/files.hpp"

namespace wf::desktop {

void add_dropped_files(app::AppState& state, std::vector<std::filesystem::path> paths) {
  app::add_dropped_files(state, std::move(paths));
}

bool DropHandler::on_drop(std::string_view uri_list) {
  auto paths = paths_from_uri_list(uri_list);
  if (paths.empty()) return false;
  std::lock_guard lk(mu_);
  threads_.emplace_back([this, p = std::move(paths)]() mutable { worker_(state_, std::move(p)); });
  return true;
}

void DropHandler::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

std::optional<app::LockReason> lock_reason_for(const BusSignal& s) noexcept {
  if (!s.argument) return std::nullopt;  // waking up, or the screen unlocking
  if (s.interface == "org.freedesktop.login1.Manager" && s.member == "PrepareForSleep") {
    return app::LockReason::sleep;
  }
  if (s.interface == "org.freedesktop.login1.Session" && s.member == "Lock") {
    return app::LockReason::screen_lock;
  }
  static constexpr std::array<std::string_view, 4> kScreenSavers{
      "org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver", "org.mate.ScreenSaver",
      "org.cinnamon.ScreenSaver"};
  if (s.member == "ActiveChanged") {
    for (auto iface : kScreenSavers) {
      if (s.interface == iface) return app::LockReason::screen_lock;
    }
  }
  return std::nullopt;
}

void handle_bus_signal(const BusSignal& s, const SignalActions& act) noexcept {
  const bool sleep_signal =
      s.interface == "org.freedesktop.login1.Manager" && s.member == "PrepareForSleep";
  if (auto reason = lock_reason_for(s)) {
    try {
      act.lock(*reason);
    } catch (...) {  // NOLINT(bugprone-empty-catch): the inhibitor below must still go
    }
  }
  if (!sleep_signal) return;
  try {
    if (s.argument) {
      act.release_inhibitor();  // locked (or the lock could not run): the system may sleep now
    } else {
      act.take_inhibitor();  // awake again: hold back the next suspend too
    }
  } catch (...) {  // NOLINT(bugprone-empty-catch): nothing to undo; a GLib callback must not throw
  }
}

}  // namespace wf::desktop
