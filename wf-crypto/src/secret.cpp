#include "wf/crypto/secret.hpp"

#include <sodium.h>

namespace wf::crypto {

void wipe(void* p, std::size_t n) noexcept {
  if (p != nullptr && n != 0) sodium_memzero(p, n);
}

}  // namespace wf::crypto
