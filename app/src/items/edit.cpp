/*
 * Turns editor input into a saved item and back. Both create_item and update_item write the input
 * into an ItemSecret with apply_input, derive the index entry from the result, and hand the pair
 * to save_item; they differ in the name check and in what they carry over from before. The caller
 * supplies the time, so one save uses a single timestamp throughout.
 */
#include "items/edit.hpp"

#include "items/access.hpp"
#include "wf/crypto/text.hpp"

namespace wf::app::items {

namespace {

// Write record, then put the entry (reuse tag, bump, save index).
std::expected<void, CommandError> save_item(vault::Vault& v, vault::IndexEntry entry,
                                            const vault::ItemSecret& record, std::int64_t now) {
  // A failed record write returns before the index is touched, so no entry is put for contents
  // that were not written.
  if (auto w = vault::write_record(v, record); !w) return fail(w.error());
  if (auto p = vault::put_item_entry(v, std::move(entry), record, now); !p) return fail(p.error());
  return {};
}

}  // namespace

std::expected<vault::Id, CommandError> create_item(vault::Vault& v, const ItemInput& input,
                                                   bool keep_history, std::int64_t now) {
  if (auto named = check_item_name(input.name); !named) return std::unexpected(named.error());
  auto id = vault::new_id();
  if (!id) return fail(CommandError::no_id());
  // The lookup is dereferenced unchecked: the input's type must be a name from the type table,
  // which is all that read_item_type accepts.
  vault::ItemSecret record = new_record(*id, *find_item_type(input.item_type));
  apply_input(record, input, keep_history, now);
  auto entry = derive_entry(*id, input, record, nullptr, now, now);
  if (!entry) return fail(entry.error());
  if (auto saved = save_item(v, std::move(*entry), record, now); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return *id;
}

std::expected<void, CommandError> update_item(vault::Vault& v, const vault::IndexEntry& previous,
                                              vault::ItemSecret& record, const ItemInput& input,
                                              bool keep_history, std::int64_t now) {
  // A name kept as it was stays valid: only a new one is checked.
  if (crypto::trim(input.name) != previous.name) {
    if (auto named = check_item_name(input.name); !named) return std::unexpected(named.error());
  }
  // Changes the caller's record in place. If a later step fails, that record already holds the new
  // contents and no longer matches the stored item.
  apply_input(record, input, keep_history, now);
  auto entry = derive_entry(previous.id, input, record, &previous, previous.created_at, now);
  if (!entry) return fail(entry.error());
  return save_item(v, std::move(*entry), record, now);
}

// Password history and attachments have no place in the input; they survive an edit because
// apply_input leaves those parts of the record as they are, adding at most one history entry.
ItemInput input_of(const vault::IndexEntry& entry, const vault::ItemSecret& record) {
  ItemInput in;
  in.item_type = entry.item_type;
  in.name = entry.name;
  if (entry.folder) in.folder = entry.folder->hex();
  in.tags = entry.tags;
  in.favorite = entry.favorite;
  for (const vault::Field& f : record.fields) {
    in.fields.push_back(FieldInput{f.key, f.label, f.kind, f.value});
  }
  in.notes = record.notes;
  in.totp = record.totp;
  return in;
}

}  // namespace wf::app::items
