/*
 * Derives key material from a passphrase with bcrypt-pbkdf. bcrypt_pbkdf hashes the passphrase
 * once, then for each output block hashes the salt with a block counter and runs bcrypt_hash for
 * the given number of rounds, XORing the results. bcrypt_hash keys a fresh Blowfish through expand
 * and encrypts a fixed text with it; stream_word supplies the input as cyclic 32-bit words.
 */
#include "ssh/bcrypt_pbkdf.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "ssh/blowfish_tables.hpp"
#include "wf/crypto/hash.hpp"
#include "wf/crypto/secret.hpp"

namespace wf::crypto::ssh {

namespace {

// The next four bytes of a cyclically repeated input, big-endian.
std::uint32_t stream_word(std::span<const std::uint8_t> in, std::size_t& pos) noexcept {
  std::uint32_t w = 0;
  for (int i = 0; i < 4; ++i) {
    // Wraps before reading, so the input must not be empty; expand tests for that before it calls.
    // With three bytes a b c the first two words are abca and bcab.
    if (pos >= in.size()) pos = 0;
    w = (w << 8) | in[pos++];
  }
  return w;
}

}  // namespace

Blowfish::Blowfish() noexcept {
  std::memcpy(p_, kBlowfishP, sizeof p_);
  std::memcpy(s_, kBlowfishS, sizeof s_);
}

Blowfish::~Blowfish() {
  wipe(p_, sizeof p_);
  wipe(s_, sizeof s_);
}

void Blowfish::encrypt(std::uint32_t& l, std::uint32_t& r) const noexcept {
  auto f = [this](std::uint32_t x) {
    return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xff]) ^ s_[2][(x >> 8) & 0xff]) + s_[3][x & 0xff];
  };
  std::uint32_t xl = l ^ p_[0];
  std::uint32_t xr = r;
  // Each pass does two Feistel rounds that trade the roles of xl and xr instead of swapping them,
  // so 16 rounds take eight passes.
  for (int i = 1; i <= 16; i += 2) {
    xr ^= f(xl) ^ p_[i];
    xl ^= f(xr) ^ p_[i + 1];
  }
  l = xr ^ p_[17];
  r = xl;
}

void Blowfish::expand(std::span<const std::uint8_t> data,
                      std::span<const std::uint8_t> key) noexcept {
  std::size_t pos = 0;
  if (!key.empty()) {
    for (auto& p : p_) p ^= stream_word(key, pos);
  }
  pos = 0;
  // Both halves carry over from one pair to the next, through the P-array and into the S-boxes,
  // and encrypt already uses the entries replaced so far. The order of the two loops below
  // therefore matters.
  std::uint32_t l = 0, r = 0;
  auto next = [&](std::uint32_t& a, std::uint32_t& b) {
    if (!data.empty()) {
      l ^= stream_word(data, pos);
      r ^= stream_word(data, pos);
    }
    encrypt(l, r);
    a = l;
    b = r;
  };
  for (int i = 0; i < 18; i += 2) next(p_[i], p_[i + 1]);
  for (auto& box : s_) {
    for (int k = 0; k < 256; k += 2) next(box[k], box[k + 1]);
  }
  wipe(&l, sizeof l);
  wipe(&r, sizeof r);
}

namespace {

constexpr std::size_t kHashSize = 32;

// One block of bcrypt-pbkdf: a bcrypt-like hash of the hashed passphrase and salt.
void bcrypt_hash(std::span<const std::uint8_t, 64> pass, std::span<const std::uint8_t, 64> salt,
                 std::span<std::uint8_t, kHashSize> out) {
  Blowfish bf;
  bf.expand(salt, pass);
  for (int i = 0; i < 64; ++i) {
    bf.expand({}, salt);
    bf.expand({}, pass);
  }
  static constexpr char kMagic[] = "OxychromaticBlowfishSwatDynamite";
  std::array<std::uint32_t, 8> cdata{};
  std::size_t pos = 0;
  const std::span<const std::uint8_t> magic(reinterpret_cast<const std::uint8_t*>(kMagic),
                                            kHashSize);
  for (auto& w : cdata) w = stream_word(magic, pos);
  for (int i = 0; i < 64; ++i) {
    for (std::size_t j = 0; j < cdata.size(); j += 2) bf.encrypt(cdata[j], cdata[j + 1]);
  }
  // Words out little-endian, as the reference implementation writes them.
  for (std::size_t i = 0; i < cdata.size(); ++i) {
    for (std::size_t b = 0; b < 4; ++b)
      out[4 * i + b] = static_cast<std::uint8_t>(cdata[i] >> (8 * b));
  }
  wipe(cdata.data(), sizeof cdata);
}

}  // namespace

bool bcrypt_pbkdf(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> salt,
                  std::uint32_t rounds, std::span<std::uint8_t> out) {
  if (rounds < 1 || salt.empty() || out.empty() || out.size() > kHashSize * kHashSize) return false;
  if (salt.size() > (1u << 20)) return false;
  // For 48 bytes out, stride is 2 and amt is 24: the first block fills the even positions and the
  // second the odd ones.
  const std::size_t stride = (out.size() + kHashSize - 1) / kHashSize;
  const std::size_t amt = (out.size() + stride - 1) / stride;

  SecretArray<64> pass_hash;
  {
    auto h = sha512(passphrase);
    std::copy(h.begin(), h.end(), pass_hash.data());
    wipe(h.data(), h.size());
  }
  SecretBytes count_salt(salt.begin(), salt.end());
  count_salt.resize(salt.size() + 4);
  SecretArray<64> salt_hash;
  SecretArray<kHashSize> block, acc;

  std::size_t remaining = out.size();
  for (std::uint32_t count = 1; remaining > 0; ++count) {
    for (std::size_t b = 0; b < 4; ++b) {
      // The block counter follows the salt, big-endian and starting at 1.
      count_salt[salt.size() + b] = static_cast<std::uint8_t>(count >> (24 - 8 * b));
    }
    auto h = sha512(count_salt);
    std::copy(h.begin(), h.end(), salt_hash.data());
    bcrypt_hash(pass_hash.span(), salt_hash.span(), block.span());
    std::copy(block.span().begin(), block.span().end(), acc.data());
    for (std::uint32_t i = 1; i < rounds; ++i) {
      // Later rounds hash the previous block in place of the salt, so they can't be reordered or
      // run in parallel.
      h = sha512(block.span());
      std::copy(h.begin(), h.end(), salt_hash.data());
      bcrypt_hash(pass_hash.span(), salt_hash.span(), block.span());
      for (std::size_t j = 0; j < kHashSize; ++j) acc.data()[j] ^= block.data()[j];
    }
    wipe(h.data(), h.size());
    // The output is spread across the blocks: byte i of block `count` lands at
    // i * stride + count - 1, so every block is needed for any prefix.
    const std::size_t take = std::min(amt, remaining);
    std::size_t i = 0;
    for (; i < take; ++i) {
      const std::size_t dest = i * stride + (count - 1);
      // Positions can run out before take does: for 67 bytes, stride is 3 and amt 23, and the
      // second block's last index would be 22 * 3 + 1 = 67.
      if (dest >= out.size()) break;
      out[dest] = acc.data()[i];
    }
    // Subtracts the bytes really written, which may be fewer than take.
    remaining -= i;
  }
  return true;
}

}  // namespace wf::crypto::ssh
