// Item commands: listing, views, reveals, create/update/delete, favourites,
// last use and password history. Each holds the session lock from the lookup
// to the last write; settings are read before the lock is taken.
#include <algorithm>
#include <array>

#include "commands/commands.hpp"
#include "commands/read_item.hpp"
#include "items/access.hpp"
#include "items/edit.hpp"
#include "items/model.hpp"
#include "items/views.hpp"

namespace wf::app::commands {

namespace {

using items::fail;
using vault::VaultError;

CommandError not_found() {
  return VaultError(VaultError::Kind::not_found);
}

// The type name passes through items::read_item_type while the arguments are read; item_template
// depends on that.
struct TypeArgs {
  std::string item_type;
};
constexpr auto fields_of(json::Tag<TypeArgs>) {
  return json::record<TypeArgs>(
      "TypeArgs", json::Order::declared,
      json::field<&TypeArgs::item_type, items::read_item_type>("itemType"));
}

struct CreateArgs {
  items::ItemInput input;
};
constexpr auto fields_of(json::Tag<CreateArgs>) {
  return json::record<CreateArgs>("CreateArgs", json::Order::declared,
                                  json::field<&CreateArgs::input>("input"));
}

// Takes the same input shape as a create, plus the id of the item to change.
struct UpdateArgs {
  vault::Id id;
  items::ItemInput input;
};
constexpr auto fields_of(json::Tag<UpdateArgs>) {
  return json::record<UpdateArgs>("UpdateArgs", json::Order::declared,
                                  json::field<&UpdateArgs::id, read_id>("id"),
                                  json::field<&UpdateArgs::input>("input"));
}

// Write record, then put the entry (reuse tag, bump, save index).
Outcome save_item(vault::Vault& v, vault::IndexEntry entry, const vault::ItemSecret& record,
                  std::int64_t now) {
  // The order matters: when writing the record fails, the function returns before the index is
  // touched, so no entry is stored for a record that was not written.
  if (auto w = vault::write_record(v, record); !w) return fail(w.error());
  if (auto p = vault::put_item_entry(v, std::move(entry), record, now); !p) return fail(p.error());
  return json::Value(nullptr);
}

// Unlike the wrapper in files.cpp, this one fixes the return type to Outcome, so callbacks here
// must produce a JSON value or an error.
template <class F>
Outcome with_vault(Context& ctx, F&& f) {
  return items::with_unlocked_vault(ctx.state, std::forward<F>(f));
}

// Runs `f` on an item's record; with `Need::entry` the item must also be in the
// index and `f` gets its entry (else null).
enum class Need { record, entry };
template <class F>
Outcome with_item(Context& ctx, const vault::Id& id, Need need, F&& f) {
  // The entry points into the session's index and the record is a local of this callback, so `f`
  // must keep neither beyond its own call. Changes `f` makes to the record are lost unless it
  // saves them.
  return with_vault(ctx, [&](vault::Vault& v) -> Outcome {
    const vault::IndexEntry* entry = nullptr;
    if (need == Need::entry) {
      // The index is asked before the record is read, so an id without an entry gives not_found
      // even if its record still exists.
      entry = v.session->index.find_entry(id);
      if (entry == nullptr) return fail(not_found());
    }
    auto record = vault::read_record(v, id);
    if (!record) return fail(record.error());
    return f(v, entry, *record);
  });
}

Outcome items_list(Context& ctx, NoArgs&) {
  return with_vault(ctx, [](vault::Vault& v) -> Outcome {
    const auto& entries = v.session->index.entries;
    // Pointers are sorted instead of entries, which leaves the index in its own order and copies
    // no entry. They stay valid because nothing in this callback changes the index.
    std::vector<const vault::IndexEntry*> order;
    order.reserve(entries.size());
    for (const auto& e : entries) order.push_back(&e);
    // Natural order of the lower-cased names; equal names keep their index order.
    std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
      return vault::natural_less(a->name_lower, b->name_lower);
    });
    json::Array out;
    out.reserve(order.size());
    for (const auto* e : order) out.push_back(items::summary_json(*e));
    return json::Value(std::move(out));
  });
}

// One row of the listing, so the window can replace or add that row after a
// change to one item instead of reading all of them again.
Outcome item_summary(Context& ctx, IdArgs& args) {
  // Builds the row with the same function as items_list, so a replaced row has the same form as a
  // listed one.
  return with_vault(ctx, [&](vault::Vault& v) -> Outcome {
    const vault::IndexEntry* e = v.session->index.find_entry(args.id);
    if (e == nullptr) return fail(not_found());
    return items::summary_json(*e);
  });
}

Outcome folders_list(Context& ctx, NoArgs&) {
  return with_vault(ctx, [](vault::Vault& v) -> Outcome {
    const vault::VaultIndex& index = v.session->index;
    json::Array out;
    out.reserve(index.folders.size());
    for (const vault::Folder& f : index.folders) {
      // Each folder scans all entries, so 20 folders and 1,000 items take 20,000 comparisons. Only
      // items directly in the folder count: those in a child folder are not added to its parent,
      // and stored files are not counted.
      const auto count =
          std::count_if(index.entries.begin(), index.entries.end(),
                        [&](const vault::IndexEntry& e) { return e.folder == f.id; });
      out.push_back(json::Value::object({
          {"id", f.id.hex()},
          {"name", f.name},
          {"parent", f.parent ? json::Value(f.parent->hex()) : json::Value(nullptr)},
          {"itemCount", static_cast<std::uint64_t>(count)},
      }));
    }
    return json::Value(std::move(out));
  });
}

// Differs from item_get_editable only in the view it builds; both need the index entry as well as
// the record.
Outcome item_get(Context& ctx, IdArgs& args) {
  return with_item(ctx, args.id, Need::entry,
                   [](vault::Vault&, const vault::IndexEntry* entry, vault::ItemSecret& record) {
                     return items::item_view_json(*entry, record);
                   });
}

Outcome item_get_editable(Context& ctx, IdArgs& args) {
  return with_item(ctx, args.id, Need::entry,
                   [](vault::Vault&, const vault::IndexEntry* entry, vault::ItemSecret& record) {
                     return items::editable_view_json(*entry, record);
                   });
}

Outcome item_template(Context&, TypeArgs& args) {
  // Dereferenced without a test: this relies on read_item_type having accepted the name when the
  // arguments were read.
  return items::template_json(*items::find_item_type(args.item_type));
}

Outcome item_reveal_field(Context& ctx, FieldRefArgs& args) {
  const std::string& key = args.key;
  // Only the record is needed to reveal a value, so the index is not consulted.
  return with_item(
      ctx, args.id, Need::record,
      [&](vault::Vault&, const vault::IndexEntry*, vault::ItemSecret& record) -> Outcome {
        // "notes" always means the notes, even when a field carries that key.
        if (key == "notes") return json::Value(record.notes.view());
        const vault::Field* field = record.field(key);
        if (field == nullptr) return fail(not_found());
        // A field that exists but is empty gives an empty string; only a missing key is not_found.
        return json::Value(field->value.view());
      });
}

Outcome item_reveal_history(Context& ctx, HistoryArgs& args) {
  return with_item(
      ctx, args.id, Need::record,
      [&](vault::Vault&, const vault::IndexEntry*, vault::ItemSecret& record) -> Outcome {
        // Positions count from zero in stored order: with three entries, 0 to 2 are valid and 3 is
        // not_found. item_restore_password uses the same numbering.
        if (args.index >= record.history.size()) return fail(not_found());
        return json::Value(record.history[args.index].value.view());
      });
}

// The new id is the whole reply; item_summary can then fetch the row to add to the listing.
Outcome item_create(Context& ctx, CreateArgs& args) {
  const bool keep_history = ctx.state.settings().snapshot().keep_password_history;
  const std::int64_t now = ctx.state.clock().wall_ms();
  return with_vault(ctx, [&](vault::Vault& v) -> Outcome {
    auto id = items::create_item(v, args.input, keep_history, now);
    if (!id) return fail(std::move(id.error()));
    return json::Value(id->hex());
  });
}

Outcome item_update(Context& ctx, UpdateArgs& args) {
  const bool keep_history = ctx.state.settings().snapshot().keep_password_history;
  return with_item(
      ctx, args.id, Need::entry,
      [&](vault::Vault& v, const vault::IndexEntry* found, vault::ItemSecret& record) -> Outcome {
        // `found` points into the index that update_item can reach through `v`. The copy keeps the
        // earlier state whole whatever happens to the index during the update.
        const vault::IndexEntry previous = *found;
        auto saved = items::update_item(v, previous, record, args.input, keep_history,
                                        ctx.state.clock().wall_ms());
        if (!saved) return fail(std::move(saved.error()));
        return json::Value(nullptr);
      });
}

Outcome item_delete(Context& ctx, IdArgs& args) {
  return with_vault(ctx, [&](vault::Vault& v) -> Outcome {
    // An unknown id is refused here, before anything is removed.
    if (v.session->index.find_entry(args.id) == nullptr) return fail(not_found());
    if (auto r = vault::remove_item_entry(v, args.id, ctx.state.clock().wall_ms()); !r) {
      return fail(r.error());
    }
    return json::Value(nullptr);
  });
}

Outcome item_toggle_favorite(Context& ctx, IdArgs& args) {
  return with_vault(ctx, [&](vault::Vault& v) -> Outcome {
    auto now_favorite = vault::toggle_favorite(v, args.id, ctx.state.clock().wall_ms());
    if (!now_favorite) return fail(now_favorite.error());
    // Returns the state after the change, so the window need not work it out.
    return json::Value(*now_favorite);
  });
}

Outcome item_mark_used(Context& ctx, IdArgs& args) {
  return with_vault(ctx, [&](vault::Vault& v) -> Outcome {
    if (auto r = vault::mark_used(v, args.id, ctx.state.clock().wall_ms()); !r)
      return fail(r.error());
    // The changed row, so the window updates it in place instead of reading
    // the whole list again.
    const vault::IndexEntry* e = v.session->index.find_entry(args.id);
    // The entry is looked up after mark_used, so the row shows the new state. If it is not in the
    // index, the reply is null instead of an error.
    return e != nullptr ? items::summary_json(*e) : json::Value(nullptr);
  });
}

Outcome item_restore_password(Context& ctx, HistoryArgs& args) {
  const bool keep_history = ctx.state.settings().snapshot().keep_password_history;

  return with_item(
      ctx, args.id, Need::entry,
      [&](vault::Vault& v, const vault::IndexEntry* found, vault::ItemSecret& record) -> Outcome {
        if (args.index >= record.history.size()) return fail(not_found());
        vault::IndexEntry entry = *found;
        // A copy, not a reference: the push_back below may move the history's storage, and the
        // value is still needed after it.
        const crypto::SecretString restored = record.history[args.index].value;
        const std::int64_t now = ctx.state.clock().wall_ms();
        vault::Field* current = record.field("password");
        // With history [A, B] and current password C, restoring index 0 makes A current and the
        // history [A, B, C]. With history keeping off it stays [A, B] and C is gone. An empty
        // current value, or one equal to the restored one, is not added.
        if (current != nullptr && !current->value.empty() && keep_history &&
            current->value.view() != restored.view()) {
          // The restored entry stays in the history; the replaced value joins it.
          record.history.push_back(vault::PasswordHistoryEntry{current->value, now});
        }
        if (current != nullptr) {
          current->value = restored;  // assignment wipes the old value first
        } else {
          // A record that has no password field gets one, so restoring also works after the field
          // was removed.
          record.fields.push_back(
              vault::Field{"password", "password", vault::FieldKind::secret, restored});
        }
        // The same `now` marks the history entry, both timestamps and the save, so they agree
        // exactly.
        entry.updated_at = now;
        entry.password_updated_at = now;
        // The strength kept in the entry belongs to the replaced password, so it is computed again
        // from the restored one.
        entry.strength_bits = items::stored_strength_bits(restored.view());
        return save_item(v, std::move(entry), record, now);
      });
}

Outcome item_clear_history(Context& ctx, IdArgs& args) {
  return with_item(ctx, args.id, Need::entry,
                   [&](vault::Vault& v, const vault::IndexEntry* found, vault::ItemSecret& record) {
                     record.history.clear();  // each value wipes itself
                     // The entry is passed by value, so save_item works on its own copy while the
                     // index changes. Its timestamps are not edited here, as the current password
                     // stays the same.
                     return save_item(v, *found, record, ctx.state.clock().wall_ms());
                   });
}

}  // namespace

// All item commands run as Runs::main and give no text for an unfinished run, since none of them
// opens a dialog. The table is static, so the span outlives the call.
std::span<const Command> item_commands() {
  static constexpr std::array kCommands = {
      command<items_list>("items_list", Runs::main),
      command<item_summary>("item_summary", Runs::main),
      command<folders_list>("folders_list", Runs::main),
      command<item_get>("item_get", Runs::main),
      command<item_get_editable>("item_get_editable", Runs::main),
      command<item_template>("item_template", Runs::main),
      command<item_reveal_field>("item_reveal_field", Runs::main),
      command<item_reveal_history>("item_reveal_history", Runs::main),
      command<item_create>("item_create", Runs::main),
      command<item_update>("item_update", Runs::main),
      command<item_delete>("item_delete", Runs::main),
      command<item_toggle_favorite>("item_toggle_favorite", Runs::main),
      command<item_mark_used>("item_mark_used", Runs::main),
      command<item_restore_password>("item_restore_password", Runs::main),
      command<item_clear_history>("item_clear_history", Runs::main),
  };
  return kCommands;
}

}  // namespace wf::app::commands
