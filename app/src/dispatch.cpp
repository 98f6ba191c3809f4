#include "wf/app/dispatch.hpp"

#include <array>
#include <memory>

#include "commands/commands.hpp"

namespace wf::app {

namespace {

namespace c = commands;

constexpr std::array kCommands = {
    Command{"vault_status", Runs::main, c::vault_status},
    Command{"vault_path", Runs::main, c::vault_path},
    Command{"vault_activity", Runs::main, c::vault_activity},
    Command{"vault_lock", Runs::main, c::vault_lock},
    Command{"vault_calibrate", Runs::task, c::vault_calibrate},
    Command{"vault_create", Runs::task, c::vault_create},
    Command{"vault_unlock", Runs::task, c::vault_unlock},
    Command{"vault_change_password", Runs::task, c::vault_change_password},
    Command{"settings_get", Runs::main, c::settings_get},
    Command{"settings_set", Runs::main, c::settings_set},
    Command{"generate_password", Runs::main, c::generate_password},
    Command{"generate_passphrase", Runs::main, c::generate_passphrase},
    Command{"password_strength", Runs::main, c::password_strength},
    Command{"items_list", Runs::main, c::items_list},
    Command{"folders_list", Runs::main, c::folders_list},
    Command{"item_get", Runs::main, c::item_get},
    Command{"item_get_editable", Runs::main, c::item_get_editable},
    Command{"item_template", Runs::main, c::item_template},
    Command{"item_reveal_field", Runs::main, c::item_reveal_field},
    Command{"item_reveal_history", Runs::main, c::item_reveal_history},
    Command{"item_create", Runs::main, c::item_create},
    Command{"item_update", Runs::main, c::item_update},
    Command{"item_delete", Runs::main, c::item_delete},
    Command{"item_toggle_favorite", Runs::main, c::item_toggle_favorite},
    Command{"item_mark_used", Runs::main, c::item_mark_used},
    Command{"item_restore_password", Runs::main, c::item_restore_password},
    Command{"item_clear_history", Runs::main, c::item_clear_history},
    Command{"folder_create", Runs::main, c::folder_create},
    Command{"folder_rename", Runs::main, c::folder_rename},
    Command{"folder_delete", Runs::main, c::folder_delete},
    Command{"item_copy_field", Runs::main, c::item_copy_field},
    Command{"clipboard_copy", Runs::main, c::clipboard_copy},
    Command{"clipboard_clear", Runs::main, c::clipboard_clear},
    Command{"open_url", Runs::main, c::open_url},
    Command{"totp_code", Runs::main, c::totp_code},
    Command{"totp_preview", Runs::main, c::totp_preview},
    Command{"totp_copy", Runs::main, c::totp_copy},
    Command{"recovery_sheet_save", Runs::task, c::recovery_sheet_save},
};

}  // namespace

std::span<const Command> command_table() {
  return kCommands;
}

const Command* find_command(std::string_view name) {
  for (const Command& cmd : kCommands) {
    if (cmd.name == name) return &cmd;
  }
  return nullptr;
}

bool Dispatcher::dispatch(std::string_view name, json::Value args, Reply reply) {
  const Command* cmd = find_command(name);
  if (cmd == nullptr) return false;
  // Arguments may carry passwords: they are dropped (and wiped) before the answer
  // goes out, so nothing of the request outlives it.
  if (cmd->runs == Runs::main) {
    Context ctx{state_, runtime_};
    Outcome out = cmd->handler(ctx, Args(cmd->name, args));
    args = json::Value();
    reply(std::move(out));
    return true;
  }
  auto shared_args = std::make_shared<json::Value>(std::move(args));
  bool queued = runtime_.spawn([this, cmd, shared_args, reply] {
    Context ctx{state_, runtime_};
    Outcome out = cmd->handler(ctx, Args(cmd->name, *shared_args));
    *shared_args = json::Value();
    reply(std::move(out));
  });
  if (!queued) reply(std::unexpected(CommandError::plain("the application is shutting down")));
  return true;
}

}  // namespace wf::app
