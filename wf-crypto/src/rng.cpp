#include "wf/crypto/rng.hpp"

#include <unistd.h>

#include <algorithm>

namespace wf::crypto {

namespace {
// Requests are kept small so that each one is served in a single call from the
// kernel pool, whichever getentropy implementation is underneath.
constexpr std::size_t kMaxRequest = 32;
}  // namespace

std::expected<void, CryptoError> random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t n = std::min(kMaxRequest, out.size() - done);
    if (::getentropy(out.data() + done, n) != 0) {
      wipe(out.data(), out.size());
      return std::unexpected(CryptoError::random_failure);
    }
    done += n;
  }
  return {};
}

std::expected<Key, CryptoError> random_key() {
  Key key;
  if (auto r = random_bytes(key.span()); !r) return std::unexpected(r.error());
  return key;
}

}  // namespace wf::crypto
