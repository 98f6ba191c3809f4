#include "wf/vault/csv.hpp"

#include <algorithm>

namespace wf::vault {

CsvReader::~CsvReader() {
  forget_quoted();
}

void CsvReader::forget_quoted() noexcept {
  crypto::wipe(quoted_.data(), quoted_.size());
  quoted_.clear();
}

std::optional<CsvCell> CsvReader::next() {
  const std::size_t n = text_.size();
  if (pos_ >= n) {
    // The text ended right after a comma: the record's last cell is empty.
    if (!in_record_) return std::nullopt;
    in_record_ = false;
    return CsvCell{{}, true};
  }
  const std::size_t start = pos_;
  std::size_t i = pos_;
  // Only a field that opens with a quote is decoded; any other is its own bytes.
  const bool decoded = text_[i] == '"';
  bool quoted = decoded;
  if (decoded) {
    forget_quoted();
    ++i;
  }
  auto field = [&](std::size_t end) {
    return decoded ? std::string_view(quoted_) : text_.substr(start, end - start);
  };
  auto cell = [&](std::size_t end, std::size_t resume, bool ends_record) {
    pos_ = resume;
    in_record_ = !ends_record;
    return CsvCell{field(end), ends_record};
  };
  while (i < n) {
    char c = text_[i];
    if (quoted) {
      if (c != '"') {
        const std::size_t quote = std::min(text_.find('"', i), n);
        quoted_.append(text_.substr(i, quote - i));
        i = quote;
        continue;
      }
      if (i + 1 == n) {  // closing quote at the very end
        quoted = false;
        i = n;
        break;
      }
      if (text_[i + 1] == '"') {
        quoted_ += '"';
        i += 2;
        continue;
      }
      // A closing quote: the next character is read as outside quotes.
      quoted = false;
      c = text_[++i];
    }
    switch (c) {
      case ',':
        return cell(i, i + 1, false);
      case '\n':
        return cell(i, i + 1, true);
      case '\r':
        return cell(i, i + 1 < n && text_[i + 1] == '\n' ? i + 2 : i + 1, true);
      case '"':
        // Only a field with no characters yet opens quotes; an undecoded field
        // has a character before this one.
        if (decoded && quoted_.empty()) {
          quoted = true;
          ++i;
          continue;
        }
        [[fallthrough]];
      default:
        if (decoded) quoted_ += c;
        ++i;
    }
  }
  // The text ends inside this field: a record only if it holds something.
  if (field(n).empty() && !in_record_) {
    pos_ = n;
    return std::nullopt;
  }
  return cell(n, n, true);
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
