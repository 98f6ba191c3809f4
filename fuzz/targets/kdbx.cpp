// KeePass KDBX 4 after the key step: the decrypted payload (inner header,
// binaries, then the XML with its protected values), read and staged.
#include <cstddef>
#include <cstdint>
#include <span>

#include "portability/kdbx/stage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto spool = wf::app::kdbx::AttachmentSpool::create();
  if (!spool) return 0;
  wf::app::kdbx::Limits limits;
  limits.max_xml_bytes = 1 << 20;
  limits.max_binary_bytes = 1 << 20;
  auto doc = wf::app::kdbx::read_kdbx4_payload(std::span(data, size), **spool, limits);
  if (!doc) return 0;
  (void)wf::app::kdbx::to_staged(*doc, *spool);
  return 0;
}
