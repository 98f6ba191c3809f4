// Backup archives: the layout, header and payload digest read from the file,
// then the manifest opened under a fixed backup key and matched against the
// payload (the password step, a KDF run, is left out to keep runs fast).
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "fuzz_util.hpp"
#include "wf/vault/backup.hpp"

using namespace wf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const crypto::KeySet keys = [] {
    auto k = crypto::KeySet::allocate();
    if (!k) std::abort();
    k->backup() = fuzz::fixed_key(fuzz::kBackupKey);
    return std::move(*k);
  }();
  static const std::filesystem::path file = fuzz::scratch() / "vault.wfbak";
  fuzz::write_file(file, {data, size});
  auto archive = vault::read_backup(file);
  if (!archive) return 0;
  (void)vault::header_associated_data(archive->header());
  (void)vault::check_manifest(*archive, keys);
  return 0;
}
