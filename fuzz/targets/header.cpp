// vault.json, the one file read before any key is known: read from disk,
// checked, its associated data built, and written form read back the same.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.hpp"
#include "wf/vault/header.hpp"

using namespace wf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = fuzz::scratch() / "vault.json";
  fuzz::write_file(file, {data, size});
  auto h = vault::read_header(file);
  if (!h) {
    // Decoding alone may still succeed where the checks refuse.
    h = vault::parse_header(fuzz::as_text(data, size));
    if (!h) return 0;
  }
  (void)vault::header_associated_data(*h);
  const std::string written = vault::serialize_header(*h);
  auto again = vault::parse_header(written);
  WF_FUZZ_CHECK(again.has_value());
  WF_FUZZ_CHECK(vault::serialize_header(*again) == written);
  return 0;
}
