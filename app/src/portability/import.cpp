#include "portability/import.hpp"

#include <array>

#include "wf/crypto/text.hpp"
#include "wf/vault/csv.hpp"
#include "wf/vault/index.hpp"

namespace wf::app::portability {

namespace {

enum Member { kName, kUsername, kPassword, kUrl, kNotes, kTotp, kFolder, kTags, kMembers };

// Each member's aliases; a member's list ends at the first empty string.
constexpr std::array<std::array<std::string_view, 5>, kMembers> kAliases = {{
    {"name", "title", "account", "item"},
    {"login_username", "username", "user", "email", "login"},
    {"login_password", "password", "pass"},
    {"login_uri", "url", "uri", "website", "site"},
    {"notes", "note", "extra", "comments"},
    {"login_totp", "otpauth", "totp", "otp"},
    {"folder", "grouping", "group", "category"},
    {"tags", "tag"},
}};

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// What the header row tells: the first column of each member, how many columns,
// and which aliases appear at all (format recognition asks for some of them).
// Kept without the cells themselves: a header may have millions of columns.
struct Header {
  std::array<std::optional<std::size_t>, kMembers> column;
  std::array<std::array<bool, 5>, kMembers> seen{};
  std::size_t size = 0;

  void add(std::string_view cell) {
    if (crypto::trim(cell).empty()) {  // most cells of a huge header: skip the case folding
      ++size;
      return;
    }
    const std::string name = normalise_header_cell(cell);
    for (std::size_t m = 0; m < kMembers; ++m) {
      for (std::size_t a = 0; a < kAliases[m].size(); ++a) {
        if (kAliases[m][a].empty() || kAliases[m][a] != name) continue;
        seen[m][a] = true;
        if (!column[m]) column[m] = size;
      }
    }
    ++size;
  }
  bool has(std::string_view alias) const {
    for (std::size_t m = 0; m < kMembers; ++m) {
      for (std::size_t a = 0; a < kAliases[m].size(); ++a) {
        if (seen[m][a] && kAliases[m][a] == alias) return true;
      }
    }
    return false;
  }
};

std::string_view recognise(const Header& header) {
  auto has = [&](std::string_view cell) { return header.has(cell); };
  if (has("login_password") && has("login_username")) return "Bitwarden";
  if (has("otpauth") && has("title")) return "1Password";
  if (has("grouping") && has("extra")) return "LastPass";
  if (has("name") && has("url") && has("username") && has("password") && header.size <= 5) {
    return "Chrome or Edge";
  }
  return "Generic CSV";
}

std::vector<crypto::SecretString> split_tags(std::string_view value) {
  std::vector<crypto::SecretString> tags;
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t end = std::min(value.find_first_of(";,", start), value.size());
    const std::string_view piece = crypto::trim(value.substr(start, end - start));
    if (!piece.empty()) tags.emplace_back(piece);
    start = end + 1;
  }
  return tags;
}

}  // namespace

std::string normalise_header_cell(std::string_view cell) {
  std::string_view t = crypto::trim(cell);
  while (t.starts_with(kBom)) t.remove_prefix(kBom.size());
  return vault::lower_case(t);
}

std::expected<ParsedExport, CommandError> parse_export(std::string_view text) {
  // Cells go by one at a time; only those of a mapped column of a data record
  // are kept, so the memory taken is the rows', whatever the cells around them.
  vault::CsvReader reader(text);
  // A record is blank when it is one cell of white space; blank records are
  // neither the header nor rows.
  std::optional<Header> header;
  Header reading;
  while (!header) {
    auto cell = reader.next();
    if (!cell) break;
    const bool blank = reading.size == 0 && cell->ends_record && crypto::trim(cell->value).empty();
    if (!blank) reading.add(cell->value);
    if (cell->ends_record && !blank) header = std::move(reading);
  }
  if (!header) {
    return std::unexpected(
        CommandError::record("bad_import", "That file was not recognised as a CSV export."));
  }

  ParsedExport out;
  out.format = recognise(*header);
  ImportRow row;
  crypto::SecretString tags;
  const std::array<crypto::SecretString*, kMembers> member = {
      &row.name, &row.username, &row.password, &row.url, &row.notes, &row.totp, &row.folder, &tags};
  std::size_t column = 0;
  bool blank = false;
  while (auto cell = reader.next()) {
    if (column == 0) blank = cell->ends_record && crypto::trim(cell->value).empty();
    for (std::size_t m = 0; m < kMembers; ++m) {
      if (header->column[m] == column) *member[m] = crypto::SecretString(crypto::trim(cell->value));
    }
    ++column;
    if (!cell->ends_record) continue;
    column = 0;
    if (blank) {
    } else if (row.name.empty() && row.username.empty() && row.password.empty() &&
               row.notes.empty()) {
      ++out.skipped;
    } else {
      if (row.name.empty()) row.name = row.url.empty() ? row.username : row.url;
      row.tags = split_tags(tags.view());
      out.rows.push_back(std::move(row));
    }
    row = ImportRow();
    tags = crypto::SecretString();
  }
  return out;
}

json::Value preview_json(const ParsedExport& parsed) {
  std::uint64_t with_passwords = 0;
  for (const auto& r : parsed.rows) with_passwords += r.password.empty() ? 0 : 1;
  json::Array rows;
  for (std::size_t i = 0; i < parsed.rows.size() && i < kPreviewRows; ++i) {
    const ImportRow& r = parsed.rows[i];
    rows.push_back(json::Value::object({{"name", r.name.view()},
                                        {"username", r.username.view()},
                                        {"url", r.url.view()},
                                        {"hasPassword", !r.password.empty()},
                                        {"hasNotes", !r.notes.empty()},
                                        {"hasTotp", !r.totp.empty()},
                                        {"folder", r.folder.view()}}));
  }
  return json::Value::object({{"format", parsed.format},
                              {"total", static_cast<std::uint64_t>(parsed.rows.size())},
                              {"withPasswords", with_passwords},
                              {"skipped", parsed.skipped},
                              {"rows", json::Value(std::move(rows))}});
}

items::ItemInput row_input(const ImportRow& row, const std::optional<vault::Id>& folder) {
  items::ItemInput in;
  in.item_type = row.password.empty() && !row.notes.empty() ? "secure_note" : "login";
  in.name = row.name.str();
  if (folder) in.folder = folder->hex();
  for (const auto& t : row.tags) in.tags.push_back(t.str());
  auto add = [&](std::string_view key, std::string_view label, vault::FieldKind kind,
                 const crypto::SecretString& value) {
    if (!value.empty()) in.fields.push_back({std::string(key), std::string(label), kind, value});
  };
  add("username", "Username", vault::FieldKind::text, row.username);
  add("password", "Password", vault::FieldKind::secret, row.password);
  add("url", "Website", vault::FieldKind::url, row.url);
  in.notes = row.notes;
  if (!crypto::trim(row.totp.view()).empty()) in.totp = row.totp;
  return in;
}

}  // namespace wf::app::portability
