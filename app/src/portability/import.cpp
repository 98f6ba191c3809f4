#include "portability/import.hpp"

#include <array>
#include <charconv>
#include <chrono>

#include "wf/crypto/text.hpp"
#include "wf/vault/csv.hpp"
#include "wf/vault/index.hpp"

namespace wf::app::portability {

namespace {

enum Member {
  kName,
  kUsername,
  kPassword,
  kUrl,
  kNotes,
  kTotp,
  kFolder,
  kTags,
  kFavorite,
  kType,
  kFields,
  kIcon,
  kModified,
  kCreated,
  kMembers
};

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
    {"favorite", "favourite", "fav"},
    {"type"},
    {"fields"},
    {"icon"},
    {"last modified", "modifytime", "timepasswordchanged"},
    {"created", "createtime", "timecreated"},
}};

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kNothingToKeep = "No name, user name, password or notes";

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
  if (has("group") && has("title") && has("username") && has("password") && has("url") &&
      has("notes")) {
    return "KeePassXC";
  }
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

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "scheme://..." or "www.": where a new address starts.
bool starts_address(std::string_view t) {
  if (t.starts_with("www.")) return true;
  const std::size_t sep = t.find("://");
  if (sep == std::string_view::npos || sep == 0 || !is_alpha(t[0])) return false;
  for (char c : t.substr(0, sep)) {
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> split_folder_path(std::string_view cell, bool below_root) {
  std::vector<std::string> path;
  std::size_t start = 0;
  while (start <= cell.size()) {
    const std::size_t end = std::min(cell.find('/', start), cell.size());
    const std::string_view piece = crypto::trim(cell.substr(start, end - start));
    if (!piece.empty()) path.emplace_back(piece);
    start = end + 1;
  }
  if (below_root && !path.empty()) path.erase(path.begin());
  return path;
}

namespace {

bool truthy(std::string_view value) {
  const std::string v = vault::lower_case(crypto::trim(value));
  return v == "1" || v == "true" || v == "yes" || v == "y" || v == "x";
}

// Bitwarden's "fields" cell: "name: value" lines, each a custom field.
void add_custom_fields(StagedItem& item, std::string_view cell) {
  std::size_t start = 0;
  while (start < cell.size()) {
    const std::size_t end = std::min(cell.find('\n', start), cell.size());
    std::string_view line = cell.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    if (crypto::trim(line).empty()) continue;
    const std::size_t colon = line.find(": ");
    StagedField f;
    // The name is trimmed like a header; the value is kept as it is.
    if (colon == std::string_view::npos) {
      f.value = crypto::SecretString(line);
    } else {
      f.label = std::string(crypto::trim(line.substr(0, colon)));
      f.value = crypto::SecretString(line.substr(colon + 2));
    }
    item.fields.push_back(std::move(f));
  }
}

// KeePassXC keeps deleted entries in a group of this name below the root
// group; its CSV export lists them with the rest.
bool in_recycle_bin(std::string_view group) {
  const std::vector<std::string> path = split_folder_path(group, true);
  return !path.empty() && vault::lower_case(path.front()) == "recycle bin";
}

bool blank_cell(const crypto::SecretString& cell) {
  return crypto::trim(cell.view()).empty();
}

std::optional<std::int64_t> number(std::string_view t) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string normalise_header_cell(std::string_view cell) {
  std::string_view t = crypto::trim(cell);
  while (t.starts_with(kBom)) t.remove_prefix(kBom.size());
  return vault::lower_case(t);
}

std::vector<std::string_view> split_urls(std::string_view cell) {
  std::vector<std::string_view> urls;
  std::size_t begin = 0, pos = 0;
  while (true) {
    pos = cell.find_first_of(",\n", pos);
    if (pos == std::string_view::npos) break;
    const std::string_view rest = crypto::trim(cell.substr(pos + 1));
    if (starts_address(rest)) {
      std::string_view piece = crypto::trim(cell.substr(begin, pos - begin));
      while (piece.ends_with(',')) piece = crypto::trim(piece.substr(0, piece.size() - 1));
      if (!piece.empty()) urls.push_back(piece);
      begin = pos + 1;
    }
    ++pos;
  }
  if (auto piece = crypto::trim(cell.substr(begin)); !piece.empty()) urls.push_back(piece);
  return urls;
}

std::optional<std::int64_t> parse_time(std::string_view text) {
  const std::string_view t = crypto::trim(text);
  if (auto n = number(t)) {
    if (*n < 0) return std::nullopt;
    return *n >= 100'000'000'000 ? *n : *n * 1000;  // beyond year 5138 in seconds: milliseconds
  }
  // YYYY-MM-DDTHH:MM:SS, then fractions and a Z (or nothing) ignored.
  if (t.size() < 19 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') ||
      t[13] != ':' || t[16] != ':') {
    return std::nullopt;
  }
  auto part = [&](std::size_t at, std::size_t len) { return number(t.substr(at, len)); };
  const auto y = part(0, 4), mo = part(5, 2), d = part(8, 2), h = part(11, 2), mi = part(14, 2),
             s = part(17, 2);
  if (!y || !mo || !d || !h || !mi || !s || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 ||
      *mi > 59 || *s > 60) {
    return std::nullopt;
  }
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*y)),
                                        std::chrono::month(static_cast<unsigned>(*mo)),
                                        std::chrono::day(static_cast<unsigned>(*d))};
  if (!ymd.ok()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
  return ((days * 24 + *h) * 60 + *mi) * 60'000 + *s * 1000;
}

std::expected<StagedImport, CommandError> parse_export(std::string_view text) {
  // Cells go by one at a time; only those of a mapped column of a data record
  // are kept, so the memory taken is the items', whatever the cells around them.
  vault::CsvReader reader(text);
  // A record is blank when it is one cell of white space; blank records are
  // neither the header nor items.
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

  StagedImport out;
  out.format = recognise(*header);
  const bool keepassxc = out.format == "KeePassXC";
  std::array<crypto::SecretString, kMembers> cells;
  std::size_t column = 0;
  bool blank = false;
  while (auto cell = reader.next()) {
    if (column == 0) blank = cell->ends_record && crypto::trim(cell->value).empty();
    // Values are kept byte for byte (a password may begin or end with a
    // space); only the cells read as a kind, a flag, a time or a list are
    // trimmed where they are read.
    for (std::size_t m = 0; m < kMembers; ++m) {
      if (header->column[m] == column) cells[m] = crypto::SecretString(cell->value);
    }
    ++column;
    if (!cell->ends_record) continue;
    column = 0;
    if (blank) {
    } else if (keepassxc && in_recycle_bin(cells[kFolder].view())) {
      // Deleted entries: the database's recycle bin is no folder to bring back.
      out.skipped.add(kInRecycleBin);
    } else if (blank_cell(cells[kName]) && blank_cell(cells[kUsername]) &&
               cells[kPassword].empty() && blank_cell(cells[kNotes])) {
      out.skipped.add(kNothingToKeep);
    } else {
      StagedItem item;
      // LastPass marks a secure note with this made-up address.
      const bool lastpass_note =
          out.format == "LastPass" && crypto::trim(cells[kUrl].view()) == "http://sn";
      const std::vector<std::string_view> urls =
          lastpass_note ? std::vector<std::string_view>() : split_urls(cells[kUrl].view());
      item.name = cells[kName];
      if (blank_cell(item.name)) {
        item.name = crypto::SecretString(urls.empty() ? crypto::trim(cells[kUsername].view())
                                                      : urls.front());
      }
      auto add = [&](std::string_view key, std::string_view value) {
        if (!value.empty())
          item.fields.push_back({std::string(key), {}, {}, crypto::SecretString(value)});
      };
      add("username", cells[kUsername].view());
      add("password", cells[kPassword].view());
      for (std::string_view url : urls) add("url", url);
      add_custom_fields(item, cells[kFields].view());
      const std::string type = vault::lower_case(crypto::trim(cells[kType].view()));
      item.type = lastpass_note || type == "note" || type == "securenote" ||
                          (type.empty() && cells[kPassword].empty() && !blank_cell(cells[kNotes]))
                      ? "secure_note"
                      : "login";
      item.notes = cells[kNotes];
      item.tags = split_tags(cells[kTags].view());
      item.favorite = truthy(cells[kFavorite].view());
      item.folder = split_folder_path(cells[kFolder].view(), keepassxc);
      if (!crypto::trim(cells[kTotp].view()).empty()) item.totp = cells[kTotp];
      item.created_at = parse_time(cells[kCreated].view());
      item.updated_at = parse_time(cells[kModified].view());
      if (const std::string_view icon = crypto::trim(cells[kIcon].view());
          !icon.empty() && icon != "0") {
        item.not_carried.emplace_back("Icon");
      }
      out.items.push_back(std::move(item));
    }
    for (auto& c : cells) c = crypto::SecretString();
  }
  return out;
}

}  // namespace wf::app::portability
