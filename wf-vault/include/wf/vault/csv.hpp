// CSV as password managers export it: comma-separated fields, double quotes
// around fields that need them (doubled inside), records ended by a line feed,
// a carriage return or both. Every cell may be a secret.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "wf/crypto/secret.hpp"

namespace wf::vault {

struct CsvCell {
  // Valid until the next call of the reader (a quoted cell is decoded into the
  // reader's own buffer; any other is a view into the text).
  std::string_view value;
  bool ends_record = false;
};

// Reads the text one cell at a time, in order, so that the cells of a file of
// millions of empty fields cost nothing to hold: a caller keeps only the cells
// it wants. Every record of the text comes out, blank lines included (as one
// empty field). Never fails: a quote left open keeps what it collected. The
// special characters are all ASCII, so reading UTF-8 bytewise is reading it
// character by character.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text) noexcept : text_(text) {}
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // The next cell, or nothing after the last record.
  std::optional<CsvCell> next();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  bool in_record_ = false;  // a cell of the current record came out already
  // The current quoted cell, decoded. Only the bytes in use are wiped between
  // cells: after one long cell, wiping the whole capacity for each short one
  // would cost the long cell's size per cell.
  crypto::WipingText::String quoted_;
  void forget_quoted() noexcept;
};

// Appends one value: between double quotes, with inner ones doubled, when it
// holds a comma, a double quote, a line feed or a carriage return; else as is.
void append_csv_value(crypto::WipingText& out, std::string_view value);

}  // namespace wf::vault
