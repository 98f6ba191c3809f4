/*
 * Encrypts and authenticates messages with XChaCha20-Poly1305, deriving a subkey from key and
 * nonce with libsodium and leaving the cipher itself to OpenSSL. Sealing and opening both take a
 * fresh context from init_ctx, feed the associated data before the message, and finish with the
 * tag, which sits directly after the ciphertext. The allocating seal delegates to the into-buffer
 * form, while the two open functions each run the steps themselves. Decrypted bytes count as
 * plaintext only once the final tag check passes; if it fails they are wiped.
 */
#include "wf/crypto/aead.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "wf/crypto/rng.hpp"

namespace wf::crypto {

namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Fetched once: an implicit fetch on every init costs a lock and a lookup per chunk.
const EVP_CIPHER* chacha20_poly1305() {
  static const EVP_CIPHER* const cipher = [] {
    // A failed fetch falls back to the built-in descriptor. Whichever is chosen is kept for the
    // life of the process and never freed.
    const EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    return c != nullptr ? c : EVP_chacha20_poly1305();
  }();
  return cipher;
}

// OpenSSL takes int lengths; larger inputs go in pieces.
constexpr std::size_t kPiece = std::size_t{1} << 30;

// XChaCha20: HChaCha20(key, nonce[0..16)) gives the subkey, and the RFC 8439 nonce is
// four zero bytes followed by nonce[16..24).
std::expected<CipherCtx, CryptoError> init_ctx(const Key& key, const Nonce& nonce, bool encrypt) {
  Key subkey;
  crypto_core_hchacha20(subkey.data(), nonce.data(), key.data(), nullptr);
  std::uint8_t iv[12] = {0, 0, 0, 0};
  std::memcpy(iv + 4, nonce.data() + 16, 8);

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::unexpected(CryptoError::library_failure);
  const int ok =
      encrypt ? EVP_EncryptInit_ex(ctx.get(), chacha20_poly1305(), nullptr, subkey.data(), iv)
              : EVP_DecryptInit_ex(ctx.get(), chacha20_poly1305(), nullptr, subkey.data(), iv);
  if (ok != 1) return std::unexpected(CryptoError::library_failure);
  return ctx;
}

// A null out marks the bytes as associated data: they are authenticated and produce no output.
// Otherwise each input byte gives one output byte, so done serves as the offset into both buffers
// and outl can be ignored. An input of 2.5 GiB would take three calls, of 1, 1 and 0.5 GiB; an
// empty one takes none.
bool feed(EVP_CIPHER_CTX* ctx, bool encrypt, std::uint8_t* out, std::span<const std::uint8_t> in) {
  std::size_t done = 0;
  while (done < in.size()) {
    const std::size_t n = std::min(kPiece, in.size() - done);
    int outl = 0;
    const int ilen = static_cast<int>(n);
    const std::uint8_t* ip = in.data() + done;
    std::uint8_t* op = out == nullptr ? nullptr : out + done;
    const int ok = encrypt ? EVP_EncryptUpdate(ctx, op, &outl, ip, ilen)
                           : EVP_DecryptUpdate(ctx, op, &outl, ip, ilen);
    if (ok != 1) return false;
    done += n;
  }
  return true;
}

}  // namespace

// Reusing a nonce under the same key would break both secrecy and authentication. At 24 bytes,
// random nonces are long enough that no counter has to be kept.
std::expected<Nonce, CryptoError> random_nonce() {
  Nonce n{};
  if (auto r = random_bytes(n); !r) return std::unexpected(r.error());
  return n;
}

std::expected<std::vector<std::uint8_t>, CryptoError> aead_seal(
    const Key& key, const Nonce& nonce, std::span<const std::uint8_t> plaintext,
    std::span<const std::uint8_t> ad) {
  if (plaintext.size() > kMaxPlaintext) return std::unexpected(CryptoError::too_large);
  std::vector<std::uint8_t> out(plaintext.size() + kTagBytes);
  if (auto r = aead_seal_into(key, nonce, plaintext, ad, out); !r) {
    return std::unexpected(r.error());
  }
  return out;
}

std::expected<void, CryptoError> aead_seal_into(const Key& key, const Nonce& nonce,
                                                std::span<const std::uint8_t> plaintext,
                                                std::span<const std::uint8_t> ad,
                                                std::span<std::uint8_t> out) {
  // The size limit is tested first, which keeps the addition after it bounded. A buffer that is
  // too short also reports too_large.
  if (plaintext.size() > kMaxPlaintext || out.size() < plaintext.size() + kTagBytes) {
    return std::unexpected(CryptoError::too_large);
  }
  auto ctx = init_ctx(key, nonce, true);
  if (!ctx) return std::unexpected(ctx.error());
  int outl = 0;
  // The order is fixed by the cipher: associated data, then message, then Final, and only then can
  // the tag be read. For a 100-byte plaintext the ciphertext fills out[0..100) and the tag starts
  // at out[100].
  if (!feed(ctx->get(), true, nullptr, ad) || !feed(ctx->get(), true, out.data(), plaintext) ||
      EVP_EncryptFinal_ex(ctx->get(), out.data() + plaintext.size(), &outl) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagBytes),
                          out.data() + plaintext.size()) != 1) {
    // Only reachable when the library itself fails; leave no half-sealed bytes behind.
    wipe(out.data(), plaintext.size() + kTagBytes);
    return std::unexpected(CryptoError::library_failure);
  }
  return {};
}

std::expected<SecretBytes, CryptoError> aead_open(const Key& key, const Nonce& nonce,
                                                  std::span<const std::uint8_t> sealed,
                                                  std::span<const std::uint8_t> ad) {
  // Fewer bytes than a tag would make the subtraction below wrap. Exactly a tag is acceptable
  // input: it is a sealed empty message, with n = 0.
  if (sealed.size() < kTagBytes) return std::unexpected(CryptoError::authentication);
  if (sealed.size() > kMaxPlaintext + kTagBytes) return std::unexpected(CryptoError::too_large);
  const std::size_t n = sealed.size() - kTagBytes;
  // The tag is handed to OpenSSL through a non-const pointer; keep a private copy.
  std::uint8_t tag[kTagBytes];
  std::memcpy(tag, sealed.data() + n, kTagBytes);

  SecretBytes plain(n);
  auto ctx = init_ctx(key, nonce, false);
  if (!ctx) return std::unexpected(ctx.error());
  int outl = 0;
  // The expected tag must be set before Final, which computes its own and compares the two.
  if (!feed(ctx->get(), false, nullptr, ad) ||
      !feed(ctx->get(), false, plain.data(), sealed.first(n)) ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagBytes), tag) !=
          1) {
    return std::unexpected(CryptoError::library_failure);  // plain wipes itself
  }
  std::uint8_t final_block[16];  // ChaCha20 is a stream cipher: Final never writes here
  if (EVP_DecryptFinal_ex(ctx->get(), final_block, &outl) != 1) {
    // The keystream-decrypted bytes are unauthenticated: they never leave this function.
    wipe(plain.data(), plain.size());
    return std::unexpected(CryptoError::authentication);
  }
  return plain;
}

// Plaintext is written to out before the tag is checked, so callers must not use out until this
// returns success. The size and context failures leave it untouched; later failures wipe its first
// n bytes.
std::expected<void, CryptoError> aead_open_into(const Key& key, const Nonce& nonce,
                                                std::span<const std::uint8_t> sealed,
                                                std::span<const std::uint8_t> ad,
                                                std::span<std::uint8_t> out) {
  if (sealed.size() < kTagBytes) return std::unexpected(CryptoError::authentication);
  const std::size_t n = sealed.size() - kTagBytes;
  if (n > kMaxPlaintext || out.size() < n) return std::unexpected(CryptoError::too_large);
  std::uint8_t tag[kTagBytes];
  std::memcpy(tag, sealed.data() + n, kTagBytes);
  auto ctx = init_ctx(key, nonce, false);
  if (!ctx) return std::unexpected(ctx.error());
  int outl = 0;
  if (!feed(ctx->get(), false, nullptr, ad) ||
      !feed(ctx->get(), false, out.data(), sealed.first(n)) ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagBytes), tag) !=
          1) {
    // What was decrypted so far is unauthenticated: it does not stay behind.
    wipe(out.data(), n);
    return std::unexpected(CryptoError::library_failure);
  }
  std::uint8_t final_block[16];
  if (EVP_DecryptFinal_ex(ctx->get(), final_block, &outl) != 1) {
    wipe(out.data(), n);
    return std::unexpected(CryptoError::authentication);
  }
  return {};
}

}  // namespace wf::crypto
