// Item commands.
#include "commands/commands.hpp"

namespace wf::app::commands {

Outcome items_list(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

Outcome folders_list(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

Outcome item_get(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

Outcome item_get_editable(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

Outcome item_template(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

Outcome item_reveal_field(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

Outcome item_reveal_history(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

Outcome item_create(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

Outcome item_update(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

Outcome item_delete(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

Outcome item_toggle_favorite(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

Outcome item_mark_used(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

Outcome item_restore_password(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

Outcome item_clear_history(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

}  // namespace wf::app::commands
