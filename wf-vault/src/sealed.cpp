/*
 * Wraps a plaintext into one authenticated file image and opens it again. The image is a header
 * (magic, version, kind, two zero bytes, nonce) followed by the encrypted, padded body with its
 * tag. The header is passed to the cipher as associated data, so an altered header makes opening
 * fail. seal() pads up to padded_length(), and open_sealed() strips that padding after decrypting.
 */
#include "wf/vault/sealed.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "wf/crypto/aead.hpp"

namespace wf::vault {

namespace {

using K = VaultError::Kind;

constexpr std::uint8_t kFormatVersion = 1;
constexpr std::uint8_t kPadMarker = 0x80;
// The least input that holds a full header and a tag; open_sealed() checks it before reading fixed
// offsets.
constexpr std::size_t kMinSealedBytes = kSealedHeaderBytes + crypto::kTagBytes;

constexpr std::array<char, 4> magic(SealedKind kind) noexcept {
  switch (kind) {
    case SealedKind::record:
      return {'W', 'F', 'R', '1'};
    case SealedKind::index:
      return {'W', 'F', 'I', '1'};
    case SealedKind::key_record:
      return {'W', 'F', 'K', '1'};
    case SealedKind::manifest:
      return {'W', 'F', 'M', '1'};
  }
  return {'?', '?', '?', '?'};
}

// The stored byte follows the enumerator's value, so reordering SealedKind would make existing
// files unreadable.
constexpr std::uint8_t kind_byte(SealedKind kind) noexcept {
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) + 1);
}

}  // namespace

// The result is always larger than the input, which leaves room for the marker byte: 255 gives
// 256, 256 gives 512, 8191 gives 8192 and 8192 gives 16384.
std::size_t padded_length(std::size_t plaintext_len) {
  // Sizes reveal only a class: powers of two up to 8 KiB, then whole 8 KiB steps.
  for (std::size_t b = 256; b <= 8192; b *= 2) {
    if (plaintext_len < b) return b;
  }
  return plaintext_len / 8192 * 8192 + 8192;
}

std::expected<std::vector<std::uint8_t>, VaultError> seal(SealedKind kind, const crypto::Key& key,
                                                          std::span<const std::uint8_t> plaintext) {
  auto nonce = crypto::random_nonce();
  if (!nonce) return std::unexpected(VaultError::from(nonce.error()));

  std::array<std::uint8_t, kSealedHeaderBytes> header{};
  const auto m = magic(kind);
  std::memcpy(header.data(), m.data(), m.size());
  header[4] = kFormatVersion;
  header[5] = kind_byte(kind);
  std::copy(nonce->begin(), nonce->end(), header.begin() + 8);

  if (plaintext.size() > kMaxSealedPlaintext) return std::unexpected(K::crypto);

  // The padded plaintext is built where its ciphertext goes and sealed in place, so
  // the only plaintext copy is the one the cipher overwrites.
  const std::size_t padded = padded_length(plaintext.size());
  // Zero-filled, so the padding after the marker is already in place. A plaintext of 300 bytes
  // gets a 512-byte body: the marker at offset 300, then 211 zeros.
  std::vector<std::uint8_t> out(kSealedHeaderBytes + padded + crypto::kTagBytes, 0);
  std::copy(header.begin(), header.end(), out.begin());
  std::uint8_t* body = out.data() + kSealedHeaderBytes;
  if (!plaintext.empty()) std::memcpy(body, plaintext.data(), plaintext.size());
  body[plaintext.size()] = kPadMarker;

  auto r = crypto::aead_seal_into(key, *nonce, std::span<const std::uint8_t>(body, padded), header,
                                  std::span<std::uint8_t>(body, padded + crypto::kTagBytes));
  if (!r) {
    // A failed seal may leave plaintext in the buffer, so it is wiped before release.
    crypto::wipe(out.data(), out.size());
    return std::unexpected(VaultError::from(r.error()));
  }
  return out;
}

std::expected<crypto::SecretBytes, VaultError> open_sealed(SealedKind kind, const crypto::Key& key,
                                                           std::span<const std::uint8_t> file) {
  if (file.size() < kMinSealedBytes) return std::unexpected(K::corrupted);
  const auto m = magic(kind);
  if (std::memcmp(file.data(), m.data(), m.size()) != 0) return std::unexpected(K::corrupted);
  // Checked after the magic, so a foreign file counts as corrupted and only one of this kind as an
  // unsupported version.
  if (file[4] != kFormatVersion) return std::unexpected(K::unsupported_version);
  if (file[5] != kind_byte(kind)) return std::unexpected(K::corrupted);
  if (file[6] != 0 || file[7] != 0) return std::unexpected(K::unsupported_version);

  crypto::Nonce nonce;
  std::copy_n(file.begin() + 8, nonce.size(), nonce.begin());
  // Any failure to open, including a body too long to be one of ours, is damage.
  auto padded = crypto::aead_open(key, nonce, file.subspan(kSealedHeaderBytes),
                                  file.first(kSealedHeaderBytes));
  if (!padded) return std::unexpected(K::corrupted);

  // Walks back over the zeros to the marker. Zeros that end the plaintext itself survive, because
  // the marker stands after them.
  std::size_t end = padded->size();
  while (end > 0 && (*padded)[end - 1] == 0) --end;
  if (end == 0 || (*padded)[end - 1] != kPadMarker) return std::unexpected(K::corrupted);
  // Shrinking keeps the allocation; the allocator wipes all of it on release.
  padded->resize(end - 1);
  return std::move(*padded);
}

}  // namespace wf::vault
