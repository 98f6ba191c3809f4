// CSV as password managers export it: comma-separated fields, double quotes
// around fields that need them (doubled inside), records ended by a line feed,
// a carriage return or both. Every cell may be a secret.
#pragma once

#include <string_view>
#include <vector>

#include "wf/crypto/secret.hpp"

namespace wf::vault {

using CsvRecord = std::vector<crypto::SecretString>;

// Every record of the text, blank lines included (as one empty field). Never
// fails: a quote left open keeps what it collected. The special characters are
// all ASCII, so reading UTF-8 bytewise is reading it character by character.
std::vector<CsvRecord> read_csv(std::string_view text);

// Appends one value: between double quotes, with inner ones doubled, when it
// holds a comma, a double quote, a line feed or a carriage return; else as is.
void append_csv_value(crypto::WipingText& out, std::string_view value);

}  // namespace wf::vault
