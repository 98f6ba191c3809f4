// Folder commands. Names are unique regardless of case; the uniqueness test and
// the change run under one hold of the session lock.
#include <array>

#include "commands/commands.hpp"
#include "commands/read_item.hpp"
#include "items/access.hpp"
#include "items/model.hpp"
#include "wf/crypto/secret.hpp"

namespace wf::app::commands {

namespace {

using items::fail;
using items::with_unlocked_vault;
using vault::VaultError;

// Another folder (not `except`) already has this name.
bool name_taken(const vault::VaultIndex& index, std::string_view name,
                const std::optional<vault::Id>& except) {
  // Create passes no exception; rename passes the folder's own id so that its present name does
  // not count as a clash.
  return items::find_folder_named(index, name, except) != nullptr;
}

// Shared by create and rename, so the window sees one error code for both.
CommandError name_taken_error() {
  return CommandError::record("name_taken", "A folder with that name already exists.");
}

struct NameArgs {
  std::string name;
};
constexpr auto fields_of(json::Tag<NameArgs>) {
  return json::record<NameArgs>("NameArgs", json::Order::declared,
                                json::field<&NameArgs::name>("name"));
}

// files.cpp has a type of the same name and fields; the unnamed namespaces keep the two apart.
struct RenameArgs {
  vault::Id id;
  std::string name;
};
constexpr auto fields_of(json::Tag<RenameArgs>) {
  return json::record<RenameArgs>("RenameArgs", json::Order::declared,
                                  json::field<&RenameArgs::id, read_id>("id"),
                                  json::field<&RenameArgs::name>("name"));
}

// The name is validated and the id drawn before the vault is entered, so a failure in either
// leaves the vault untouched.
Outcome folder_create(Context& ctx, NameArgs& args) {
  auto name = items::validate_folder_name(args.name);
  if (!name) return fail(name.error());
  auto id = vault::new_id();
  if (!id) return fail(CommandError::no_id());

  return with_unlocked_vault(ctx.state, [&](vault::Vault& v) -> Outcome {
    if (name_taken(v.session->index, *name, std::nullopt)) return fail(name_taken_error());
    // The name is moved only here, after name_taken has read it. The id is copied, because the
    // reply still needs it.
    if (auto r = vault::add_folder(v, vault::Folder{*id, std::move(*name), std::nullopt},
                                   ctx.state.clock().wall_ms());
        !r) {
      return fail(r.error());
    }
    return json::Value(id->hex());
  });
}

Outcome folder_rename(Context& ctx, RenameArgs& args) {
  auto name = items::validate_folder_name(args.name);
  if (!name) return fail(name.error());

  return with_unlocked_vault(ctx.state, [&](vault::Vault& v) -> Outcome {
    vault::VaultIndex& index = v.session->index;
    // With its own id excepted, a folder can change just the case of its name: "Work" to "work" is
    // no clash. This test precedes the lookup, so an unknown id with a taken name gives
    // name_taken, not not_found.
    if (name_taken(index, *name, args.id)) return fail(name_taken_error());
    if (index.find_folder(args.id) == nullptr) return fail(VaultError(VaultError::Kind::not_found));
    if (auto r = vault::rename_folder(v, args.id, std::move(*name), ctx.state.clock().wall_ms());
        !r) {
      return fail(r.error());
    }
    return json::Value(nullptr);
  });
}

Outcome folder_delete(Context& ctx, IdArgs& args) {
  return with_unlocked_vault(ctx.state, [&](vault::Vault& v) -> Outcome {
    // An unknown id ends here as not_found, before remove_folder is called.
    if (v.session->index.find_folder(args.id) == nullptr) {
      return fail(VaultError(VaultError::Kind::not_found));
    }
    if (auto r = vault::remove_folder(v, args.id, ctx.state.clock().wall_ms()); !r) {
      return fail(r.error());
    }
    return json::Value(nullptr);
  });
}

}  // namespace

// All three run as Runs::main, since none of them shows a dialog or streams a file. The span
// points to static storage.
std::span<const Command> folder_commands() {
  static constexpr std::array kCommands = {
      command<folder_create>("folder_create", Runs::main),
      command<folder_rename>("folder_rename", Runs::main),
      command<folder_delete>("folder_delete", Runs::main),
  };
  return kCommands;
}

}  // namespace wf::app::commands
