// Folder commands.
#include "commands/commands.hpp"

namespace wf::app::commands {

Outcome folder_create(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

Outcome folder_rename(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

Outcome folder_delete(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

}  // namespace wf::app::commands
