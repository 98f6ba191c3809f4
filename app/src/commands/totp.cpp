// One-time codes.
#include "commands/commands.hpp"

namespace wf::app::commands {

Outcome totp_code(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

Outcome totp_preview(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

Outcome totp_copy(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

}  // namespace wf::app::commands
