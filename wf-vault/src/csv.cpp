#include "wf/vault/csv.hpp"

namespace wf::vault {

std::vector<CsvRecord> read_csv(std::string_view text) {
  std::vector<CsvRecord> records;
  CsvRecord record;
  crypto::WipingText field;
  bool quoted = false;

  auto end_field = [&] {
    record.emplace_back(field.view());
    field.clear();
  };
  auto end_record = [&] {
    end_field();
    records.push_back(std::move(record));
    record = CsvRecord();
  };

  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
        continue;
      }
      if (i + 1 == n) {  // closing quote at the very end
        quoted = false;
        break;
      }
      if (text[i + 1] == '"') {
        field += '"';
        ++i;
        continue;
      }
      // A closing quote: the next character is read as outside quotes.
      quoted = false;
      c = text[++i];
    }
    switch (c) {
      case ',':
        end_field();
        break;
      case '\n':
        end_record();
        break;
      case '\r':
        end_record();
        if (i + 1 < n && text[i + 1] == '\n') ++i;
        break;
      case '"':
        if (field.empty()) {  // only a field with no characters yet opens quotes
          quoted = true;
          break;
        }
        [[fallthrough]];
      default:
        field += c;
    }
  }
  if (!field.empty() || !record.empty()) end_record();
  return records;
}

void append_csv_value(crypto::WipingText& out, std::string_view value) {
  if (value.find_first_of(",\"\n\r") == std::string_view::npos) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace wf::vault
