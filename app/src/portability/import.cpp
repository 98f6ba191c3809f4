#include "portability/import.hpp"

#include <array>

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

std::string_view recognise(const std::vector<std::string>& header) {
  auto has = [&](std::string_view cell) {
    for (const auto& h : header) {
      if (h == cell) return true;
    }
    return false;
  };
  if (has("login_password") && has("login_username")) return "Bitwarden";
  if (has("otpauth") && has("title")) return "1Password";
  if (has("grouping") && has("extra")) return "LastPass";
  if (has("name") && has("url") && has("username") && has("password") && header.size() <= 5) {
    return "Chrome or Edge";
  }
  return "Generic CSV";
}

std::vector<crypto::SecretString> split_tags(std::string_view value) {
  std::vector<crypto::SecretString> tags;
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t end = std::min(value.find_first_of(";,", start), value.size());
    const std::string_view piece = items::trim(value.substr(start, end - start));
    if (!piece.empty()) tags.emplace_back(piece);
    start = end + 1;
  }
  return tags;
}

bool blank_line(const vault::CsvRecord& r) {
  return r.size() == 1 && items::trim(r[0].view()).empty();
}

}  // namespace

std::string normalise_header_cell(std::string_view cell) {
  std::string_view t = items::trim(cell);
  while (t.starts_with(kBom)) t.remove_prefix(kBom.size());
  return vault::lower_case(t);
}

std::expected<ParsedExport, CommandError> parse_export(std::string_view text) {
  std::vector<vault::CsvRecord> records = vault::read_csv(text);
  std::erase_if(records, blank_line);
  if (records.empty()) {
    return std::unexpected(
        CommandError::record("bad_import", "That file was not recognised as a CSV export."));
  }
  std::vector<std::string> header;
  for (const auto& cell : records.front()) header.push_back(normalise_header_cell(cell.view()));

  std::array<std::optional<std::size_t>, kMembers> column;
  for (std::size_t m = 0; m < kMembers; ++m) {
    for (std::size_t c = 0; c < header.size() && !column[m]; ++c) {
      for (std::string_view alias : kAliases[m]) {
        if (!alias.empty() && header[c] == alias) {
          column[m] = c;
          break;
        }
      }
    }
  }

  ParsedExport out;
  out.format = recognise(header);
  for (std::size_t r = 1; r < records.size(); ++r) {
    const vault::CsvRecord& record = records[r];
    auto value = [&](Member m) {
      if (!column[m] || *column[m] >= record.size()) return crypto::SecretString();
      return crypto::SecretString(items::trim(record[*column[m]].view()));
    };
    ImportRow row{value(kName),  value(kUsername), value(kPassword), value(kUrl),
                  value(kNotes), value(kTotp),     value(kFolder),   {}};
    if (row.name.empty() && row.username.empty() && row.password.empty() && row.notes.empty()) {
      ++out.skipped;
      continue;
    }
    if (row.name.empty()) row.name = row.url.empty() ? row.username : row.url;
    row.tags = split_tags(value(kTags).view());
    out.rows.push_back(std::move(row));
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
  if (!items::trim(row.totp.view()).empty()) in.totp = row.totp;
  return in;
}

}  // namespace wf::app::portability
