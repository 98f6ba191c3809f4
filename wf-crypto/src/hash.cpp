#include "wf/crypto/hash.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>

#include "wf/crypto/secret.hpp"

namespace wf::crypto {

namespace {

// The one-shot digest functions use stack state and cannot fail.
template <std::size_t N, class F>
std::array<std::uint8_t, N> digest(F f, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, N> out{};
  f(data.data(), data.size(), out.data());
  return out;
}

// HMAC (RFC 2104) over the one-shot digests, which keep their state on the stack
// and cannot fail: no library object to allocate, so no failure to report. The
// inner input is copied into one wiping buffer; callers pass short messages.
template <std::size_t N, std::size_t Block, class F>
std::array<std::uint8_t, N> hmac(F f, std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, Block> k0{};
  if (key.size() > Block) {
    f(key.data(), key.size(), k0.data());  // a long key is hashed first
  } else if (!key.empty()) {
    std::memcpy(k0.data(), key.data(), key.size());
  }
  SecretBytes inner(Block + data.size());
  std::array<std::uint8_t, Block + N> outer{};
  for (std::size_t i = 0; i < Block; ++i) {
    inner[i] = static_cast<std::uint8_t>(k0[i] ^ 0x36);
    outer[i] = static_cast<std::uint8_t>(k0[i] ^ 0x5c);
  }
  if (!data.empty()) std::memcpy(inner.data() + Block, data.data(), data.size());
  f(inner.data(), inner.size(), outer.data() + Block);
  std::array<std::uint8_t, N> out{};
  f(outer.data(), outer.size(), out.data());
  wipe(k0.data(), k0.size());
  wipe(outer.data(), outer.size());
  return out;
}

}  // namespace

std::array<std::uint8_t, 20> sha1(std::span<const std::uint8_t> data) {
  return digest<20>(SHA1, data);
}
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  return digest<32>(SHA256, data);
}
std::array<std::uint8_t, 64> sha512(std::span<const std::uint8_t> data) {
  return digest<64>(SHA512, data);
}

std::array<std::uint8_t, 20> hmac_sha1(std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> data) {
  return hmac<20, 64>(SHA1, key, data);
}
std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> data) {
  return hmac<32, 64>(SHA256, key, data);
}
std::array<std::uint8_t, 64> hmac_sha512(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> data) {
  return hmac<64, 128>(SHA512, key, data);
}

// A library failure (no context, or an init, update or final that fails) is
// kept until finish() reports it, so a caller checks once per digest.
struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool failed = false;
  Impl() { restart(); }
  ~Impl() { EVP_MD_CTX_free(ctx); }  // cleanses the digest state
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  void restart() {
    static const EVP_MD* const md = [] {
      const EVP_MD* m = EVP_MD_fetch(nullptr, "SHA256", nullptr);
      return m != nullptr ? m : EVP_sha256();
    }();
    failed = ctx == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1;
  }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> data) {
  if (data.empty() || impl_->failed) return;
  if (EVP_DigestUpdate(impl_->ctx, data.data(), data.size()) != 1) impl_->failed = true;
}

std::expected<std::array<std::uint8_t, 32>, CryptoError> Sha256::finish() {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  const bool ok =
      !impl_->failed && EVP_DigestFinal_ex(impl_->ctx, out.data(), &len) == 1 && len == out.size();
  impl_->restart();
  if (!ok) return std::unexpected(CryptoError::library_failure);
  return out;
}

}  // namespace wf::crypto
