// CSV exports: the record reader, then the importer's format recognition and
// staged items on the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "portability/import.hpp"
#include "staged_use.hpp"
#include "wf/crypto/text.hpp"
#include "wf/vault/csv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (wf::vault::CsvReader reader(text); reader.next();) {
  }
  if (!wf::crypto::utf8::valid(text)) return 0;
  auto parsed = wf::app::portability::parse_export(text);
  if (!parsed) return 0;
  wf::fuzz::use_staged(*parsed);
  return 0;
}
