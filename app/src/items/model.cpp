/*
 * Defines the item types and the rules that turn input into a record and its index entry. Names
 * arriving as JSON are matched against constant tables, new_record lays out a type's template, and
 * apply_input replaces the contents. derive_entry then reads the finished record, so it has to run
 * after apply_input. The name functions share one control character test but differ in outcome:
 * the checks refuse, while import_name repairs. Nothing here keeps state between calls.
 */
#include "items/model.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "wf/crypto/strength.hpp"
#include "wf/crypto/text.hpp"
#include "wf/vault/web_address.hpp"

namespace wf::app::items {

namespace {

using vault::FieldKind;

// The keys carry meaning beyond the template: "password" drives history and strength, "url" the
// host and "username" the user name in the index. Renaming one would silently switch that off for
// the type.
constexpr std::array kLogin = {
    TemplateField{"username", "Username", FieldKind::text},
    TemplateField{"password", "Password", FieldKind::secret},
    TemplateField{"url", "Website", FieldKind::url},
};
constexpr std::array kCreditCard = {
    TemplateField{"cardholder", "Cardholder Name", FieldKind::text},
    TemplateField{"number", "Card Number", FieldKind::secret},
    TemplateField{"expiry", "Expires", FieldKind::text},
    TemplateField{"cvv", "Security Code", FieldKind::secret},
    TemplateField{"pin", "PIN", FieldKind::secret},
};
constexpr std::array kIdentity = {
    TemplateField{"full_name", "Full Name", FieldKind::text},
    TemplateField{"email", "Email", FieldKind::text},
    TemplateField{"phone", "Phone", FieldKind::text},
    TemplateField{"address", "Address", FieldKind::multiline},
    TemplateField{"id_number", "ID Number", FieldKind::secret},
};
// The API key is stored under "password" so history, strength and reuse apply to it.
constexpr std::array kApiKey = {
    TemplateField{"service", "Service", FieldKind::text},
    TemplateField{"password", "API Key", FieldKind::secret},
    TemplateField{"secret", "API Secret", FieldKind::secret},
    TemplateField{"environment", "Environment", FieldKind::text},
};
// The trailing true marks the private key as secret, because its multiline kind alone would not
// make is_secret_field say so.
constexpr std::array kSshKey = {
    TemplateField{"host", "Host", FieldKind::text},
    TemplateField{"username", "User", FieldKind::text},
    TemplateField{"private_key", "Private Key", FieldKind::multiline, true},
    TemplateField{"public_key", "Public Key", FieldKind::multiline},
    TemplateField{"passphrase", "Key Passphrase", FieldKind::secret},
};
constexpr std::array kWiFi = {
    TemplateField{"ssid", "Network Name", FieldKind::text},
    TemplateField{"password", "Password", FieldKind::secret},
    TemplateField{"security", "Security", FieldKind::text},
};
constexpr std::array kSoftwareLicense = {
    TemplateField{"product", "Product", FieldKind::text},
    TemplateField{"license_key", "License Key", FieldKind::secret},
    TemplateField{"licensed_to", "Licensed To", FieldKind::text},
    TemplateField{"purchased", "Purchase Date", FieldKind::text},
};
constexpr std::array kRecoveryCodes = {
    TemplateField{"codes", "Recovery Codes", FieldKind::multiline},
};
constexpr std::array kTotp = {
    TemplateField{"account", "Account", FieldKind::text},
};
constexpr std::array kCustomSecret = {
    TemplateField{"value", "Secret", FieldKind::secret},
};

// Entries refer to the arrays above, which live as long as the program. The count must match the
// rows: with a row too few, the last entry would have an empty name, and read_item_type would
// accept an empty string as a type.
const std::array<ItemType, 11> kTypes = {{
    {"login", kLogin},
    {"secure_note", {}},
    {"credit_card", kCreditCard},
    {"identity", kIdentity},
    {"api_key", kApiKey},
    {"ssh_key", kSshKey},
    {"wi_fi", kWiFi},
    {"software_license", kSoftwareLicense},
    {"recovery_codes", kRecoveryCodes},
    {"totp", kTotp},
    {"custom_secret", kCustomSecret},
}};

// Each name must also be known to vault::parse_field_kind, because read_field_kind dereferences
// its answer without a check.
constexpr std::array<std::string_view, 4> kKindNames = {"text", "secret", "url", "multiline"};

template <class Names>
std::string unknown_variant(std::string_view got, const Names& names) {
  // For the field kinds, "date" gives: unknown variant `date`, expected one of `text`, `secret`,
  // `url`, `multiline`.
  std::string out = "unknown variant `" + std::string(got) + "`, expected one of ";
  bool first = true;
  for (std::string_view n : names) {
    if (!first) out += ", ";
    first = false;
    out += "`" + std::string(n) + "`";
  }
  return out;
}

// An enum given as a JSON value the way serde reads it: a variant name, or a
// map with the variant as its one key and null as the (unit) content.
template <class Names>
std::expected<std::string_view, std::string> decode_variant(const json::Value& v,
                                                            const Names& names) {
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.as_string();
  } else if (v.is_object()) {
    const json::Object& o = v.as_object();
    // The size test comes first so that front() is never called on an empty map.
    if (o.size() != 1) return std::unexpected("invalid value: map, expected map with a single key");
    name = &o.front().first;
  } else {
    return std::unexpected(json::invalid_type(v, "string or map"));
  }
  auto it = std::find(names.begin(), names.end(), std::string_view(*name));
  if (it == names.end()) return std::unexpected(unknown_variant(*name, names));
  // The content is checked after the name: {"login": null} is read as login, {"login": 1} fails on
  // its content, and an unknown name is reported as such whatever it holds.
  if (v.is_object() && !v.as_object().front().second.is_null()) {
    return std::unexpected(json::invalid_type(v.as_object().front().second, "unit variant"));
  }
  // The answer views the table's text, not the JSON, so it stays usable after the value is gone.
  return *it;
}

// Covers U+0000 to U+001F, which includes tab and line breaks, then U+007F to U+009F.
bool is_control(char32_t c) noexcept {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

std::span<const ItemType> item_types() noexcept {
  return kTypes;
}

// Matches the exact spelling, case included. The pointer leads into the constant table, so callers
// may keep it; null means an unknown type.
const ItemType* find_item_type(std::string_view name) noexcept {
  for (const ItemType& t : kTypes) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

bool is_secret_field(std::string_view item_type, std::string_view key,
                     vault::FieldKind kind) noexcept {
  // The kind sent with the field can make it secret but cannot undo the template's mark: an
  // ssh_key "private_key" sent as text is still secret. For an unknown type only the kind counts.
  if (kind == FieldKind::secret) return true;
  const ItemType* type = find_item_type(item_type);
  if (type == nullptr) return false;
  return std::any_of(type->fields.begin(), type->fields.end(),
                     [&](const TemplateField& f) { return f.secret && f.key == key; });
}

json::Decoded read_item_type(json::Value& v, std::string& out) {
  // Built from the type table, so a type added there is accepted here and listed in the error
  // message without another edit.
  std::array<std::string_view, kTypes.size()> names{};
  for (std::size_t i = 0; i < kTypes.size(); ++i) names[i] = kTypes[i].name;
  auto name = decode_variant(v, names);
  if (!name) return std::unexpected(std::move(name.error()));
  out = std::string(*name);
  return {};
}

json::Decoded read_field_kind(json::Value& v, vault::FieldKind& out) {
  auto name = decode_variant(v, kKindNames);
  if (!name) return std::unexpected(std::move(name.error()));
  out = *vault::parse_field_kind(*name);
  return {};
}

// Gives the fields empty values in template order. In create_item, apply_input then clears them,
// so the saved item holds the fields the input lists, not the template's.
vault::ItemSecret new_record(const vault::Id& id, const ItemType& type) {
  vault::ItemSecret s;
  s.id = id;
  for (const TemplateField& f : type.fields) {
    s.fields.push_back(vault::Field{std::string(f.key), std::string(f.label), f.kind, {}});
  }
  return s;
}

void apply_input(vault::ItemSecret& record, const ItemInput& input, bool keep_history,
                 std::int64_t now) {
  std::optional<crypto::SecretString> remembered;  // wiped when it goes out of scope
  // Copied before the fields are cleared, because clearing destroys the value that this pointer
  // leads to.
  if (const vault::Field* old = record.field("password")) remembered = old->value;

  record.fields.clear();  // field values wipe themselves
  record.fields.reserve(input.fields.size());
  for (const FieldInput& f : input.fields) {
    record.fields.push_back(vault::Field{f.key, f.label, f.kind, f.value});
  }

  record.notes = input.notes;  // assignment wipes the old notes first

  // Blank input removes the code: the old one is dropped first, and a new one is set only if
  // something is left after trimming.
  record.totp.reset();
  if (input.totp) {
    std::string_view t = crypto::trim(input.totp->view());
    if (!t.empty()) record.totp = crypto::SecretString(t);
  }

  // Emptying the password is treated like removing the field: nothing is kept.
  if (keep_history && remembered && !remembered->empty()) {
    // Looked up again because the fields were rebuilt. Changing "a" to "b" appends "a" stamped
    // with now; saving "a" over "a" appends nothing, so repeated saves do not fill the history.
    const vault::Field* now_pw = record.field("password");
    if (now_pw != nullptr && !now_pw->value.empty() && now_pw->value.view() != remembered->view()) {
      record.history.push_back(vault::PasswordHistoryEntry{std::move(*remembered), now});
    }
  }
}

// Name, folder, tags, type and favorite come from the input; the code, attachments, host, user
// name and strength come from the record. The one failure is a folder id that does not parse. A
// null `previous` means a new item.
std::expected<vault::IndexEntry, vault::VaultError> derive_entry(
    const vault::Id& id, const ItemInput& input, const vault::ItemSecret& record,
    const vault::IndexEntry* previous, std::int64_t created_at, std::int64_t now) {
  vault::IndexEntry e;
  e.id = id;
  e.name = std::string(crypto::trim(input.name));
  if (input.folder) {
    auto folder = vault::parse_id(*input.folder);
    if (!folder) return std::unexpected(folder.error());
    e.folder = *folder;
  }
  for (const std::string& tag : input.tags) {
    // Tags are trimmed and blank ones dropped; repeats and their order are kept.
    std::string_view t = crypto::trim(tag);
    if (!t.empty()) e.tags.emplace_back(t);
  }
  e.item_type = input.item_type;
  e.favorite = input.favorite;
  e.created_at = created_at;
  e.updated_at = now;
  // Editing does not count as use, so the time of last use is carried over.
  if (previous != nullptr) e.last_used_at = previous->last_used_at;
  e.has_totp = record.totp.has_value();
  // Capped before the cast, so a count beyond 32 bits could not wrap round to a small number.
  e.attachment_count = static_cast<std::uint32_t>(
      std::min<std::size_t>(record.attachments.size(), std::numeric_limits<std::uint32_t>::max()));
  if (const vault::Field* url = record.field("url")) e.url_host = url_host(url->value.view());
  e.user_name = user_name(e.item_type, record);

  // Without a password, or with an empty one, the strength and the password date are left unset.
  const vault::Field* pw = record.field("password");
  if (pw != nullptr && !pw->value.empty()) {
    const std::uint16_t bits = stored_strength_bits(pw->value.view());
    e.strength_bits = bits;
    // A changed strength estimate is how a changed password is recognised.
    if (previous == nullptr || !previous->strength_bits || *previous->strength_bits != bits) {
      // For example, going from 60 to 72 bits dates the password now, as does a new item or a
      // previous entry without a strength.
      e.password_updated_at = now;
    } else {
      // Equal bits keep the earlier date; now fills in only where the previous entry has none.
      e.password_updated_at = previous->password_updated_at.value_or(now);
    }
  }
  e.name_lower = vault::lower_case(e.name);
  return e;
}

// Logins and SSH keys answer their "username", identities their "email", and other types nothing.
// A blank value counts as missing, so the index never holds an empty user name.
std::optional<std::string> user_name(std::string_view item_type, const vault::ItemSecret& record) {
  const char* key = nullptr;
  if (item_type == "login" || item_type == "ssh_key") key = "username";
  if (item_type == "identity") key = "email";
  if (key == nullptr) return std::nullopt;
  const vault::Field* f = record.field(key);
  if (f == nullptr) return std::nullopt;
  std::string_view s = crypto::trim(f->value.view());
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

std::optional<std::string> url_host(std::string_view value) {
  // An address that does not parse, or has no host, gives no host at all and does not fail the
  // save.
  auto address = vault::parse_saved_address(value);
  if (!address || address->host.empty()) return std::nullopt;
  return vault::host_for_display(address->host);
}

std::uint16_t stored_strength_bits(std::string_view password) {
  // The cap must come before the narrowing: 65536 cast directly would become 0 and be rated weak.
  return static_cast<std::uint16_t>(
      std::min<std::uint32_t>(crypto::estimate_strength_bits(password), 65535));
}

// Each bound belongs to the higher level: 49 is weak, 50 and 64 are fair, 65 and 74 are good, 75
// is strong. An item without a strength has no level, which is different from weak.
std::optional<std::string_view> strength_level(std::optional<std::uint16_t> bits) noexcept {
  if (!bits) return std::nullopt;
  if (*bits < 50) return "weak";
  if (*bits < 65) return "fair";
  if (*bits < 75) return "good";
  return "strong";
}

// Names are compared in lower case, so "Work" finds "work". `except` leaves one folder out, so
// that a folder need not clash with its own name. The pointer leads into the index and holds only
// until its folder list changes.
const vault::Folder* find_folder_named(const vault::VaultIndex& index, std::string_view name,
                                       const std::optional<vault::Id>& except) {
  const std::string wanted = vault::lower_case(name);
  for (const vault::Folder& f : index.folders) {
    if (except && f.id == *except) continue;
    if (vault::lower_case(f.name) == wanted) return &f;
  }
  return nullptr;
}

std::expected<void, CommandError> check_item_name(std::string_view name) {
  bool control = false;
  // The name is tested as given, not trimmed, so a line break at its very end is refused although
  // derive_entry would have trimmed it.
  crypto::utf8::for_each_per_byte(name, [&](char32_t c) { control = control || is_control(c); });
  if (control) {
    return std::unexpected(CommandError::record(
        "invalid_name", "An item name cannot contain line breaks or control characters."));
  }
  return {};
}

// Changes a name where check_item_name would refuse it: an inner tab becomes a space and U+0001
// becomes U+FFFD, so "a", tab, "b", U+0001 comes out as "a b" followed by that mark. A blank name
// comes out empty.
std::string import_name(std::string_view name) {
  const std::string_view t = crypto::trim(name);
  std::string out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    const crypto::utf8::Step st = crypto::utf8::decode_at(t, i);
    // Where decoding fails the step is one byte, so the loop still moves forward and ends.
    const std::size_t len = st.ok ? st.length : 1;
    const char32_t c = st.code_point;
    if (is_control(c)) {
      // A line break or tab reads as the space it stood for; anything else is
      // marked, so that the user sees the name was changed.
      out += crypto::is_space(c) ? " " : "\uFFFD";
    } else {
      out.append(t, i, len);
    }
    i += len;
  }
  return std::string(crypto::trim(out));
}

std::expected<std::string, CommandError> validate_folder_name(std::string_view name) {
  // Trimmed before the checks, so white space around the name neither fails them nor counts
  // towards the length, and the answer is the trimmed name the caller should store.
  const std::string_view t = crypto::trim(name);
  if (t.empty())
    return std::unexpected(CommandError::record("invalid_name", "A folder needs a name."));
  std::size_t chars = 0;
  bool control = false;
  crypto::utf8::for_each_per_byte(t, [&](char32_t c) {
    control = control || is_control(c);
    ++chars;
  });
  if (control) {
    return std::unexpected(CommandError::record(
        "invalid_name", "A folder name cannot contain line breaks or control characters."));
  }
  // Counts decoded characters, not bytes, so accented letters do not use up the limit faster. A
  // name of exactly the maximum length passes.
  if (chars > kMaxFolderNameChars) {
    return std::unexpected(CommandError::record(
        "invalid_name",
        "A folder name can be at most " + std::to_string(kMaxFolderNameChars) + " characters."));
  }
  return std::string(t);
}

}  // namespace wf::app::items
