// Clipboard copies and links.
#include "wf/app/clipboard.hpp"
#include "clipboard_internal.hpp"
#include "commands/commands.hpp"
#include "commands/read_item.hpp"

namespace wf::app::commands {

namespace {

Outcome nothing_to_copy() {
  return std::unexpected(CommandError::record("empty_field", "There is nothing to copy."));
}

}  // namespace

Outcome item_copy_field(Context& ctx, const Args& args) {
  auto ref = field_ref_args(args);
  if (!ref) return std::unexpected(ref.error());

  const std::uint64_t delay = ctx.state.settings().snapshot().clipboard_clear_secs;
  crypto::SecretString text;
  {
    auto record = read_item_record(ctx.state, ref->id);
    if (!record) return std::unexpected(record.error());
    if (ref->key == "notes") {
      text = record->notes;
    } else {
      const vault::Field* field = record->field(ref->key);
      if (field == nullptr)
        return std::unexpected(CommandError::from(vault::VaultError::Kind::not_found));
      text = field->value;
    }
  }
  if (text.empty()) return nothing_to_copy();
  auto copied = clipboard::copy_with_clear(ctx.state.platform(), text.view(), delay);
  if (!copied) return std::unexpected(copied.error());
  return json::Value();
}

Outcome clipboard_copy(Context& ctx, const Args& args) {
  auto value = args.secret("value");
  if (!value) return std::unexpected(value.error());
  if (value->empty()) return nothing_to_copy();
  auto copied = copy_to_clipboard(ctx.state, value->view());
  if (!copied) return std::unexpected(copied.error());
  return json::Value();
}

Outcome clipboard_clear(Context& ctx, const Args&) {
  clipboard::clear_now(ctx.state.platform());
  return json::Value();
}

Outcome open_url(Context& ctx, const Args& args) {
  auto ref = field_ref_args(args);
  if (!ref) return std::unexpected(ref.error());

  crypto::SecretString url;
  {
    auto record = read_item_record(ctx.state, ref->id);
    if (!record) return std::unexpected(record.error());
    const vault::Field* field = record->field(ref->key);
    if (field == nullptr)
      return std::unexpected(CommandError::from(vault::VaultError::Kind::not_found));
    url = field->value;
  }
  if (!clipboard::is_web_link(url.view())) {
    return std::unexpected(CommandError::record(
        "unsafe_url", "That address is not a normal web link, so it will not be opened."));
  }
  if (!ctx.state.platform().open_url(url.view())) {
    return std::unexpected(CommandError::record("open_failed", "The link could not be opened."));
  }
  return json::Value();
}

}  // namespace wf::app::commands
