// The window's own events, as the core sees them: files dropped on the window
// start the add worker on a thread of its own; the system's sleep and screen
// lock signals lock the vault.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "wf/app/state.hpp"

namespace wf::desktop {

using AddWorker = std::function<void(app::AppState&, std::vector<std::filesystem::path>)>;

// Adds dropped files to the vault and tells the window how it went.
void add_dropped_files(app::AppState& state, std::vector<std::filesystem::path> paths);

// Starts one thread per drop; the caller does not wait. The threads are joined
// when this goes, so none outlives the state it works on.
class DropHandler {
 public:
  DropHandler(app::AppState& state, AddWorker worker = add_dropped_files)
      : state_(state), worker_(std::move(worker)) {}
  ~DropHandler() { join(); }
  DropHandler(const DropHandler&) = delete;
  DropHandler& operator=(const DropHandler&) = delete;

  // A text/uri-list as dropped; false (and no thread) when it names no local file.
  bool on_drop(std::string_view uri_list);
  void join();

 private:
  app::AppState& state_;
  AddWorker worker_;
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

// The bus signals that lock the vault, and the reason each gives.
struct BusSignal {
  std::string_view interface;
  std::string_view member;
  bool argument;  // PrepareForSleep's "going to sleep", ActiveChanged's "active"
};
std::optional<app::LockReason> lock_reason_for(const BusSignal& s) noexcept;

// What a bus signal does, in order: the lock it calls for runs to its end, and only
// then, for PrepareForSleep, the sleep inhibitor is let go (the system may suspend)
// or, on waking, taken again. The inhibitor goes even when the lock fails or throws:
// a lock that cannot run must not keep the system awake. Never throws.
struct SignalActions {
  std::function<void(app::LockReason)> lock;
  std::function<void()> release_inhibitor;
  std::function<void()> take_inhibitor;
};
void handle_bus_signal(const BusSignal& s, const SignalActions& act) noexcept;

}  // namespace wf::desktop
