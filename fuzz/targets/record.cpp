// Item records. Random bytes never pass the tag, so the input is the text
// inside the envelope: parsed directly, and sealed into records/<id>.wfr and
// read back through the file reader; what parses must survive writing.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "fuzz_util.hpp"
#include "wf/vault/record.hpp"
#include "wf/vault/sealed.hpp"

using namespace wf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const crypto::Key key = fuzz::fixed_key(fuzz::kRecordKey);
  static const std::filesystem::path dir = [] {
    auto d = fuzz::scratch() / "vault";
    std::filesystem::create_directories(d / "records");
    return d;
  }();
  auto parsed = vault::parse_item_secret(fuzz::as_text(data, size));

  const vault::Id id = parsed ? parsed->id : vault::Id{};
  auto sealed = vault::seal(vault::SealedKind::record, key, {data, size});
  if (sealed) {
    fuzz::write_file(vault::record_path(dir, id), *sealed);
    auto read = vault::read_record_file(dir, key, id);
    WF_FUZZ_CHECK(read.has_value() == parsed.has_value());
  }
  if (!parsed) return 0;

  const crypto::SecretBytes written = vault::serialize_item_secret(*parsed);
  auto again = vault::parse_item_secret(fuzz::as_text(written));
  WF_FUZZ_CHECK(again.has_value());
  WF_FUZZ_CHECK(vault::serialize_item_secret(*again) == written);
  return 0;
}
