/*
 * Works out the vault's state and an item's current one-time code for the local clients, taking
 * the session lock just for the state.
 */
#include "local/client_answers.hpp"

#include "wf/crypto/totp.hpp"

namespace wf::app::local {

std::string_view vault_state(AppState& state) {
  auto slot = state.session.lock();
  if (slot.poisoned()) return "no_vault";
  if (slot->has_value()) return (*slot)->unlocked() ? "unlocked" : "locked";
  return state.unlock_running ? "locked" : "no_vault";
}

std::expected<std::pair<crypto::SecretString, std::uint64_t>, CommandError> current_code(
    const vault::ItemSecret& record, std::int64_t wall_ms) {
  if (!record.totp) {
    return std::unexpected(CommandError::record("not_found", "The item has no one-time code."));
  }
  auto setup = crypto::parse_totp_setup(record.totp->view());
  // Whole seconds, so 1999 ms counts as 1. The code and its remaining time use this same value and
  // therefore agree.
  const auto now = static_cast<std::uint64_t>(wall_ms / 1000);
  if (setup) {
    if (auto code = crypto::generate_totp(*setup, now)) {
      return std::pair{std::move(*code), crypto::totp_seconds_remaining(*setup, now)};
    }
  }
  return std::unexpected(
      CommandError::record("invalid_totp", "The item's one-time code setup cannot be read."));
}

}  // namespace wf::app::local
