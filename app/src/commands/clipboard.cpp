// Clipboard copies and links.
#include <array>

#include "clipboard_internal.hpp"
#include "commands/commands.hpp"
#include "commands/read_item.hpp"
#include "items/model.hpp"
#include "wf/app/clipboard.hpp"

namespace wf::app::commands {

namespace {

// Shared by the copy commands, which test for an empty value first so that it does not replace
// what the clipboard holds.
Outcome nothing_to_copy() {
  return std::unexpected(CommandError::record("empty_field", "There is nothing to copy."));
}

struct ValueArgs {
  crypto::SecretString value;
};
constexpr auto fields_of(json::Tag<ValueArgs>) {
  return json::record<ValueArgs>("ValueArgs", json::Order::declared,
                                 json::field<&ValueArgs::value>("value"));
}

// Finds the value by item id and field key, so the page names what to copy without sending it. The
// value is taken out of the vault first, and the clipboard is written after the vault access has
// ended.
Outcome item_copy_field(Context& ctx, FieldRefArgs& args) {
  const std::uint64_t delay = ctx.state.settings().snapshot().clipboard_clear_secs;
  crypto::SecretString text;
  // What the item view withholds (notes, concealed fields) is marked secret.
  ClipContent content = ClipContent::secret;
  {
    std::string item_type;
    auto record = items::with_unlocked_vault(
        ctx.state, [&](vault::Vault& v) -> std::expected<vault::ItemSecret, CommandError> {
          const vault::IndexEntry* e = v.session->index.find_entry(args.id);
          if (e == nullptr)
            return items::fail(CommandError::from(vault::VaultError::Kind::not_found));
          // The type comes from the index entry and the fields from the record. Both are read in
          // one vault access, so they describe the same state of the item.
          item_type = e->item_type;
          auto r = vault::read_record(v, args.id);
          if (!r) return items::fail(r.error());
          return std::move(*r);
        });
    if (!record) return std::unexpected(record.error());
    // "notes" is a reserved key, tested before the fields are searched, so a field with that key
    // cannot be reached through this command.
    if (args.key == "notes") {
      text = record->notes;
    } else {
      const vault::Field* field = record->field(args.key);
      if (field == nullptr)
        return std::unexpected(CommandError::from(vault::VaultError::Kind::not_found));
      text = field->value;
      // The content starts out as secret and is lowered to plain just for a field that
      // is_secret_field does not claim, so notes keep the stricter mark.
      if (!items::is_secret_field(item_type, *field)) content = ClipContent::plain;
    }
  }
  if (text.empty()) return nothing_to_copy();
  auto copied = clipboard::copy_with_clear(ctx.state.platform(), text.view(), content, delay);
  if (!copied) return std::unexpected(copied.error());
  return json::Value();
}

// A superseded password, copied without the page seeing it.
Outcome item_copy_history(Context& ctx, HistoryArgs& args) {
  const std::uint64_t delay = ctx.state.settings().snapshot().clipboard_clear_secs;
  crypto::SecretString text;
  {
    auto record = read_item_record(ctx.state, args.id);
    if (!record) return std::unexpected(record.error());
    // The index counts from zero: with three superseded passwords, 0 to 2 are valid and 3 answers
    // not_found.
    if (args.index >= record->history.size()) {
      return std::unexpected(CommandError::from(vault::VaultError::Kind::not_found));
    }
    // Copied out because the record ends with this block.
    text = record->history[args.index].value;
  }
  if (text.empty()) return nothing_to_copy();
  auto copied =
      clipboard::copy_with_clear(ctx.state.platform(), text.view(), ClipContent::secret, delay);
  if (!copied) return std::unexpected(copied.error());
  return json::Value();
}

// The one copy command whose text comes from the caller; it reads no item.
Outcome clipboard_copy(Context& ctx, ValueArgs& args) {
  if (args.value.empty()) return nothing_to_copy();
  // A generated password.
  auto copied = copy_to_clipboard(ctx.state, args.value.view(), ClipContent::secret);
  if (!copied) return std::unexpected(copied.error());
  return json::Value();
}

// Answers success without reporting whether anything was cleared.
Outcome clipboard_clear(Context& ctx, NoArgs&) {
  clipboard::clear_now(ctx.state.platform());
  return json::Value();
}

// Takes an item id and a field key, not an address, so what gets opened is text stored in the
// vault.
Outcome open_url(Context& ctx, FieldRefArgs& args) {
  crypto::SecretString url;
  {
    auto record = read_item_record(ctx.state, args.id);
    if (!record) return std::unexpected(record.error());
    const vault::Field* field = record->field(args.key);
    if (field == nullptr)
      return std::unexpected(CommandError::from(vault::VaultError::Kind::not_found));
    url = field->value;
  }
  // A stored field can hold any text, so it is tested before it reaches the platform's opener. A
  // refused address and a failed opening answer with different codes, "unsafe_url" and
  // "open_failed", so the caller can tell them apart.
  if (!clipboard::is_web_link(url.view())) {
    return std::unexpected(CommandError::record(
        "unsafe_url", "That address is not a normal web link, so it will not be opened."));
  }
  if (!ctx.state.platform().open_url(url.view())) {
    return std::unexpected(CommandError::record("open_failed", "The link could not be opened."));
  }
  return json::Value();
}

}  // namespace

// The table must outlive the call, since the span refers to it without owning it.
std::span<const Command> clipboard_commands() {
  static constexpr std::array kCommands = {
      command<item_copy_field>("item_copy_field", Runs::main),
      command<item_copy_history>("item_copy_history", Runs::main),
      command<clipboard_copy>("clipboard_copy", Runs::main),
      command<clipboard_clear>("clipboard_clear", Runs::main),
      command<open_url>("open_url", Runs::main),
  };
  return kCommands;
}

}  // namespace wf::app::commands
