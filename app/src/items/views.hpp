// What the item commands answer: listings, the item view with secret values
// withheld, the editor's full view and templates, as JSON for the front end.
#pragma once

#include "items/model.hpp"
#include "wf/json.hpp"
#include "wf/vault/index.hpp"
#include "wf/vault/record.hpp"

namespace wf::app::items {

json::Value summary_json(const vault::IndexEntry& e);
// Secret field values (by kind or by template key) are null; notes, history
// values and totp text are left out.
json::Value item_view_json(const vault::IndexEntry& e, const vault::ItemSecret& r);
// Everything the editor needs to rebuild an ItemInput, secret values included.
json::Value editable_view_json(const vault::IndexEntry& e, const vault::ItemSecret& r);
json::Value template_json(const ItemType& type);

}  // namespace wf::app::items
