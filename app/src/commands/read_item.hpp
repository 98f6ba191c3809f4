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

// The "id" argument, decoded and parsed before the vault is touched.
inline std::expected<vault::Id, CommandError> id_arg(const Args& args) {
  auto text = args.string("id");
  if (!text) return std::unexpected(text.error());
  auto id = vault::parse_id(*text);
  if (!id) return std::unexpected(CommandError(id.error()));
  return *id;
}

// The item and field that the "id" and "fieldKey" arguments name; both are
// decoded before the identifier is parsed.
struct FieldRef {
  vault::Id id;
  std::string key;
};
inline std::expected<FieldRef, CommandError> field_ref_args(const Args& args) {
  auto text = args.string("id");
  if (!text) return std::unexpected(text.error());
  auto key = args.string("fieldKey");
  if (!key) return std::unexpected(key.error());
  auto id = vault::parse_id(*text);
  if (!id) return std::unexpected(CommandError(id.error()));
  return FieldRef{*id, std::move(*key)};
}

}  // namespace wf::app::commands
