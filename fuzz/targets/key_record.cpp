// A file's key record (blobkeys/<id>.wfk): the text inside the envelope parsed
// directly and through the loader of an unlocked vault, and written form read
// back the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "fuzz_util.hpp"
#include "wf/vault/files.hpp"
#include "wf/vault/record.hpp"
#include "wf/vault/sealed.hpp"

using namespace wf;

namespace {

// Built by the static initialiser on the first call and kept for every later input, so key
// allocation and directory setup run once. A failed setup aborts, since no check below could mean
// anything without the vault.
vault::Vault& unlocked_vault() {
  static vault::Vault v = [] {
    vault::Vault out;
    out.dir = fuzz::scratch() / "vault";
    if (!vault::ensure_layout(out.dir)) std::abort();
    auto keys = crypto::KeySet::allocate();
    if (!keys) std::abort();
    out.session.emplace();
    out.session->keys = std::move(*keys);
    // A fixed key: the envelope sealed below and the one the loader opens use the same key, and an
    // input behaves alike in each run.
    out.session->keys.filewrap() = fuzz::fixed_key(fuzz::kFileWrapKey);
    return out;
  }();
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vault::Vault& v = unlocked_vault();
  auto parsed = vault::parse_key_record(fuzz::as_text(data, size));

  // Text that does not parse names no file, so it is stored under the default id, where the loader
  // must refuse it too.
  const vault::Id id = parsed ? parsed->file_id : vault::Id{};
  auto sealed =
      vault::seal(vault::SealedKind::key_record, v.session->keys.filewrap(), {data, size});
  if (sealed) {
    fuzz::write_file(vault::key_record_path(v.dir, id), *sealed);
    auto loaded = vault::load_key_record(v, id);
    WF_FUZZ_CHECK(loaded.has_value() == parsed.has_value());
  }
  if (!parsed) return 0;

  const crypto::SecretBytes written = vault::serialize_key_record(*parsed);
  auto again = vault::parse_key_record(fuzz::as_text(written));
  WF_FUZZ_CHECK(again.has_value());
  WF_FUZZ_CHECK(vault::serialize_key_record(*again) == written);
  return 0;
}
