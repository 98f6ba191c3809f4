// The settings section on programs using the control socket: the live
// allowances, the access log, and revoking an allowance.
#include <array>

#include "commands/commands.hpp"

namespace wf::app::commands {

namespace {

struct RevokeArgs {
  std::uint64_t id = 0;
};
constexpr auto fields_of(json::Tag<RevokeArgs>) {
  return json::record<RevokeArgs>("RevokeArgs", json::Order::declared,
                                  json::field<&RevokeArgs::id>("id"));
}

Outcome clients_report(Context& ctx, NoArgs&) {
  return ctx.state.clients.report(ctx.state.lock_count(), access_time(ctx.state.clock()));
}

// Revoking one that has ended already is no error: either way it is gone.
Outcome client_revoke(Context& ctx, RevokeArgs& args) {
  ctx.state.clients.revoke(args.id);
  return ctx.state.clients.report(ctx.state.lock_count(), access_time(ctx.state.clock()));
}

}  // namespace

std::span<const Command> client_commands() {
  static constexpr std::array kCommands = {
      command<clients_report>("clients_report", Runs::main),
      command<client_revoke>("client_revoke", Runs::main),
  };
  return kCommands;
}

}  // namespace wf::app::commands
