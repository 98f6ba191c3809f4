// ssh_agent_keys and ssh_agent_offer: which SSH key items the agent offers on
// this device. An item is offered only once its key reads with its passphrase,
// so the agent never lists a key it could not sign with.
#include <algorithm>
#include <array>
#include <string>

#include "agent/vault_keys.hpp"
#include "commands/commands.hpp"
#include "commands/read_item.hpp"
#include "items/access.hpp"
#include "wf/crypto/ssh_key.hpp"

namespace wf::app::commands {

namespace {

// Keeps, per vault, the list of SSH key items the agent may offer, stored in the settings under
// the vault's id. Both commands first take that id from the unlocked vault, so a locked vault
// answers with an error. Offering then checks the item's type and parses its key before the
// settings change, and both commands answer the resulting list.
struct OfferArgs {
  vault::Id id;
  bool offered = false;
};
constexpr auto fields_of(json::Tag<OfferArgs>) {
  return json::record<OfferArgs>("OfferArgs", json::Order::declared,
                                 json::field<&OfferArgs::id, read_id>("id"),
                                 json::field<&OfferArgs::offered>("offered"));
}

// Returns a copy of the id, so callers can use it after the session lock is released.
std::expected<std::string, CommandError> open_vault_id(AppState& state) {
  return items::with_unlocked_vault(
      state, [](vault::Vault& v) -> std::expected<std::string, CommandError> {
        return v.header.vault_id;
      });
}

json::Value offered_json(const std::vector<std::string>& ids) {
  json::Array out;
  for (const auto& id : ids) out.push_back(json::Value(id));
  return json::Value::object({{"offered", json::Value(std::move(out))}});
}

Outcome ssh_agent_keys(Context& ctx, NoArgs&) {
  auto vault_id = open_vault_id(ctx.state);
  if (!vault_id) return std::unexpected(vault_id.error());
  return offered_json(agent::offered_keys(ctx.state.settings().snapshot(), *vault_id));
}

Outcome ssh_agent_offer(Context& ctx, OfferArgs& args) {
  auto vault_id = open_vault_id(ctx.state);
  if (!vault_id) return std::unexpected(vault_id.error());
  const std::string id = args.id.hex();
  // Withdrawing skips these checks, so an item that was deleted or whose key no longer reads can
  // still be taken off the list.
  if (args.offered) {
    // The type comes from the index, so an item of another type is refused before its secret
    // record is read.
    auto kind = items::with_unlocked_vault(
        ctx.state, [&](vault::Vault& v) -> std::expected<std::string, CommandError> {
          for (const auto& e : v.session->index.entries)
            if (e.id == args.id) return e.item_type;
          return std::unexpected(vault::VaultError(vault::VaultError::Kind::not_found));
        });
    if (!kind) return std::unexpected(kind.error());
    if (*kind != "ssh_key") {
      return std::unexpected(
          CommandError::record("not_ssh_key", "Only SSH key items can be offered to the agent."));
    }
    auto record = read_item_record(ctx.state, args.id);
    if (!record) return std::unexpected(record.error());
    const vault::Field* pem = record->field("private_key");
    const vault::Field* pass = record->field("passphrase");
    // A missing field is passed as empty input, leaving the parser to accept or refuse it. The
    // views point into record, which must stay alive during the call.
    auto key = crypto::ssh::PrivateKey::parse(
        pem ? pem->value.view() : std::string_view{},
        pass ? pass->value.bytes() : std::span<const std::uint8_t>{});
    if (!key) {
      std::string msg = "The SSH agent cannot use this key: ";
      msg += crypto::ssh::to_string(key.error());
      msg += ".";
      return std::unexpected(CommandError::record("ssh_key_unreadable", msg));
    }
  }
  auto updated = ctx.state.settings().update([&](Settings& s) {
    auto& list = s.ssh_agent_keys[*vault_id];
    // Removing the id first keeps it from being listed twice. From [a, b], offering a gives [b, a]
    // and withdrawing a gives [b].
    std::erase(list, id);
    if (args.offered) list.push_back(id);
    // Drops the vault's entry once nothing is offered, including one that the lookup above has
    // just created. It must stay last, as list dangles after the erase.
    if (list.empty()) s.ssh_agent_keys.erase(*vault_id);
  });
  if (!updated) return std::unexpected(CommandError::settings_not_saved());
  return offered_json(agent::offered_keys(*updated, *vault_id));
}

}  // namespace

std::span<const Command> ssh_agent_commands() {
  static constexpr std::array kCommands = {
      command<ssh_agent_keys>("ssh_agent_keys", Runs::main),
      command<ssh_agent_offer>("ssh_agent_offer", Runs::task,
                               "Offering the key to the SSH agent did not complete."),
  };
  return kCommands;
}

}  // namespace wf::app::commands
