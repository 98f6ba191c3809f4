/*
 * Builds the JSON the front end gets for items. A list row comes from the index entry alone, so a
 * listing reads no record. The two single-item views join the entry with its record: one nulls
 * secret field values, the other carries them in clear. Row and views share the members placed by
 * `head` and append their own.
 */
#include "items/views.hpp"

namespace wf::app::items {

namespace {

// An item without a folder still gets the member, as null, so a view's keys do not depend on what
// the item holds.
json::Value optional_id(const std::optional<vault::Id>& id) {
  return id ? json::Value(id->hex()) : json::Value(nullptr);
}

json::Value tags_json(const std::vector<std::string>& tags) {
  json::Array out;
  out.reserve(tags.size());
  for (const std::string& t : tags) out.emplace_back(t);
  return out;
}

template <class T>
json::Value optional_json(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

// The level is worked out from the bits on each call, so the word and the number shown for an item
// agree; without bits both are null.
json::Value level_json(std::optional<std::uint16_t> bits) {
  auto level = strength_level(bits);
  return level ? json::Value(*level) : json::Value(nullptr);
}

// id, itemType, name, folder, tags, favorite: the head every view shares, with
// room for `more` members. Members are placed, not listed: an initializer list
// would copy each value, which the listing pays ten thousand times.
json::Object head(const vault::IndexEntry& e, std::size_t more) {
  json::Object o;
  // Six is the number of members placed below, and `more` should match what the caller appends:
  // `summary_json` passes 9 and adds nine.
  o.reserve(6 + more);
  o.emplace_back("id", e.id.hex());
  o.emplace_back("itemType", e.item_type);
  o.emplace_back("name", e.name);
  o.emplace_back("folder", optional_id(e.folder));
  o.emplace_back("tags", tags_json(e.tags));
  o.emplace_back("favorite", e.favorite);
  return o;
}

}  // namespace

json::Value summary_json(const vault::IndexEntry& e) {
  json::Object o = head(e, 9);
  o.emplace_back("createdAt", e.created_at);
  o.emplace_back("updatedAt", e.updated_at);
  o.emplace_back("lastUsedAt", optional_json(e.last_used_at));
  o.emplace_back("urlHost", optional_json(e.url_host));
  o.emplace_back("userName", optional_json(e.user_name));
  o.emplace_back("hasTotp", e.has_totp);
  o.emplace_back("attachmentCount", e.attachment_count);
  o.emplace_back("strengthBits", optional_json(e.strength_bits));
  o.emplace_back("strengthLevel", level_json(e.strength_bits));
  return o;
}

json::Value item_view_json(const vault::IndexEntry& e, const vault::ItemSecret& r) {
  json::Object o = head(e, 9);
  o.emplace_back("createdAt", e.created_at);
  o.emplace_back("updatedAt", e.updated_at);
  json::Array fields;
  fields.reserve(r.fields.size());
  for (const vault::Field& f : r.fields) {
    // Judged by the entry's item type as well as the field's kind, so a key the template marks
    // secret is withheld even when stored as plain text. `hasValue` still tells a withheld value
    // from an empty one.
    const bool secret = is_secret_field(e.item_type, f);
    fields.push_back(json::Value::object({
        {"key", f.key},
        {"label", f.label},
        {"kind", vault::to_string(f.kind)},
        {"value", secret ? json::Value(nullptr) : json::Value(f.value.view())},
        {"hasValue", !f.value.empty()},
    }));
  }
  o.emplace_back("fields", std::move(fields));
  o.emplace_back("hasNotes", !r.notes.empty());
  o.emplace_back("hasTotp", r.totp.has_value());
  json::Array history;
  history.reserve(r.history.size());
  // Only the time of each replacement goes out; the old password stays in the record.
  for (const vault::PasswordHistoryEntry& h : r.history) history.emplace_back(h.replaced_at);
  o.emplace_back("history", std::move(history));
  o.emplace_back("attachmentCount", r.attachments.size());
  o.emplace_back("strengthLevel", level_json(e.strength_bits));
  o.emplace_back("strengthBits", optional_json(e.strength_bits));
  return o;
}

json::Value editable_view_json(const vault::IndexEntry& e, const vault::ItemSecret& r) {
  json::Object o = head(e, 3);
  json::Array fields;
  fields.reserve(r.fields.size());
  for (const vault::Field& f : r.fields) {
    // No secret test here: the editor sends these values back on save, so a withheld one would be
    // lost.
    fields.push_back(json::Value::object({{"key", f.key},
                                          {"label", f.label},
                                          {"kind", vault::to_string(f.kind)},
                                          {"value", f.value.view()}}));
  }
  o.emplace_back("fields", std::move(fields));
  o.emplace_back("notes", r.notes.view());
  o.emplace_back("totp", r.totp ? json::Value(r.totp->view()) : json::Value(nullptr));
  return o;
}

json::Value template_json(const ItemType& type) {
  json::Array out;
  out.reserve(type.fields.size());
  for (const TemplateField& f : type.fields) {
    out.push_back(json::Value::object(
        {{"key", f.key}, {"label", f.label}, {"kind", vault::to_string(f.kind)}, {"value", ""}}));
  }
  return out;
}

}  // namespace wf::app::items
