// Bitwarden's JSON export as the importer stages it: whatever the text holds,
// reading it either fails with a message or gives items the preview, the size
// check and the editor input can all take.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "portability/bitwarden.hpp"
#include "staged_use.hpp"
#include "wf/crypto/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!wf::crypto::utf8::valid(text)) return 0;  // the command refuses such text first
  auto parsed = wf::app::portability::parse_bitwarden_json(text);
  if (!parsed) return 0;
  wf::fuzz::use_staged(*parsed);
  return 0;
}
