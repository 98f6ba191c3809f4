// The KeePass XML reader on its own: the first byte picks the size of the
// pieces the stream below hands out (as block boundaries would) and the inner
// stream's cipher, the rest is the XML, with protected values revealed under a
// fixed key. What it reads is staged as an import would.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "portability/kdbx/internal.hpp"
#include "portability/kdbx/stage.hpp"

namespace {

namespace kdbx = wf::app::kdbx;

class Pieces final : public kdbx::detail::Stream {
 public:
  Pieces(std::span<const std::uint8_t> data, std::size_t piece) : data_(data), piece_(piece) {}
  kdbx::Result<std::size_t> read(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min({out.size(), data_.size(), piece_});
    std::copy_n(data_.begin(), n, out.begin());
    data_ = data_.subspan(n);
    return n;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] == 0 ? 1 << 16 : data[0];
  Pieces xml(std::span(data + 1, size - 1), piece);
  const std::uint8_t key[32] = {1, 2, 3};
  auto inner = kdbx::detail::InnerStream::make(data[0] % 2 == 0 ? 3 : 2, key);
  auto spool = kdbx::AttachmentSpool::create();
  if (!inner || !spool) return 0;
  kdbx::Limits limits;
  limits.max_xml_bytes = 1 << 20;
  limits.max_binary_bytes = 1 << 20;
  limits.max_entries = 10'000;
  auto doc = kdbx::detail::parse_xml(xml, *inner, limits, **spool, std::nullopt);
  if (!doc) return 0;
  (void)kdbx::to_staged(*doc, *spool);
  return 0;
}
