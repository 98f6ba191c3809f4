// Clipboard copies and links.
#include "commands/commands.hpp"

namespace wf::app::commands {

Outcome item_copy_field(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

Outcome clipboard_copy(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

Outcome clipboard_clear(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

Outcome open_url(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

}  // namespace wf::app::commands
