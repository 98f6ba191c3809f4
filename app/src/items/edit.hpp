// Saving an item the way the editor does: a new item, or an edit of one with
// its replaced password kept in the history. The item commands and the
// browser's save both go through here, so both keep the same rules.
#pragma once

#include <cstdint>
#include <expected>

#include "items/model.hpp"
#include "wf/app/errors.hpp"
#include "wf/vault/vault.hpp"

namespace wf::app::items {

// Creates the item; answers its id. The session lock is held by the caller.
std::expected<vault::Id, CommandError> create_item(vault::Vault& v, const ItemInput& input,
                                                   bool keep_history, std::int64_t now);

// Replaces the item's contents with the input; `previous` is its index entry
// (copied before anything changes) and `record` the record as read.
std::expected<void, CommandError> update_item(vault::Vault& v, const vault::IndexEntry& previous,
                                              vault::ItemSecret& record, const ItemInput& input,
                                              bool keep_history, std::int64_t now);

// The input the editor would send back for an item left as it is.
ItemInput input_of(const vault::IndexEntry& entry, const vault::ItemSecret& record);

}  // namespace wf::app::items
