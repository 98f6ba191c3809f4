#include "wf/app/core.hpp"

#include "wf/app/clipboard.hpp"

namespace wf::app {

std::expected<std::unique_ptr<Core>, StartupError> Core::start(Platform& platform, Clock& clock) {
  auto state = start_up(platform, clock);
  if (!state) return std::unexpected(std::move(state.error()));
  return std::unique_ptr<Core>(new Core(std::move(*state)));
}

Core::Core(std::unique_ptr<AppState> state)
    : state_(std::move(state)), dispatcher_(*state_, runtime_) {}

Core::~Core() {
  runtime_.shutdown();        // running tasks finish before the state goes
  cancel_clipboard_timers();  // none may wake to a platform that is gone
  state_.reset();             // releases the instance lock
}

}  // namespace wf::app
