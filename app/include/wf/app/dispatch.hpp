// The command table and the dispatcher: main commands run to completion on the
// calling (main) thread; task commands run on the task runtime's blocking pool
// (they wait on key derivation, dialogs and the network) and answer when they
// end.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string_view>

#include "wf/app/args.hpp"
#include "wf/app/errors.hpp"
#include "wf/app/runtime.hpp"
#include "wf/app/state.hpp"
#include "wf/json.hpp"

namespace wf::app {

// The longest request a shell accepts from its page or its input: far above
// any real request (the largest carry an item's notes), far below what would
// let one message exhaust memory.
inline constexpr std::size_t kMaxRequestBytes = 16u << 20;

enum class Runs { main, task };

struct Context {
  AppState& state;
  TaskRuntime& runtime;
};

// Decodes the command's argument record from `args` (which it may empty) and
// runs its body; see command() in the command areas.
using Handler = Outcome (*)(Context& ctx, json::Value& args, std::string_view command);
// Only the decoding: what the handler would refuse before running its body.
using ArgsCheck = std::expected<void, CommandError> (*)(json::Value& args,
                                                        std::string_view command);

struct Command {
  std::string_view name;
  Runs runs;
  Handler handler;
  ArgsCheck check_args;
  // Task commands: the internal error's message when the run ends without a
  // result (it threw, or the runtime was shutting down).
  std::string_view incomplete;
};

std::span<const Command> command_table();
const Command* find_command(std::string_view name);  // exact, case-sensitive

class Dispatcher {
 public:
  using Reply = std::function<void(Outcome)>;
  Dispatcher(AppState& state, TaskRuntime& runtime) : state_(state), runtime_(runtime) {}

  // False for an unknown name (the shell answers it with its own error). Otherwise
  // the reply is called exactly once: before returning for a main command, later
  // from a worker for a task command.
  bool dispatch(std::string_view name, json::Value args, Reply reply);

 private:
  AppState& state_;
  TaskRuntime& runtime_;
};

}  // namespace wf::app
