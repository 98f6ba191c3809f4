// Reading one item's record for the clipboard and one-time-code commands: the
// identifier is checked before the vault is touched, and the session lock is
// held only while the record is read.
#pragma once

#include <expected>
#include <string>

#include "items/access.hpp"
#include "wf/app/args.hpp"
#include "wf/app/errors.hpp"
#include "wf/app/state.hpp"
#include "wf/vault/id.hpp"
#include "wf/vault/vault.hpp"

namespace wf::app::commands {

inline std::expected<vault::ItemSecret, CommandError> read_item_record(AppState& state,
                                                                       const vault::Id& id) {
  return items::with_unlocked_vault(
      state, [&](vault::Vault& v) -> std::expected<vault::ItemSecret, CommandError> {
        auto record = vault::read_record(v, id);
        if (!record) return items::fail(record.error());
        return std::move(*record);
      });
}

// The "id" argument. Its text is decoded with the other arguments; parse()
// comes after all of them and before the vault is touched.
struct IdArgs {
  std::string id;
};
constexpr auto fields_of(json::Tag<IdArgs>) {
  return json::record<IdArgs>("IdArgs", json::Order::declared, json::field<&IdArgs::id>("id"));
}

inline std::expected<vault::Id, CommandError> parse_id_arg(const std::string& text) {
  auto id = vault::parse_id(text);
  if (!id) return std::unexpected(CommandError(id.error()));
  return *id;
}

// The item and field that the "id" and "fieldKey" arguments name.
struct FieldRefArgs {
  std::string id;
  std::string key;
};
constexpr auto fields_of(json::Tag<FieldRefArgs>) {
  return json::record<FieldRefArgs>("FieldRefArgs", json::Order::declared,
                                    json::field<&FieldRefArgs::id>("id"),
                                    json::field<&FieldRefArgs::key>("fieldKey"));
}

}  // namespace wf::app::commands
