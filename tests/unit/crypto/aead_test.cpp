/*
 * Checks the authenticated encryption functions against a published vector, against libsodium
 * called directly, and against each other in round trips. Sealed data is the ciphertext followed
 * by a tag of kTagBytes, and the tests rely on that layout for sizes and for tampering. Changed or
 * truncated input must be reported as an authentication failure, while breaking a size limit gives
 * too_large. The last test covers the random source that supplies keys and nonces to several of
 * the others.
 */
#include "wf/crypto/aead.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>

#include "crypto/hex_util.hpp"
#include "wf/crypto/rng.hpp"

namespace wf::crypto {
namespace {

using testing::bytes;
using testing::hex;
using testing::unhex;

// Uses the first 32 bytes of b, which must hold at least that many; the fixed-size span does not
// check it.
Key key_from(std::span<const std::uint8_t> b) {
  return Key(std::span<const std::uint8_t, 32>(b.data(), 32));
}

// Copies as many bytes as a Nonce holds, so b must not be shorter.
Nonce nonce_from(std::span<const std::uint8_t> b) {
  Nonce n{};
  std::memcpy(n.data(), b.data(), n.size());
  return n;
}

std::vector<std::uint8_t> random_vec(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  // An empty vector may have a null data pointer, so nothing is requested for size 0.
  if (n != 0) randombytes_buf(v.data(), v.size());
  return v;
}

TEST(CryptoAead, IetfDraftXChaChaVector) {
  // draft-irtf-cfrg-xchacha, section A.3.1.
  const auto key =
      key_from(unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"));
  const auto nonce = nonce_from(unhex("404142434445464748494a4b4c4d4e4f5051525354555657"));
  const auto ad = unhex("50515253c0c1c2c3c4c5c6c7");
  const std::string_view plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  // The first four pieces are the 114 ciphertext bytes, the same length as the text; the last
  // piece is the 16-byte tag.
  const std::string expected =
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
      "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
      "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
      "21f9664c97637da9768812f615c68b13b52e"
      "c0875924c1c7987947deafd8780acf49";

  auto sealed = aead_seal(key, nonce, bytes(plain), ad);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(hex(*sealed), expected);

  auto opened = aead_open(key, nonce, *sealed, ad);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), plain);
}

TEST(CryptoAead, MatchesLibsodiumAcrossSizes) {
  // sodium_init returns 1 when the library is already initialised, which is fine here; only a
  // negative result is a failure.
  ASSERT_GE(sodium_init(), 0);
  // The small sizes sit on both sides of the 64-byte ChaCha20 block, where handling of a partial
  // block could go wrong; the last one is 1 MiB.
  for (std::size_t size : {0u, 1u, 63u, 64u, 65u, 1u << 20}) {
    SCOPED_TRACE(size);
    const auto k = random_vec(32);
    const auto n = random_vec(24);
    const auto plain = random_vec(size);
    // Varies the associated data along with the text: 0, 1, 23, 24, 25 and 16 bytes for the six
    // sizes.
    const auto ad = random_vec(size % 40);
    const Key key = key_from(k);
    const Nonce nonce = nonce_from(n);

    std::vector<std::uint8_t> ref(size + kTagBytes);
    unsigned long long ref_len = 0;
    // The null argument is the secret nonce, which this construction does not use.
    crypto_aead_xchacha20poly1305_ietf_encrypt(ref.data(), &ref_len, plain.data(), plain.size(),
                                               ad.data(), ad.size(), nullptr, n.data(), k.data());
    ASSERT_EQ(ref_len, ref.size());

    auto ours = aead_seal(key, nonce, plain, ad);
    ASSERT_TRUE(ours);
    EXPECT_TRUE(*ours == ref);

    // Opens libsodium's output rather than our own, so compatibility is checked in both
    // directions.
    auto opened = aead_open(key, nonce, ref, ad);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(std::equal(opened->begin(), opened->end(), plain.begin(), plain.end()));
  }
}

TEST(CryptoAead, ShortAndEmptyInputs) {
  const Key key = *random_key();
  const Nonce nonce = *random_nonce();

  // With no text there is still a tag, so the sealed form is exactly kTagBytes long and opening it
  // succeeds with an empty result.
  auto empty = aead_seal(key, nonce, {}, {});
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->size(), kTagBytes);
  auto opened = aead_open(key, nonce, *empty, {});
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());

  // Fifteen bytes cannot hold a 16-byte tag. Such input must be refused before any tag position is
  // computed from its length, and it reports the same error as a wrong tag.
  auto short_open = aead_open(key, nonce, std::span(*empty).first(15), {});
  ASSERT_FALSE(short_open);
  EXPECT_EQ(short_open.error(), CryptoError::authentication);
  EXPECT_EQ(aead_open(key, nonce, {}, {}).error(), CryptoError::authentication);
}

// Changes one thing at a time, starting from a fresh copy on each pass, so that no failure can be
// due to an earlier change.
TEST(CryptoAead, AnyTamperingFailsAuthentication) {
  const Key key = *random_key();
  const Nonce nonce = *random_nonce();
  const auto plain = random_vec(37);
  auto ad = random_vec(9);
  auto sealed = *aead_seal(key, nonce, plain, ad);

  // Covers 37 + 16 = 53 bytes, so the loop passes through the ciphertext and then the tag.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    auto bad = sealed;
    bad[i] ^= 0x01;
    auto r = aead_open(key, nonce, bad, ad);
    ASSERT_FALSE(r) << "sealed byte " << i;
    EXPECT_EQ(r.error(), CryptoError::authentication);
  }
  for (std::size_t i = 0; i < nonce.size(); ++i) {
    Nonce bad = nonce;
    bad[i] ^= 0x80;
    ASSERT_FALSE(aead_open(key, bad, sealed, ad)) << "nonce byte " << i;
  }
  for (std::size_t i = 0; i < ad.size(); ++i) {
    auto bad = ad;
    bad[i] ^= 0x01;
    ASSERT_FALSE(aead_open(key, nonce, sealed, bad)) << "ad byte " << i;
  }
  // Dropping the last of the nine associated bytes must fail too, as must a different key.
  EXPECT_FALSE(aead_open(key, nonce, sealed, std::span(ad).first(8)));
  EXPECT_FALSE(aead_open(*random_key(), nonce, sealed, ad));
}

TEST(CryptoAead, SizeLimits) {
  const Key key = *random_key();
  const Nonce nonce = *random_nonce();
  // One byte over the limit; the first call below sees it through a view that is one byte shorter.
  std::vector<std::uint8_t> big(kMaxPlaintext + 1, 0x42);

  auto sealed = aead_seal(key, nonce, std::span(big).first(kMaxPlaintext), {});
  ASSERT_TRUE(sealed);
  ASSERT_EQ(sealed->size(), kMaxPlaintext + kTagBytes);
  auto opened = aead_open(key, nonce, *sealed, {});
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size(), kMaxPlaintext);

  auto too_big = aead_seal(key, nonce, big, {});
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), CryptoError::too_large);

  // One byte longer than the largest valid sealed message. The tag would be wrong as well, so
  // getting too_large shows that the size is checked first.
  sealed->push_back(0);
  auto too_big_open = aead_open(key, nonce, *sealed, {});
  ASSERT_FALSE(too_big_open);
  EXPECT_EQ(too_big_open.error(), CryptoError::too_large);
}

TEST(CryptoAead, SealIntoBuffer) {
  const Key key = *random_key();
  const Nonce nonce = *random_nonce();
  const auto plain = random_vec(100);
  const auto ad = random_vec(5);
  // The allocating variant gives the reference that the buffer variant has to match.
  const auto expected = *aead_seal(key, nonce, plain, ad);

  // Exact buffer, larger buffer (only the prefix is written) and in place.
  std::vector<std::uint8_t> exact(plain.size() + kTagBytes);
  ASSERT_TRUE(aead_seal_into(key, nonce, plain, ad, exact));
  EXPECT_TRUE(exact == expected);

  // The filler 0xee makes a write past the sealed bytes visible at the end of the buffer.
  std::vector<std::uint8_t> larger(plain.size() + kTagBytes + 8, 0xee);
  ASSERT_TRUE(aead_seal_into(key, nonce, plain, ad, larger));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), larger.begin()));
  EXPECT_EQ(larger.back(), 0xee);

  std::vector<std::uint8_t> in_place(plain.size() + kTagBytes);
  std::copy(plain.begin(), plain.end(), in_place.begin());
  // Input and output start at the same address. The buffer is 116 bytes for 100 bytes of text,
  // which leaves room for the tag.
  ASSERT_TRUE(aead_seal_into(key, nonce, std::span(in_place).first(plain.size()), ad, in_place));
  EXPECT_TRUE(in_place == expected);

  // At 115 bytes the buffer is one short. The filler must be untouched afterwards, so the size has
  // to be checked before any output is written.
  std::vector<std::uint8_t> small(plain.size() + kTagBytes - 1, 0xee);
  auto r = aead_seal_into(key, nonce, plain, ad, small);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CryptoError::too_large);
  EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](auto b) { return b == 0xee; }));
}

TEST(CryptoRng, FillsEveryByteOfAnyLength) {
  for (std::size_t n : {0u, 1u, 31u, 32u, 33u, 64u, 1000u}) {
    SCOPED_TRACE(n);
    std::vector<std::uint8_t> a(n, 0), b(n, 0);
    ASSERT_TRUE(random_bytes(a));
    ASSERT_TRUE(random_bytes(b));
    // The tail check needs 16 elements. Shorter draws are tested for success alone, since two
    // single random bytes are equal once in 256 tries.
    if (n >= 16) {
      // The last 16 bytes are filled (a zero tail would mean a piece was skipped)
      // and two draws differ.
      EXPECT_FALSE(std::all_of(a.end() - 16, a.end(), [](auto x) { return x == 0; }));
      EXPECT_NE(a, b);
    }
  }
  auto k1 = random_key(), k2 = random_key();
  ASSERT_TRUE(k1 && k2);
  EXPECT_NE(hex(k1->span()), hex(k2->span()));
  auto n1 = random_nonce(), n2 = random_nonce();
  ASSERT_TRUE(n1 && n2);
  EXPECT_NE(*n1, *n2);
}

}  // namespace
}  // namespace wf::crypto
