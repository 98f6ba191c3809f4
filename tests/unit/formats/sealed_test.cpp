/*
 * Checks the sealed envelope from both sides against a second implementation written here on bare
 * libsodium. Files from seal are taken apart by sodium_open, and files from sodium_seal, whose
 * header and body can be malformed at will under a valid tag, go to open_sealed. One layout runs
 * through the tests: a 32-byte header, the encrypted padded body and a 16-byte tag. The rest pins
 * down which error kind comes out, and with it the order in which the header fields and the tag
 * are checked.
 */
#include "wf/vault/sealed.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <functional>
#include <string>

namespace wf::vault {
namespace {

using K = VaultError::Kind;

constexpr SealedKind kKinds[] = {SealedKind::record, SealedKind::index, SealedKind::key_record,
                                 SealedKind::manifest};
// Indexed by the numeric value of the kind, so the order must follow the enum; the header's kind
// byte is that index plus one.
constexpr const char* kMagics[] = {"WFR1", "WFI1", "WFK1", "WFM1"};

crypto::Key test_key(std::uint8_t seed) {
  crypto::Key k;
  for (std::size_t i = 0; i < k.size(); ++i) k.data()[i] = static_cast<std::uint8_t>(seed + i);
  return k;
}

std::vector<std::uint8_t> text_bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  // Multiplying by 7 walks through all 256 byte values before repeating, starting 3, 10, 17.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return v;
}

// An independent opener: header fields by hand, libsodium for the cipher, padding by
// hand. Checks the padded layout strictly and returns the plaintext.
std::optional<std::vector<std::uint8_t>> sodium_open(SealedKind kind, const crypto::Key& key,
                                                     const std::vector<std::uint8_t>& file) {
  const auto k = static_cast<std::size_t>(kind);
  // 48 bytes is the least possible: 32 of header and 16 of tag around an empty body. Bytes 8 to 31
  // of the header are the nonce.
  if (file.size() < 48 || std::memcmp(file.data(), kMagics[k], 4) != 0 || file[4] != 1 ||
      file[5] != k + 1 || file[6] != 0 || file[7] != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> padded(file.size() - 48);
  unsigned long long plen = 0;
  // The whole 32-byte header goes in as associated data, so the tag also covers the magic,
  // version, kind and reserved bytes.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(padded.data(), &plen, nullptr, file.data() + 32,
                                                 file.size() - 32, file.data(), 32, file.data() + 8,
                                                 key.data()) != 0) {
    return std::nullopt;
  }
  // Zeros at the end of the plaintext survive, because the marker stands after them: 61 00 80 00
  // 00 is cut back to the 80 and yields 61 00.
  std::size_t end = padded.size();
  while (end > 0 && padded[end - 1] == 0) --end;
  if (end == 0 || padded[end - 1] != 0x80) return std::nullopt;
  padded.resize(end - 1);
  return padded;
}

// An independent sealer: the caller chooses every header byte and the padded body.
std::vector<std::uint8_t> sodium_seal(const std::array<std::uint8_t, 8>& head,
                                      const crypto::Key& key,
                                      const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> file(32 + body.size() + 16);
  std::memcpy(file.data(), head.data(), 8);
  randombytes_buf(file.data() + 8, 24);
  unsigned long long clen = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(file.data() + 32, &clen, body.data(), body.size(),
                                             file.data(), 32, nullptr, file.data() + 8, key.data());
  return file;
}

std::array<std::uint8_t, 8> head_of(SealedKind kind) {
  const auto k = static_cast<std::size_t>(kind);
  // Zeroed at the start, which leaves the reserved bytes 6 and 7 as the format wants them.
  std::array<std::uint8_t, 8> h{};
  std::memcpy(h.data(), kMagics[k], 4);
  h[4] = 1;
  h[5] = static_cast<std::uint8_t>(k + 1);
  return h;
}

std::vector<std::uint8_t> padded_body(const std::vector<std::uint8_t>& plain, std::size_t len) {
  std::vector<std::uint8_t> b(plain);
  // len must be greater than plain.size(), or the resize cuts off the marker. An empty plaintext
  // with len 256 gives 80 and then 255 zeros.
  b.push_back(0x80);
  b.resize(len, 0);
  return b;
}

TEST(FormatsSealed, PaddingClasses) {
  // The marker needs one byte, so 255 still fits 256 while 256 moves up to 512. Sizes double up to
  // 16384 and then grow in steps of 8192: 16384 becomes 24576, and 100000 becomes 13 steps,
  // 106496.
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 256},       {1, 256},         {255, 256},
      {256, 512},     {511, 512},       {512, 1024},
      {1023, 1024},   {1024, 2048},     {2047, 2048},
      {2048, 4096},   {4095, 4096},     {4096, 8192},
      {8191, 8192},   {8192, 16384},    {16383, 16384},
      {16384, 24576}, {100000, 106496}, {kMaxSealedPlaintext, 67108864},
  };
  for (const auto& [len, want] : cases) EXPECT_EQ(padded_length(len), want) << len;
}

TEST(FormatsSealed, SealedSizesAndRoundTripAcrossClasses) {
  const crypto::Key key = test_key(1);
  const std::size_t lengths[] = {0,    255,  256,   511,   512,
                                 8191, 8192, 16383, 16384, kMaxSealedPlaintext};
  for (std::size_t len : lengths) {
    const auto plain = pattern(len);
    auto file = seal(SealedKind::index, key, plain);
    ASSERT_TRUE(file) << len;
    EXPECT_EQ(file->size(), 32 + padded_length(len) + 16) << len;
    auto opened = open_sealed(SealedKind::index, key, *file);
    ASSERT_TRUE(opened) << len;
    EXPECT_TRUE(std::equal(opened->begin(), opened->end(), plain.begin(), plain.end())) << len;
  }
  // An empty plaintext still takes the smallest class: 32 + 256 + 16 = 304.
  EXPECT_EQ(seal(SealedKind::record, key, {})->size(), 304u);

  const auto too_big = pattern(kMaxSealedPlaintext + 1);
  auto r = seal(SealedKind::record, key, too_big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), K::crypto);
}

TEST(FormatsSealed, OurSealOpensWithIndependentDecoder) {
  const crypto::Key key = test_key(9);
  for (SealedKind kind : kKinds) {
    for (std::size_t len : {std::size_t{0}, std::size_t{37}, std::size_t{256}, std::size_t{9000}}) {
      const auto plain = pattern(len);
      auto file = seal(kind, key, plain);
      ASSERT_TRUE(file);
      // Strict layout: magic, version, kind + 1, zero reserved bytes, then the padded body.
      const auto k = static_cast<std::size_t>(kind);
      EXPECT_EQ(std::string(file->begin(), file->begin() + 4), kMagics[k]);
      EXPECT_EQ((*file)[4], 1);
      EXPECT_EQ((*file)[5], k + 1);
      EXPECT_EQ((*file)[6], 0);
      EXPECT_EQ((*file)[7], 0);
      auto opened = sodium_open(kind, key, *file);
      ASSERT_TRUE(opened) << len;
      EXPECT_EQ(*opened, plain);
    }
  }
}

TEST(FormatsSealed, EverySealDrawsAFreshNonce) {
  const crypto::Key key = test_key(2);
  const auto plain = text_bytes("same plaintext");
  auto a = seal(SealedKind::record, key, plain);
  auto b = seal(SealedKind::record, key, plain);
  ASSERT_TRUE(a && b);
  // Bytes 8 to 31 hold the nonce. XChaCha20-Poly1305 loses its secrecy if a nonce repeats under
  // one key, so equal plaintexts must still give different files.
  EXPECT_FALSE(std::equal(a->begin() + 8, a->begin() + 32, b->begin() + 8));
  EXPECT_NE(*a, *b);
}

TEST(FormatsSealed, IndependentSealOpensWithOurCode) {
  const crypto::Key key = test_key(3);
  const auto plain = text_bytes("{\"id\":\"x\"}");
  for (SealedKind kind : kKinds) {
    auto file = sodium_seal(head_of(kind), key, padded_body(plain, 256));
    auto opened = open_sealed(kind, key, file);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(std::equal(opened->begin(), opened->end(), plain.begin(), plain.end()));
  }
  // The reader strips zeros and the marker; it does not insist on the size class.
  auto odd = sodium_seal(head_of(SealedKind::record), key, padded_body(plain, 300));
  auto opened = open_sealed(SealedKind::record, key, odd);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size(), plain.size());
  // Trailing 0x80 bytes of the plaintext itself survive: only the last marker is removed.
  const auto tricky = text_bytes("ends\x80");
  auto t = open_sealed(SealedKind::record, key,
                       sodium_seal(head_of(SealedKind::record), key, padded_body(tricky, 256)));
  ASSERT_TRUE(t);
  EXPECT_EQ(std::vector<std::uint8_t>(t->begin(), t->end()), tricky);
}

TEST(FormatsSealed, MalformedPaddingIsCorrupted) {
  const crypto::Key key = test_key(4);
  // These bodies are sealed with a valid tag, so only the padding check can refuse them. The
  // zeros-only body leaves nothing after stripping, no_marker stops at 0x42, the last pattern
  // byte, and no_padding ends in 0x7f, with neither a zero to strip nor a marker.
  std::vector<std::uint8_t> zeros_only(256, 0);
  std::vector<std::uint8_t> no_marker = pattern(10);
  no_marker.resize(256, 0);
  std::vector<std::uint8_t> wrong_marker = pattern(10);
  wrong_marker.push_back(0x81);
  wrong_marker.resize(256, 0);
  std::vector<std::uint8_t> no_padding = pattern(256);
  no_padding.back() = 0x7f;
  const std::vector<std::uint8_t> bodies[] = {{}, zeros_only, no_marker, wrong_marker, no_padding};
  for (const auto& body : bodies) {
    auto file = sodium_seal(head_of(SealedKind::record), key, body);
    auto r = open_sealed(SealedKind::record, key, file);
    ASSERT_FALSE(r) << body.size();
    EXPECT_EQ(r.error(), K::corrupted) << body.size();
  }
}

TEST(FormatsSealed, WrongKindIsCorrupted) {
  const crypto::Key key = test_key(5);
  for (SealedKind written : kKinds) {
    auto file = seal(written, key, text_bytes("x"));
    ASSERT_TRUE(file);
    for (SealedKind expected : kKinds) {
      // The files share one key, so the kind alone decides.
      auto r = open_sealed(expected, key, *file);
      if (written == expected) {
        EXPECT_TRUE(r);
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), K::corrupted);
      }
    }
  }
  // Right magic, kind byte of another kind, valid tag: still refused.
  auto head = head_of(SealedKind::record);
  head[5] = 2;
  auto file = sodium_seal(head, key, padded_body({}, 256));
  auto r = open_sealed(SealedKind::record, key, file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), K::corrupted);
}

TEST(FormatsSealed, VersionAndReservedBytesAreUnsupportedEvenWithAValidTag) {
  const crypto::Key key = test_key(6);
  struct Case {
    std::size_t offset;
    std::uint8_t value;
  };
  // sodium_seal computes the tag over the altered header, so authentication would succeed and the
  // refusal comes from the header check. Version 0 is refused like version 2, and both reserved
  // bytes must be zero.
  for (const Case c : {Case{4, 2}, Case{4, 0}, Case{6, 1}, Case{7, 0xff}}) {
    auto head = head_of(SealedKind::record);
    head[c.offset] = c.value;
    auto file = sodium_seal(head, key, padded_body({}, 256));
    auto r = open_sealed(SealedKind::record, key, file);
    ASSERT_FALSE(r) << c.offset;
    EXPECT_EQ(r.error(), K::unsupported_version) << c.offset;
  }
}

TEST(FormatsSealed, EveryTamperedByteIsRefused) {
  const crypto::Key key = test_key(7);
  const auto original = seal(SealedKind::record, key, text_bytes("secret"));
  ASSERT_TRUE(original);
  for (std::size_t i = 0; i < original->size(); ++i) {
    auto file = *original;
    file[i] ^= 0x01;
    // Bytes 4, 6 and 7 are the version and reserved bytes, which are checked before the tag.
    // Flipping byte 5 turns the record's 1 into 0, a wrong kind, and that counts as corrupted,
    // like a bad magic or tag.
    const K want = (i == 4 || i == 6 || i == 7) ? K::unsupported_version : K::corrupted;
    auto r = open_sealed(SealedKind::record, key, file);
    ASSERT_FALSE(r) << "byte " << i;
    EXPECT_EQ(r.error(), want) << "byte " << i;
  }
}

TEST(FormatsSealed, ChecksRunInOrder) {
  const crypto::Key key = test_key(8);
  const auto good = *seal(SealedKind::record, key, text_bytes("x"));
  using Edit = std::function<void(std::vector<std::uint8_t>&)>;
  struct Case {
    const char* what;
    Edit edit;
    K want;
  };
  // Several edits break two things at once, and the error kind tells which check came first. The
  // order is length, magic, version, kind, reserved bytes, tag.
  const Case cases[] = {
      {"empty", [](auto& f) { f.clear(); }, K::corrupted},
      {"47 bytes with version 2",
       [](auto& f) {
         // One byte under the minimum: the size is judged before the version, or this would be
         // unsupported_version.
         f.resize(47);
         f[4] = 2;
       },
       K::corrupted},
      {"48 bytes, valid header", [](auto& f) { f.resize(48); }, K::corrupted},
      {"magic before version",
       [](auto& f) {
         f[0] = 'X';
         f[4] = 2;
       },
       K::corrupted},
      {"version before kind",
       [](auto& f) {
         // Looking at the kind first would give corrupted here.
         f[4] = 2;
         f[5] = 9;
       },
       K::unsupported_version},
      {"kind before reserved",
       [](auto& f) {
         f[5] = 9;
         f[6] = 1;
       },
       K::corrupted},
      {"reserved before tag",
       [](auto& f) {
         // The last byte belongs to the tag, so a tag check made first would report corrupted.
         f[7] = 1;
         f.back() ^= 1;
       },
       K::unsupported_version},
      {"tag", [](auto& f) { f[40] ^= 0x80; }, K::corrupted},
  };
  for (const auto& c : cases) {
    // Each case edits its own copy, so the edits do not add up.
    auto file = good;
    c.edit(file);
    auto r = open_sealed(SealedKind::record, key, file);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.want) << c.what;
  }
  auto other_key = open_sealed(SealedKind::record, test_key(9), good);
  ASSERT_FALSE(other_key);
  EXPECT_EQ(other_key.error(), K::corrupted);
}

}  // namespace
}  // namespace wf::vault
