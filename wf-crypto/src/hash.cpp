#include "wf/crypto/hash.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <climits>
#include <new>

namespace wf::crypto {

namespace {

// The one-shot digest functions use stack state and cannot fail.
template <std::size_t N, class F>
std::array<std::uint8_t, N> digest(F f, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, N> out{};
  f(data.data(), data.size(), out.data());
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> hmac(const EVP_MD* md, std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> data) {
  // An empty span may carry a null pointer, which OpenSSL would read as "no key".
  static const std::uint8_t empty = 0;
  // OpenSSL takes an int key length. A key longer than a block is hashed first by HMAC
  // itself, so hashing an oversized one here gives the same result.
  std::uint8_t hashed[EVP_MAX_MD_SIZE];
  unsigned int hashed_len = 0;
  if (key.size() > static_cast<std::size_t>(INT_MAX)) {
    if (EVP_Digest(key.data(), key.size(), hashed, &hashed_len, md, nullptr) != 1) {
      throw std::bad_alloc();
    }
    key = std::span<const std::uint8_t>(hashed, hashed_len);
  }
  const std::uint8_t* k = key.empty() ? &empty : key.data();
  const std::uint8_t* d = data.empty() ? &empty : data.data();
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  if (HMAC(md, k, static_cast<int>(key.size()), d, data.size(), out.data(), &len) == nullptr ||
      len != N) {
    throw std::bad_alloc();
  }
  OPENSSL_cleanse(hashed, sizeof hashed);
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
  return hmac<20>(EVP_sha1(), key, data);
}
std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> data) {
  return hmac<32>(EVP_sha256(), key, data);
}
std::array<std::uint8_t, 64> hmac_sha512(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> data) {
  return hmac<64>(EVP_sha512(), key, data);
}

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
  Impl() : ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr) throw std::bad_alloc();
    restart();
  }
  ~Impl() { EVP_MD_CTX_free(ctx); }  // cleanses the digest state
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  void restart() {
    static const EVP_MD* const md = [] {
      const EVP_MD* m = EVP_MD_fetch(nullptr, "SHA256", nullptr);
      return m != nullptr ? m : EVP_sha256();
    }();
    if (EVP_DigestInit_ex(ctx, md, nullptr) != 1) throw std::bad_alloc();
  }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  if (EVP_DigestUpdate(impl_->ctx, data.data(), data.size()) != 1) throw std::bad_alloc();
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, out.data(), &len) != 1 || len != out.size()) {
    throw std::bad_alloc();
  }
  impl_->restart();
  return out;
}

}  // namespace wf::crypto
