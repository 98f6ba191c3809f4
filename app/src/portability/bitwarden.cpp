/*
 * Turns the text of a Bitwarden JSON export into staged items. parse_bitwarden_json parses the
 * text into one tree, refuses encrypted exports, and reads the folder list into a map from id to
 * name before it takes the items in order. Each item is decoded through the fields_of tables,
 * handed by its type number to one of the map_ functions, then given its notes, custom fields,
 * password history, folder and times. Trashed items and unknown types are counted as skipped,
 * while an item that cannot be decoded ends the whole import with an error.
 */
#include "portability/bitwarden.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "portability/import.hpp"
#include "wf/crypto/text.hpp"
#include "wf/json.hpp"
#include "wf/json/members.hpp"

namespace wf::app::portability {

namespace {

using Text = std::optional<crypto::SecretString>;  // Bitwarden writes null for an empty value

struct BwFolder {
  std::optional<std::string> id, name;
};
// The quoted strings here and in the tables below are the export's own key names, so they stay as
// they are even when a member is renamed.
constexpr auto fields_of(json::Tag<BwFolder>) {
  return json::record<BwFolder>("folder", json::Order::declared,
                                json::field<&BwFolder::id>("id", json::optional),
                                json::field<&BwFolder::name>("name", json::optional));
}

struct BwUri {
  Text uri;
};
constexpr auto fields_of(json::Tag<BwUri>) {
  return json::record<BwUri>("uri", json::Order::declared,
                             json::field<&BwUri::uri>("uri", json::optional));
}

struct BwLogin {
  std::optional<std::vector<BwUri>> uris;
  Text username, password, totp;
};
constexpr auto fields_of(json::Tag<BwLogin>) {
  return json::record<BwLogin>("login", json::Order::declared,
                               json::field<&BwLogin::uris>("uris", json::optional),
                               json::field<&BwLogin::username>("username", json::optional),
                               json::field<&BwLogin::password>("password", json::optional),
                               json::field<&BwLogin::totp>("totp", json::optional));
}

struct BwCard {
  // Month and year are kept as text, since map_card only joins them and never calculates with
  // them.
  Text cardholder_name, brand, number, exp_month, exp_year, code;
};
constexpr auto fields_of(json::Tag<BwCard>) {
  return json::record<BwCard>(
      "card", json::Order::declared,
      json::field<&BwCard::cardholder_name>("cardholderName", json::optional),
      json::field<&BwCard::brand>("brand", json::optional),
      json::field<&BwCard::number>("number", json::optional),
      json::field<&BwCard::exp_month>("expMonth", json::optional),
      json::field<&BwCard::exp_year>("expYear", json::optional),
      json::field<&BwCard::code>("code", json::optional));
}

struct BwIdentity {
  Text title, first_name, middle_name, last_name, address1, address2, address3, city, state,
      postal_code, country, company, email, phone, ssn, username, passport_number, license_number;
};
constexpr auto fields_of(json::Tag<BwIdentity>) {
  using I = BwIdentity;
  return json::record<I>(
      "identity", json::Order::declared, json::field<&I::title>("title", json::optional),
      json::field<&I::first_name>("firstName", json::optional),
      json::field<&I::middle_name>("middleName", json::optional),
      json::field<&I::last_name>("lastName", json::optional),
      json::field<&I::address1>("address1", json::optional),
      json::field<&I::address2>("address2", json::optional),
      json::field<&I::address3>("address3", json::optional),
      json::field<&I::city>("city", json::optional),
      json::field<&I::state>("state", json::optional),
      json::field<&I::postal_code>("postalCode", json::optional),
      json::field<&I::country>("country", json::optional),
      json::field<&I::company>("company", json::optional),
      json::field<&I::email>("email", json::optional),
      json::field<&I::phone>("phone", json::optional), json::field<&I::ssn>("ssn", json::optional),
      json::field<&I::username>("username", json::optional),
      json::field<&I::passport_number>("passportNumber", json::optional),
      json::field<&I::license_number>("licenseNumber", json::optional));
}

struct BwSshKey {
  Text private_key, public_key, fingerprint;
};
constexpr auto fields_of(json::Tag<BwSshKey>) {
  return json::record<BwSshKey>(
      "sshKey", json::Order::declared,
      json::field<&BwSshKey::private_key>("privateKey", json::optional),
      json::field<&BwSshKey::public_key>("publicKey", json::optional),
      json::field<&BwSshKey::fingerprint>("keyFingerprint", json::optional));
}

struct BwField {
  Text name, value;
  // Starts at 0, which map_fields treats as plain text.
  std::uint32_t type = 0;  // 0 text, 1 hidden, 2 boolean, 3 linked
};
constexpr auto fields_of(json::Tag<BwField>) {
  return json::record<BwField>("field", json::Order::declared,
                               json::field<&BwField::name>("name", json::optional),
                               json::field<&BwField::value>("value", json::optional),
                               json::field<&BwField::type>("type", json::optional));
}

struct BwHistory {
  // Kept as written in the export; it is parsed only when the history entry is staged.
  std::optional<std::string> last_used_date;
  Text password;
};
constexpr auto fields_of(json::Tag<BwHistory>) {
  return json::record<BwHistory>(
      "passwordHistory", json::Order::declared,
      json::field<&BwHistory::last_used_date>("lastUsedDate", json::optional),
      json::field<&BwHistory::password>("password", json::optional));
}

// The type number alone decides which of the detail objects at the end is used; one that does not
// belong to the type is ignored.
struct BwItem {
  std::uint32_t type = 0;  // 1 login, 2 secure note, 3 card, 4 identity, 5 SSH key
  Text name, notes;
  std::optional<std::string> folder_id, creation_date, revision_date, deleted_date;
  bool favorite = false;
  std::optional<std::vector<BwField>> fields;
  std::optional<std::vector<BwHistory>> password_history;
  std::optional<BwLogin> login;
  std::optional<BwCard> card;
  std::optional<BwIdentity> identity;
  std::optional<BwSshKey> ssh_key;
};
constexpr auto fields_of(json::Tag<BwItem>) {
  // The type is the one key not marked optional, because nothing else says how the item is to be
  // mapped.
  return json::record<BwItem>(
      "item", json::Order::declared, json::field<&BwItem::type>("type"),
      json::field<&BwItem::name>("name", json::optional),
      json::field<&BwItem::notes>("notes", json::optional),
      json::field<&BwItem::folder_id>("folderId", json::optional),
      json::field<&BwItem::creation_date>("creationDate", json::optional),
      json::field<&BwItem::revision_date>("revisionDate", json::optional),
      json::field<&BwItem::deleted_date>("deletedDate", json::optional),
      json::field<&BwItem::favorite>("favorite", json::optional),
      json::field<&BwItem::fields>("fields", json::optional),
      json::field<&BwItem::password_history>("passwordHistory", json::optional),
      json::field<&BwItem::login>("login", json::optional),
      json::field<&BwItem::card>("card", json::optional),
      json::field<&BwItem::identity>("identity", json::optional),
      json::field<&BwItem::ssh_key>("sshKey", json::optional));
}

CommandError bad(std::string message) {
  return CommandError::record("bad_import", std::move(message));
}

// A value as the export holds it, byte for byte: a password or a hidden
// field may begin or end with a space.
std::string_view text(const Text& t) {
  // The view points into `t` and lasts no longer than it does. An absent value and an empty one
  // look the same to callers.
  return t ? t->view() : std::string_view();
}

// A name or a part of a value this reader puts together: trimmed.
std::string_view trimmed(const Text& t) {
  return crypto::trim(text(t));
}

// Copies the value into a new field of the item, and leaves no field behind when there is no
// value. The test is on the untrimmed text, so a password of one space is kept. Fields without a
// key of their own pass "" as key and are told apart by their label.
void add(StagedItem& item, std::string_view key, const Text& value, std::string label = {},
         vault::FieldKind kind = vault::FieldKind::text) {
  if (text(value).empty()) return;
  item.fields.push_back(
      {std::string(key), std::move(label), kind, crypto::SecretString(text(value))});
}

// Joins the present parts with `sep` into a wiping string.
crypto::SecretString joined(std::initializer_list<const Text*> parts, std::string_view sep) {
  crypto::SecretString out;
  crypto::WipingText buf;
  bool first = true;
  for (const Text* p : parts) {
    // Blank parts are passed over before the separator is written, so none is left dangling: with
    // no month and the year "2030" the expiry is "2030", not "/2030". With no parts at all the
    // result is empty, and add() then drops it.
    if (trimmed(*p).empty()) continue;
    if (!first) buf += sep;
    buf += trimmed(*p);
    first = false;
  }
  return crypto::SecretString(buf.view());
}

void map_login(StagedItem& item, BwLogin& login) {
  item.type = "login";
  add(item, "username", login.username);
  add(item, "password", login.password);
  if (login.uris) {
    // An address is no secret and has no spaces of its own: trimmed, as the CSV reader does.
    for (const BwUri& u : *login.uris) {
      // Each address becomes a field of its own under the same key, in the export's order;
      // repeated addresses are kept.
      if (!trimmed(u.uri).empty()) {
        item.fields.push_back(
            {"url", {}, vault::FieldKind::url, crypto::SecretString(trimmed(u.uri))});
      }
    }
  }
  // Trimming only decides whether there is a code at all; what is stored is the untrimmed text. It
  // goes into the item's own totp member, not among the fields.
  if (!trimmed(login.totp).empty()) item.totp = crypto::SecretString(text(login.totp));
}

void map_card(StagedItem& item, const BwCard& card) {
  item.type = "credit_card";
  add(item, "cardholder", card.cardholder_name);
  add(item, "number", card.number);
  // Wrapped in Text so that add() can take it like a value read from the export. Month "4" and
  // year "2030" give "4/2030"; the month is not padded.
  const Text expiry = joined({&card.exp_month, &card.exp_year}, "/");
  add(item, "expiry", expiry);
  add(item, "cvv", card.code);
  add(item, "", card.brand, "Brand");
}

void map_identity(StagedItem& item, const BwIdentity& id) {
  item.type = "identity";
  const Text full = joined({&id.title, &id.first_name, &id.middle_name, &id.last_name}, " ");
  add(item, "full_name", full);
  add(item, "email", id.email);
  add(item, "phone", id.phone);
  // Postal code and city share one line of the address: "1010" and "Wien" give "1010 Wien". With
  // neither present this is a set but empty Text, which joined() still skips because it tests the
  // content and not whether the optional is set.
  const Text city_line = joined({&id.postal_code, &id.city}, " ");
  const Text address =
      joined({&id.address1, &id.address2, &id.address3, &city_line, &id.state, &id.country}, "\n");
  add(item, "address", address);
  // The identity numbers are marked secret; the other fields here keep the default text kind.
  add(item, "id_number", id.ssn, "Social Security Number", vault::FieldKind::secret);
  add(item, "", id.company, "Company");
  add(item, "", id.username, "Username");
  add(item, "", id.passport_number, "Passport Number", vault::FieldKind::secret);
  add(item, "", id.license_number, "License Number", vault::FieldKind::secret);
}

void map_ssh_key(StagedItem& item, const BwSshKey& key) {
  item.type = "ssh_key";
  add(item, "private_key", key.private_key);
  add(item, "public_key", key.public_key);
  add(item, "", key.fingerprint, "Fingerprint");
}

// Appends to what the type's own mapper has already put in the item. A custom field with an empty
// value leaves no trace, even if it has a name.
void map_fields(StagedItem& item, const std::vector<BwField>& fields) {
  for (const BwField& f : fields) {
    switch (f.type) {
      case 3:  // points at another field of the item: nothing of its own to keep
        // One entry for each linked field, without its name.
        item.not_carried.emplace_back("Linked field");
        break;
      case 1:
        add(item, "", f.value, std::string(trimmed(f.name)), vault::FieldKind::secret);
        break;
      // Type numbers not listed above also end here, so their value is kept as text.
      default:  // text, and booleans as "true" / "false"
        add(item, "", f.value, std::string(trimmed(f.name)));
        break;
    }
  }
}

}  // namespace

std::expected<StagedImport, CommandError> parse_bitwarden_json(std::string_view source) {
  auto parsed = json::parse(source);
  if (!parsed || !parsed->is_object()) {
    return std::unexpected(bad("That file was not recognised as a Bitwarden JSON export."));
  }
  json::Value& root = *parsed;
  // Looked at before the items, so that an encrypted export gets the advice on how to export again
  // and not the general message. Only a true boolean counts; a missing key or another kind of
  // value passes.
  if (const json::Value* enc = root.find("encrypted");
      enc != nullptr && enc->is_bool() && enc->as_bool()) {
    return std::unexpected(CommandError::record(
        "encrypted_export",
        "That Bitwarden export is encrypted. Export the vault again as unencrypted JSON "
        "(or as CSV) and import that file."));
  }
  // The cast is well defined because `root` is not const itself. Write access is needed since the
  // loop below overwrites each item in the tree.
  json::Value* items = const_cast<json::Value*>(root.find("items"));
  if (items == nullptr || !items->is_array()) {
    return std::unexpected(bad("That file was not recognised as a Bitwarden JSON export."));
  }

  std::map<std::string, std::string> folders;
  // The folder list may be missing: the map then stays empty and the items are staged without a
  // folder.
  if (json::Value* list = const_cast<json::Value*>(root.find("folders")); list != nullptr) {
    auto decoded = json::decode<std::vector<BwFolder>>(*list);
    if (!decoded)
      return std::unexpected(bad("The export's folders could not be read: " + decoded.error()));
    for (BwFolder& f : *decoded) {
      // Entries lacking an id or a name are passed over. If an id comes twice, emplace keeps the
      // first name.
      if (f.id && f.name) folders.emplace(std::move(*f.id), std::move(*f.name));
    }
  }

  StagedImport out;
  out.format = "Bitwarden JSON";
  // Raised before each decode and for skipped items too, so an error names the item's place in the
  // export, counted from 1.
  std::size_t position = 0;
  for (json::Value& value : items->as_array()) {
    ++position;
    // Has to come before the tree's value is overwritten; from there on the item is read from
    // `decoded` alone.
    auto decoded = json::decode<BwItem>(value);
    value = json::Value();  // wiped now, not when the whole document goes
    if (!decoded) {
      return std::unexpected(bad("Item " + std::to_string(position) +
                                 " of the export could not be read: " + decoded.error()));
    }
    BwItem& bw = *decoded;
    // The date's presence is enough; its text is not read. As this comes before the switch, a
    // trashed item of an unknown type counts as trash.
    if (bw.deleted_date) {
      out.skipped.add("In the trash");
      continue;
    }
    StagedItem item;
    // The type is set here as well as in the mappers because the detail object can be absent: a
    // type 3 item without "card" still becomes a credit_card, just without card fields.
    switch (bw.type) {
      case 1:
        item.type = "login";
        if (bw.login) map_login(item, *bw.login);
        break;
      case 2:
        item.type = "secure_note";
        break;
      case 3:
        if (bw.card) map_card(item, *bw.card);
        item.type = "credit_card";
        break;
      case 4:
        if (bw.identity) map_identity(item, *bw.identity);
        item.type = "identity";
        break;
      case 5:
        if (bw.ssh_key) map_ssh_key(item, *bw.ssh_key);
        item.type = "ssh_key";
        break;
      default:
        out.skipped.add("Of a kind this version does not know");
        // Goes on with the outer loop, so the half-built item is never staged.
        continue;
    }
    // A name that is missing or only spaces is empty after trimming and becomes "Untitled".
    item.name = crypto::SecretString(trimmed(bw.name));
    if (item.name.empty()) item.name = crypto::SecretString("Untitled");
    if (bw.notes) item.notes = std::move(*bw.notes);
    item.favorite = bw.favorite;
    if (bw.fields) map_fields(item, *bw.fields);
    if (bw.password_history) {
      for (BwHistory& h : *bw.password_history) {
        if (text(h.password).empty()) continue;
        // A date that parse_time cannot read becomes 0; the old password is kept all the same.
        item.history.push_back({crypto::SecretString(text(h.password)),
                                parse_time(h.last_used_date.value_or("")).value_or(0)});
      }
    }
    if (bw.folder_id) {
      // An id that is not in the map is no error: the item simply stays outside any folder. The
      // name is read and not moved out, as other items may share the folder.
      if (auto it = folders.find(*bw.folder_id); it != folders.end()) {
        item.folder = split_folder_path(it->second);
      }
    }
    // Unlike in the history, an unreadable date leaves the time unset and not 0. commit_staged
    // then uses the current time for the update, and the update time for the creation.
    if (bw.creation_date) item.created_at = parse_time(*bw.creation_date);
    if (bw.revision_date) item.updated_at = parse_time(*bw.revision_date);
    out.items.push_back(std::move(item));
  }
  // An export whose items were all skipped, or that has none, still succeeds with an empty list.
  return out;
}

}  // namespace wf::app::portability
