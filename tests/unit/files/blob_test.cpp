// The blob format, checked against an independent STREAM decoder (libsodium),
// and every way a blob can be damaged.
#include "wf/vault/blob.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "fsio/temp_dir.hpp"
#include "store/store_util.hpp"
#include "wf/crypto/hash.hpp"
#include "wf/crypto/rng.hpp"

namespace wf::vault {
namespace {

using K = VaultError::Kind;
using testing::read_bytes;
using testutil::TempDir;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kChunk = kBlobChunkBytes;
constexpr std::size_t kSealedChunk = kChunk + 16;

Bytes pattern(std::size_t n, std::uint8_t seed = 7) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + seed + i / 977);
  return b;
}

void write_file(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

crypto::Key test_key() {
  auto k = crypto::random_key();
  EXPECT_TRUE(k.has_value());
  return std::move(*k);
}

std::expected<BlobDigest, VaultError> write_from(const crypto::Key& key, const Bytes& content,
                                                 const TempDir& dir, const std::string& name) {
  const auto src = dir / (name + ".src");
  write_file(src, content);
  const int fd = ::open(src.c_str(), O_RDONLY);
  auto r = write_verified_blob(key, fd, dir / name);  // the writer file storage uses
  ::close(fd);
  return r;
}

std::expected<Bytes, VaultError> read_all(const crypto::Key& key, const std::filesystem::path& p) {
  Bytes out;
  auto r =
      read_blob(key, p, [&](std::span<const std::uint8_t> c) -> std::expected<bool, VaultError> {
        out.insert(out.end(), c.begin(), c.end());
        return true;
      });
  if (!r) return std::unexpected(r.error());
  EXPECT_EQ(*r, out.size());
  return out;
}

std::array<std::uint8_t, 24> nonce_for(const Bytes& header, std::uint32_t counter, bool last) {
  std::array<std::uint8_t, 24> n{};
  std::copy(header.begin() + 8, header.begin() + 27, n.begin());
  n[19] = static_cast<std::uint8_t>(counter >> 24);
  n[20] = static_cast<std::uint8_t>(counter >> 16);
  n[21] = static_cast<std::uint8_t>(counter >> 8);
  n[22] = static_cast<std::uint8_t>(counter);
  n[23] = last ? 1 : 0;
  return n;
}

// Builds a blob with libsodium: the given shift, and the flag of each chunk
// given explicitly so that wrongly flagged blobs can be made.
Bytes build_blob(const crypto::Key& key, std::uint8_t shift, const Bytes& content,
                 std::vector<bool> flags = {}) {
  Bytes header = {'W', 'F', 'B', '1', 1, 0, shift, 0};
  header.resize(27);
  randombytes_buf(header.data() + 8, 19);
  const std::size_t chunk = std::size_t{1} << shift;
  std::vector<Bytes> pieces;
  for (std::size_t off = 0;; off += chunk) {
    const std::size_t n = std::min(chunk, content.size() - off);
    pieces.emplace_back(content.begin() + off, content.begin() + off + n);
    if (n < chunk) break;
  }
  if (flags.empty()) {
    flags.assign(pieces.size(), false);
    flags.back() = true;
  }
  Bytes out = header;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto nonce = nonce_for(header, static_cast<std::uint32_t>(i), flags[i]);
    Bytes sealed(pieces[i].size() + 16);
    unsigned long long len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &len, pieces[i].data(),
                                               pieces[i].size(), header.data(), header.size(),
                                               nullptr, nonce.data(), key.data());
    out.insert(out.end(), sealed.begin(), sealed.end());
  }
  return out;
}

// Opens chunk i of a written blob independently.
std::optional<Bytes> open_chunk(const crypto::Key& key, const Bytes& blob, std::size_t offset,
                                std::size_t len, std::uint32_t counter, bool last) {
  const Bytes header(blob.begin(), blob.begin() + 27);
  const auto nonce = nonce_for(header, counter, last);
  Bytes plain(len - 16);
  unsigned long long n = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &n, nullptr, blob.data() + offset,
                                                 len, header.data(), 27, nonce.data(),
                                                 key.data()) != 0) {
    return std::nullopt;
  }
  return plain;
}

TEST(BlobFormat, EmptyContentIsAHeaderAndOneEmptyFinalChunk) {
  ASSERT_GE(sodium_init(), 0);
  TempDir dir;
  const auto key = test_key();
  auto r = write_from(key, {}, dir, "empty.wfb");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size, 0u);
  EXPECT_EQ(r->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const Bytes blob = read_bytes(dir / "empty.wfb");
  ASSERT_EQ(blob.size(), 43u);
  EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 8), (Bytes{'W', 'F', 'B', '1', 1, 0, 18, 0}));
  EXPECT_EQ(open_chunk(key, blob, 27, 16, 0, true), Bytes{});
  EXPECT_EQ(open_chunk(key, blob, 27, 16, 0, false), std::nullopt);
}

TEST(BlobFormat, ExactlyOneChunkOfContentGivesAFullChunkAndAnEmptyFinalOne) {
  ASSERT_GE(sodium_init(), 0);
  TempDir dir;
  const auto key = test_key();
  const Bytes content = pattern(kChunk);
  auto r = write_from(key, content, dir, "one.wfb");
  ASSERT_TRUE(r.has_value());
  const Bytes blob = read_bytes(dir / "one.wfb");
  ASSERT_EQ(blob.size(), 27 + 262160u + 16u);
  EXPECT_EQ(open_chunk(key, blob, 27, kSealedChunk, 0, false), content);
  EXPECT_EQ(open_chunk(key, blob, 27 + kSealedChunk, 16, 1, true), Bytes{});
  EXPECT_EQ(r->sha256, to_hex(crypto::sha256(content)));
}

TEST(BlobFormat, EveryNonceIsFreshAndItsPrefixIsRandom) {
  TempDir dir;
  const auto key = test_key();
  ASSERT_TRUE(write_from(key, pattern(10), dir, "a.wfb"));
  ASSERT_TRUE(write_from(key, pattern(10), dir, "b.wfb"));
  const Bytes a = read_bytes(dir / "a.wfb"), b = read_bytes(dir / "b.wfb");
  EXPECT_NE(Bytes(a.begin() + 8, a.begin() + 27), Bytes(b.begin() + 8, b.begin() + 27));
  EXPECT_NE(a, b);
}

TEST(BlobFormat, ContentReadsBackAtEverySizeAroundChunkBoundaries) {
  TempDir dir;
  const auto key = test_key();
  // The last size spans more chunks than the writer keeps for its digest thread.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, kChunk - 1, kChunk, kChunk + 1,
                        3 * kChunk + 5, 2 * kChunk, 19 * kChunk + 3}) {
    SCOPED_TRACE(n);
    const Bytes content = pattern(n);
    auto r = write_from(key, content, dir, "x.wfb");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size, n);
    EXPECT_EQ(r->sha256, to_hex(crypto::sha256(content)));
    const auto expected_size = 27 + (n / kChunk) * kSealedChunk + (n % kChunk) + 16;
    EXPECT_EQ(std::filesystem::file_size(dir / "x.wfb"), expected_size);
    EXPECT_EQ(read_all(key, dir / "x.wfb"), content);
    EXPECT_TRUE(verify_blob(key, dir / "x.wfb", r->size, r->sha256).has_value());
  }
}

TEST(BlobFormat, ReadersAcceptShiftsTwelveToTwentyTwo) {
  TempDir dir;
  const auto key = test_key();
  for (int s : {12, 13, 22}) {
    const auto shift = static_cast<std::uint8_t>(s);
    SCOPED_TRACE(shift);
    const Bytes content = pattern((std::size_t{1} << shift) * 2 + 77);
    write_file(dir / "s.wfb", build_blob(key, shift, content));
    EXPECT_EQ(read_all(key, dir / "s.wfb"), content);
  }
  for (int s : {0, 11, 23, 255}) {
    const auto shift = static_cast<std::uint8_t>(s);
    SCOPED_TRACE(shift);
    Bytes blob = build_blob(key, 12, pattern(100));
    blob[6] = shift;
    write_file(dir / "s.wfb", blob);
    auto r = read_all(key, dir / "s.wfb");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), K::unsupported_version);
  }
}

TEST(BlobTamper, EveryDamagedBlobIsRefused) {
  TempDir dir;
  const auto key = test_key();
  const Bytes content = pattern(2 * kChunk + 1000);
  ASSERT_TRUE(write_from(key, content, dir, "good.wfb"));
  const Bytes good = read_bytes(dir / "good.wfb");
  ASSERT_EQ(good.size(), 27 + 2 * kSealedChunk + 1016);

  struct Case {
    std::string what;
    Bytes blob;
    K expected;
  };
  std::vector<Case> cases;
  cases.push_back({"cut after the first chunk",
                   Bytes(good.begin(), good.begin() + 27 + kSealedChunk), K::corrupted});
  cases.push_back({"cut after the second chunk",
                   Bytes(good.begin(), good.begin() + 27 + 2 * kSealedChunk), K::corrupted});
  cases.push_back({"header only", Bytes(good.begin(), good.begin() + 27), K::corrupted});
  cases.push_back({"short header", Bytes(good.begin(), good.begin() + 26), K::corrupted});
  cases.push_back({"cut inside the last chunk", Bytes(good.begin(), good.end() - 1), K::corrupted});
  {
    Bytes swapped = good;
    std::swap_ranges(swapped.begin() + 27, swapped.begin() + 27 + kSealedChunk,
                     swapped.begin() + 27 + kSealedChunk);
    cases.push_back({"first two chunks swapped", swapped, K::corrupted});
  }
  {
    Bytes extra = good;
    extra.push_back(0);
    cases.push_back({"a byte after the final chunk", extra, K::corrupted});
  }
  {
    Bytes flipped = good;
    flipped[27 + kSealedChunk + 5] ^= 1;
    cases.push_back({"a ciphertext bit", flipped, K::corrupted});
  }
  // Cut at a chunk boundary and the new last chunk flagged as last: only the
  // key holder can do that, and a wrongly flagged chunk never opens.
  cases.push_back({"final chunk not flagged", build_blob(key, 18, content, {false, false, false}),
                   K::corrupted});
  cases.push_back({"middle chunk flagged as last",
                   build_blob(key, 18, content, {false, true, true}), K::corrupted});
  cases.push_back({"a shift the chunks were not written with",
                   [&] {
                     Bytes b = good;
                     b[6] = 17;
                     return b;
                   }(),
                   K::corrupted});
  for (std::size_t i = 0; i < 27; ++i) {
    Bytes b = good;
    b[i] ^= 0x01;
    // Version, reserved bytes and a shift out of range are unsupported; everything
    // else in the header is authenticated.
    const K k = (i == 4 || i == 5 || i == 7) ? K::unsupported_version : K::corrupted;
    cases.push_back({"header byte " + std::to_string(i), b, k});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "bad.wfb", c.blob);
    auto r = read_all(key, dir / "bad.wfb");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.expected);
  }

  auto other = test_key();
  auto wrong_key = read_all(other, dir / "good.wfb");
  ASSERT_FALSE(wrong_key.has_value());
  EXPECT_EQ(wrong_key.error(), K::corrupted);
  auto missing = read_all(key, dir / "missing.wfb");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), K::not_found);
}

TEST(BlobVerify, AMismatchedSizeOrDigestIsCorrupted) {
  TempDir dir;
  const auto key = test_key();
  auto r = write_from(key, pattern(5000), dir, "v.wfb");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(verify_blob(key, dir / "v.wfb", 5000, r->sha256).has_value());
  EXPECT_EQ(verify_blob(key, dir / "v.wfb", 4999, r->sha256).error(), K::corrupted);
  std::string other = r->sha256;
  other[0] = other[0] == '0' ? '1' : '0';
  EXPECT_EQ(verify_blob(key, dir / "v.wfb", 5000, other).error(), K::corrupted);
}

TEST(BlobRead, ASinkThatStopsEndsTheReadEarly) {
  TempDir dir;
  const auto key = test_key();
  ASSERT_TRUE(write_from(key, pattern(3 * kChunk), dir, "r.wfb"));
  std::size_t calls = 0;
  auto r = read_blob(key, dir / "r.wfb",
                     [&](std::span<const std::uint8_t>) -> std::expected<bool, VaultError> {
                       ++calls;
                       return false;
                     });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(*r, kChunk);
}

}  // namespace
}  // namespace wf::vault
