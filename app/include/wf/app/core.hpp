// The core as a shell runs it, in the one order both shells need: start-up
// (data directory, settings, instance lock, vault), then the task runtime and
// the dispatcher; on the way down running tasks finish first, then no clipboard
// timer may wake to a platform that is gone, then the state goes and with it
// the instance lock.
#pragma once

#include <expected>
#include <memory>

#include "wf/app/clock.hpp"
#include "wf/app/dispatch.hpp"
#include "wf/app/platform.hpp"
#include "wf/app/runtime.hpp"
#include "wf/app/state.hpp"

namespace wf::app {

class Core {
 public:
  // The platform and clock outlive the core.
  static std::expected<std::unique_ptr<Core>, StartupError> start(Platform& platform, Clock& clock);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  AppState& state() noexcept { return *state_; }
  TaskRuntime& runtime() noexcept { return runtime_; }
  Dispatcher& dispatcher() noexcept { return dispatcher_; }

  // Waits for the running tasks; none starts after. The destructor does it too:
  // a shell calls it first when something of its own must end after the tasks
  // but before the rest (its dialogs closed, its drop threads joined).
  void finish_tasks() { runtime_.shutdown(); }

 private:
  explicit Core(std::unique_ptr<AppState> state);
  std::unique_ptr<AppState> state_;
  TaskRuntime runtime_;
  Dispatcher dispatcher_;
};

}  // namespace wf::app
