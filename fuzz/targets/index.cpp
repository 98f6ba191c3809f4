// The vault index: the text inside index.wfi parsed directly and through the
// file reader, and written form read back the same.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "fuzz_util.hpp"
#include "wf/vault/index.hpp"
#include "wf/vault/sealed.hpp"

using namespace wf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const crypto::Key key = fuzz::fixed_key(fuzz::kIndexKey);
  static const std::filesystem::path dir = [] {
    auto d = fuzz::scratch() / "vault";
    std::filesystem::create_directories(d);
    return d;
  }();
  auto parsed = vault::parse_index(fuzz::as_text(data, size));

  auto sealed = vault::seal(vault::SealedKind::index, key, {data, size});
  if (sealed) {
    fuzz::write_file(dir / "index.wfi", *sealed);
    auto loaded = vault::load_index(dir, key);
    WF_FUZZ_CHECK(loaded.has_value() == parsed.has_value());
  }
  if (!parsed) return 0;

  const crypto::SecretBytes written = vault::serialize_index(*parsed);
  auto again = vault::parse_index(fuzz::as_text(written));
  WF_FUZZ_CHECK(again.has_value());
  WF_FUZZ_CHECK(vault::serialize_index(*again) == written);
  return 0;
}
