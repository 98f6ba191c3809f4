// Pieces of the KDBX reader shared between its files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "portability/kdbx/kdbx.hpp"

namespace wf::app::kdbx::detail {

inline KdbxError fail(KdbxError::Kind kind, std::string message) {
  return KdbxError{kind, std::move(message)};
}

// A pull stream: read() fills up to out.size() bytes, 0 meaning the end.
struct Stream {
  virtual ~Stream() = default;
  virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

// The keystream that hides protected values, consumed in document order.
class InnerStream {
 public:
  static Result<InnerStream> make(std::uint32_t id, std::span<const std::uint8_t> key);
  void apply(std::span<std::uint8_t> data);

 private:
  enum class Algo { salsa20, chacha20 };
  Algo algo_ = Algo::chacha20;
  crypto::Key key_;
  std::array<std::uint8_t, 12> nonce_{};
  std::uint64_t counter_ = 0;
  crypto::SecretArray<64> block_;
  std::size_t used_ = 64;
};

// The document from its decrypted XML, read from the stream as it is parsed
// and the stream read to its end. For KDBX 3.1 the binaries in Meta go to the
// sink, and the header's SHA-256 is checked against Meta's record of it.
Result<Document> parse_xml(Stream& xml, InnerStream& stream, const Limits& limits, BinarySink& sink,
                           const std::optional<std::array<std::uint8_t, 32>>& header_sha256);

}  // namespace wf::app::kdbx::detail
