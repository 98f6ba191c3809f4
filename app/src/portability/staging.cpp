/*
 * Turns staged import items into what the rest of an import needs. The size check walks the items
 * and stops at the first oversized text, the preview reduces them to counts and a few rows, and a
 * third step converts one item into editor input. Nothing here keeps state between calls. Folder
 * paths go through one name builder, so that the folder count and the folder shown in a row follow
 * the same rules.
 */
#include "portability/staging.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "wf/crypto/text.hpp"

namespace wf::app {

// Segments that are blank after trimming vanish without leaving a separator: " Work ", "" and
// "Bank" give "Work / Bank". A path of blank segments alone gives an empty string, which the
// preview treats as no folder.
std::string folder_path_name(std::span<const std::string> path) {
  std::string joined;
  for (const std::string& segment : path) {
    const std::string_view t = crypto::trim(segment);
    if (t.empty()) continue;
    if (!joined.empty()) joined += " / ";
    joined += t;
  }
  // Control characters would make the name invalid: spaces instead. The cut
  // keeps the first kMaxFolderNameChars scalar values.
  std::string out;
  std::size_t chars = 0, i = 0;
  // The limit counts decoded characters while i counts bytes, so the cut cannot split a multi-byte
  // character.
  while (i < joined.size() && chars < items::kMaxFolderNameChars) {
    const crypto::utf8::Step st = crypto::utf8::decode_at(joined, i);
    // A byte that does not decode is stepped over alone, so the loop always moves forward.
    const std::size_t len = st.ok ? st.length : 1;
    const char32_t c = st.code_point;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
      out += ' ';
    } else {
      out.append(joined, i, len);
    }
    i += len;
    ++chars;
  }
  // Trimmed a second time because a control character turned into a space, or a cut inside a " / "
  // separator, can leave a space at the end.
  return std::string(crypto::trim(out));
}

namespace portability {

namespace {

// A missing field and an empty one both read as an empty view, so callers need no null test. The
// view points into the item and must not outlive it.
std::string_view field_value(const StagedItem& item, std::string_view key) {
  const StagedField* f = item.field(key);
  return f != nullptr ? f->value.view() : std::string_view();
}

// The field of this key in the first type whose template has it (a login's
// first: "Password", "Username", "Website"), or null.
const items::TemplateField* usual_field(std::string_view key) {
  // Several types may share a key; the order of the type list decides whose label and kind win.
  for (const items::ItemType& t : items::item_types()) {
    const auto it = std::ranges::find(t.fields, key, &items::TemplateField::key);
    if (it != t.fields.end()) return &*it;
  }
  return nullptr;
}

json::Value counted(const std::vector<std::pair<std::string, std::uint64_t>>& counts,
                    std::string_view what) {
  json::Array out;
  for (const auto& [reason, count] : counts) {
    out.push_back(json::Value::object({{std::string(what), reason}, {"count", count}}));
  }
  return json::Value(std::move(out));
}

}  // namespace

std::optional<std::string> item_host(const StagedItem& item) {
  return items::url_host(field_value(item, "url"));
}

// Positions in the message count from 1. The limit is in bytes and inclusive: a text of exactly
// 1,048,576 bytes passes, one byte more refuses the import.
std::expected<void, CommandError> check_value_sizes(const StagedImport& staged) {
  std::size_t position = 0;
  for (const StagedItem& item : staged.items) {
    ++position;
    std::size_t largest = std::max(item.name.view().size(), item.notes.view().size());
    for (const StagedField& f : item.fields) largest = std::max(largest, f.value.view().size());
    if (item.totp) largest = std::max(largest, item.totp->view().size());
    // Old passwords are measured too, so one oversized history entry is enough to refuse the
    // import.
    for (const StagedHistory& h : item.history)
      largest = std::max(largest, h.password.view().size());
    if (largest > kMaxImportValueBytes) {
      return std::unexpected(CommandError::record(
          "bad_import", "Item " + std::to_string(position) +
                            " holds a value larger than 1 MiB. Nothing was imported."));
    }
  }
  return {};
}

// The counts cover every staged item, while the rows stop at kPreviewRows: 40 items give a total
// of 40 and 25 rows. Passwords, notes and one-time-code secrets are reduced to flags before they
// reach the JSON.
json::Value preview_json(const StagedImport& staged) {
  std::uint64_t with_passwords = 0, files = 0, codes = 0, history = 0, duplicates = 0;
  std::map<std::string, bool> folders;  // by lower-cased name, as the vault tells folders apart
  SkipCounts not_carried;
  for (const StagedItem& item : staged.items) {
    with_passwords += field_value(item, "password").empty() ? 0 : 1;
    files += item.attachments.size();
    // A code secret of only blanks counts as none, matching item_input, which drops it.
    codes += item.totp && !crypto::trim(item.totp->view()).empty() ? 1 : 0;
    history += item.history.size();
    duplicates += item.duplicate ? 1 : 0;
    if (std::string name = folder_path_name(item.folder); !name.empty()) {
      // The map serves as a set: "Work" and "work" land on one key and count as one folder.
      folders[vault::lower_case(name)] = true;
    }
    for (const std::string& what : item.not_carried) not_carried.add(what);
  }
  json::Array rows;
  for (std::size_t i = 0; i < staged.items.size() && i < kPreviewRows; ++i) {
    const StagedItem& r = staged.items[i];
    rows.push_back(
        json::Value::object({{"name", items::import_name(r.name.view())},
                             {"username", field_value(r, "username")},
                             {"url", field_value(r, "url")},
                             {"hasPassword", !field_value(r, "password").empty()},
                             {"hasNotes", !r.notes.empty()},
                             {"hasTotp", r.totp && !crypto::trim(r.totp->view()).empty()},
                             {"folder", folder_path_name(r.folder)},
                             {"itemType", r.type},
                             {"favorite", r.favorite},
                             {"files", static_cast<std::uint64_t>(r.attachments.size())},
                             {"duplicate", r.duplicate}}));
  }
  return json::Value::object({{"format", staged.format},
                              {"total", static_cast<std::uint64_t>(staged.items.size())},
                              {"withPasswords", with_passwords},
                              {"skipped", staged.skipped.total()},
                              {"rows", json::Value(std::move(rows))},
                              {"folders", static_cast<std::uint64_t>(folders.size())},
                              {"files", files},
                              {"oneTimeCodes", codes},
                              {"historyEntries", history},
                              {"duplicates", duplicates},
                              {"skippedReasons", counted(staged.skipped.reasons, "reason")},
                              {"notCarried", counted(not_carried.reasons, "what")}});
}

// Fields keep their source order, but each must end up with a distinct role: the first value for a
// known key takes that key, further websites get numbered keys, and everything else becomes a
// custom field.
items::ItemInput item_input(const StagedItem& item, const std::optional<vault::Id>& folder) {
  items::ItemInput in;
  const items::ItemType* type = items::find_item_type(item.type);
  // An unknown type is saved as a login. The pointer is used unchecked from here on, so the type
  // list must contain "login".
  if (type == nullptr) type = items::find_item_type("login");
  in.item_type = std::string(type->name);
  in.name = items::import_name(item.name.view());
  if (folder) in.folder = folder->hex();
  for (const auto& t : item.tags) in.tags.push_back(t.str());
  in.favorite = item.favorite;
  std::size_t urls = 0, custom = 0;
  for (const StagedField& f : item.fields) {
    // Skipped before the counters move, so an empty website between two filled ones leaves no gap
    // in the numbering.
    if (f.value.empty()) continue;
    items::FieldInput field{f.key, f.label, f.kind, f.value};
    const auto tmpl =
        std::ranges::find(type->fields, std::string_view(f.key), &items::TemplateField::key);
    // The increment happens only for website fields. The first one makes urls 1, fails the test
    // and falls through to the template branch as plain "url"; the second becomes "url_2" and the
    // third "url_3".
    if (f.key == "url" && ++urls > 1) {
      field.key = "url_" + std::to_string(urls);
      if (field.label.empty()) field.label = "Website " + std::to_string(urls);
      field.kind = vault::FieldKind::url;
    } else if (!f.key.empty() && std::ranges::none_of(in.fields, [&](const items::FieldInput& g) {
                 return g.key == f.key;
               })) {
      if (tmpl != type->fields.end()) {
        if (field.label.empty()) field.label = std::string(tmpl->label);
        // The template's kind replaces the one from the source, whereas a label from the source is
        // kept.
        field.kind = tmpl->kind;
      } else if (const items::TemplateField* usual = usual_field(f.key)) {
        // A key this type lacks (a note's password, user name or website) keeps
        // the label and kind it has everywhere else; never less than secret.
        if (field.label.empty()) field.label = std::string(usual->label);
        // A field already marked secret stays secret even where the usual kind is a plainer one.
        if (field.kind != vault::FieldKind::secret) field.kind = usual->kind;
      } else if (field.label.empty()) {
        // No template knows this key, so the key itself is the label and the source's kind stands.
        field.label = f.key;
      }
    } else {
      // A custom field, or a second value for a key: a key of its own.
      field.key = "custom_" + std::to_string(++custom);
      // Two passwords followed by a field without a key become "password", "custom_1" and
      // "custom_2". The kind is left as staged.
      if (field.label.empty()) field.label = "Custom " + std::to_string(custom);
    }
    in.fields.push_back(std::move(field));
  }
  in.notes = item.notes;
  if (item.totp && !crypto::trim(item.totp->view()).empty()) in.totp = item.totp;
  return in;
}

}  // namespace portability

}  // namespace wf::app
