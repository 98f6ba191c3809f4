// The sealed-file envelope of records, the index, key records and backup
// manifests: every kind opened from raw bytes, and sealing then opening gives
// the input back.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_util.hpp"
#include "wf/vault/sealed.hpp"

using namespace wf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const crypto::Key key = fuzz::fixed_key(fuzz::kSealedKey);
  const std::span<const std::uint8_t> input(data, size);
  for (auto kind : {vault::SealedKind::record, vault::SealedKind::index,
                    vault::SealedKind::key_record, vault::SealedKind::manifest}) {
    (void)vault::open_sealed(kind, key, input);
  }
  auto sealed = vault::seal(vault::SealedKind::record, key, input);
  WF_FUZZ_CHECK(sealed.has_value());
  auto opened = vault::open_sealed(vault::SealedKind::record, key, *sealed);
  WF_FUZZ_CHECK(opened.has_value());
  WF_FUZZ_CHECK(std::equal(opened->begin(), opened->end(), input.begin(), input.end()));
  // The same bytes under another kind byte must not open.
  WF_FUZZ_CHECK(!vault::open_sealed(vault::SealedKind::index, key, *sealed).has_value());
  return 0;
}
