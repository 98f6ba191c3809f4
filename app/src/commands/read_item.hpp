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

// The "id" argument alone.
struct IdArgs {
  vault::Id id;
};
constexpr auto fields_of(json::Tag<IdArgs>) {
  return json::record<IdArgs>("IdArgs", json::Order::declared,
                              json::field<&IdArgs::id, read_id>("id"));
}

// The item and field that the "id" and "fieldKey" arguments name.
struct FieldRefArgs {
  vault::Id id;
  std::string key;
};
constexpr auto fields_of(json::Tag<FieldRefArgs>) {
  return json::record<FieldRefArgs>("FieldRefArgs", json::Order::declared,
                                    json::field<&FieldRefArgs::id, read_id>("id"),
                                    json::field<&FieldRefArgs::key>("fieldKey"));
}

// An item's password history entry.
struct HistoryArgs {
  vault::Id id;
  std::size_t index = 0;  // out of range is not_found
};
constexpr auto fields_of(json::Tag<HistoryArgs>) {
  return json::record<HistoryArgs>("HistoryArgs", json::Order::declared,
                                   json::field<&HistoryArgs::id, read_id>("id"),
                                   json::field<&HistoryArgs::index, read_usize>("index"));
}

}  // namespace wf::app::commands
