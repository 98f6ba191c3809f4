#include "wf/crypto/keys.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "crypto/hex_util.hpp"
#include "wf/crypto/hash.hpp"
#include "wf/crypto/rng.hpp"

namespace wf::crypto {
namespace {

using testing::bytes;
using testing::hex;
using testing::unhex;

std::string label_bytes(std::span<const std::uint8_t> b) {
  return {b.begin(), b.end()};
}

TEST(CryptoKeys, DeriveSubkeyRfc5869Vectors) {
  // Test case 1 (first 32 bytes of the 42-byte OKM) and test case 3 (no salt, no info).
  const std::vector<std::uint8_t> ikm(22, 0x0b);
  const auto salt = unhex("000102030405060708090a0b0c");
  const std::string info = label_bytes(unhex("f0f1f2f3f4f5f6f7f8f9"));
  EXPECT_EQ(hex(derive_subkey(ikm, salt, info).span()),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
  EXPECT_EQ(hex(derive_subkey(ikm, {}, "").span()),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d");
}

std::string openssl_hkdf(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                         std::string_view info) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()),
                                        ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                        info.size()),
      OSSL_PARAM_construct_end()};
  std::uint8_t out[32];
  const int ok = EVP_KDF_derive(ctx, out, sizeof out, params);
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return ok == 1 ? hex(out) : "error";
}

TEST(CryptoKeys, DeriveSubkeyMatchesOpenSslHkdf) {
  for (std::size_t salt_len : {16u, 64u, 65u, 200u}) {
    SCOPED_TRACE(salt_len);
    std::vector<std::uint8_t> ikm(32), salt(salt_len);
    randombytes_buf(ikm.data(), ikm.size());
    randombytes_buf(salt.data(), salt.size());
    EXPECT_EQ(hex(derive_subkey(ikm, salt, kLabelRecord).span()),
              openssl_hkdf(ikm, salt, kLabelRecord));
  }
}

// The VmFlags and Locked lines of the mapping that holds addr, from /proc/self/smaps.
struct Mapping {
  std::string flags;
  long locked_kb = -1;
};
Mapping mapping_of(const void* addr) {
  const auto a = reinterpret_cast<std::uintptr_t>(addr);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  Mapping m;
  while (std::getline(smaps, line)) {
    std::uintptr_t lo = 0, hi = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> lo >> dash >> hi && dash == '-' && line.find(':') > line.find(' ')) {
      if (inside) break;  // the next mapping starts
      inside = a >= lo && a < hi;
      continue;
    }
    if (!inside) continue;
    if (line.rfind("Locked:", 0) == 0) m.locked_kb = std::stol(line.substr(7));
    if (line.rfind("VmFlags:", 0) == 0) m.flags = line.substr(8) + " ";
  }
  return m;
}

TEST(CryptoKeys, KeySetLivesInLockedMemoryLeftOutOfCoreDumps) {
  const Key mvk = *random_key();
  const std::vector<std::uint8_t> vault_id(16, 7);
  auto set = derive_key_set(mvk, vault_id);
  ASSERT_TRUE(set);
  for (const Key* k : {&set->index(), &set->reuse()}) {
    const Mapping m = mapping_of(k->data());
    EXPECT_NE(m.flags.find(" dd "), std::string::npos) << "not excluded from dumps:" << m.flags;
#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer turns mlock into a no-op
    EXPECT_NE(m.flags.find(" lo "), std::string::npos) << "not locked:" << m.flags;
    EXPECT_GT(m.locked_kb, 0);
#endif
  }
  // Moving hands over the block; the keys stay where they are.
  const std::uint8_t* where = set->record().data();
  KeySet moved = std::move(*set);
  EXPECT_EQ(moved.record().data(), where);
  EXPECT_EQ(hex(moved.record().span()),
            hex(derive_subkey(mvk.span(), vault_id, kLabelRecord).span()));
}

TEST(CryptoKeys, KeySetIsStableAndSeparatedByLabelAndVault) {
  const Key mvk = *random_key();
  std::vector<std::uint8_t> vault_id(16);
  ASSERT_TRUE(random_bytes(vault_id));

  auto a = derive_key_set(mvk, vault_id);
  auto b = derive_key_set(mvk, vault_id);
  ASSERT_TRUE(a && b);
  const Key* ka[] = {&a->index(), &a->record(), &a->filewrap(), &a->backup(), &a->reuse()};
  const Key* kb[] = {&b->index(), &b->record(), &b->filewrap(), &b->backup(), &b->reuse()};
  const std::string_view labels[] = {kLabelIndex, kLabelRecord, kLabelFileWrap, kLabelBackup,
                                     kLabelReuseTag};
  std::set<std::string> seen;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(labels[i]);
    EXPECT_EQ(hex(ka[i]->span()), hex(kb[i]->span()));
    EXPECT_EQ(hex(ka[i]->span()), hex(derive_subkey(mvk.span(), vault_id, labels[i]).span()));
    seen.insert(hex(ka[i]->span()));
  }
  seen.insert(hex(check_value(mvk, vault_id).span()));
  seen.insert(hex(derive_subkey(mvk.span(), vault_id, kLabelBioWrap).span()));
  seen.insert(hex(mvk.span()));
  EXPECT_EQ(seen.size(), 8u) << "every label gives its own key, none equals the input";

  auto other_id = vault_id;
  other_id[15] ^= 1;
  auto c = derive_key_set(mvk, other_id);
  ASSERT_TRUE(c);
  const Key* kc[] = {&c->index(), &c->record(), &c->filewrap(), &c->backup(), &c->reuse()};
  for (int i = 0; i < 5; ++i) EXPECT_NE(hex(ka[i]->span()), hex(kc[i]->span())) << labels[i];
  EXPECT_NE(hex(check_value(mvk, vault_id).span()), hex(check_value(mvk, other_id).span()));
}

TEST(CryptoKeys, CheckValueVerification) {
  const Key mvk = *random_key();
  const std::vector<std::uint8_t> vault_id(16, 7);
  const Key cv = check_value(mvk, vault_id);
  std::array<std::uint8_t, 32> stored{};
  std::copy(cv.span().begin(), cv.span().end(), stored.begin());
  EXPECT_TRUE(verify_check_value(mvk, vault_id, stored));

  for (std::size_t i : {0u, 15u, 31u}) {
    auto bad = stored;
    bad[i] ^= 0x01;
    EXPECT_FALSE(verify_check_value(mvk, vault_id, bad)) << "byte " << i;
  }
  EXPECT_FALSE(verify_check_value(*random_key(), vault_id, stored));
  EXPECT_FALSE(verify_check_value(mvk, std::vector<std::uint8_t>(16, 8), stored));
}

TEST(CryptoKeys, WrapUnwrapRoundTripAndTampering) {
  const Key kek = *random_key();
  const Key mvk = *random_key();
  std::vector<std::uint8_t> ad = {'h', 'e', 'a', 'd', 'e', 'r'};

  auto w = wrap_key(kek, mvk, ad);
  ASSERT_TRUE(w);
  auto back = unwrap_key(kek, *w, ad);
  ASSERT_TRUE(back);
  EXPECT_EQ(hex(back->span()), hex(mvk.span()));

  auto w2 = wrap_key(kek, mvk, ad);
  ASSERT_TRUE(w2);
  EXPECT_NE(w->nonce, w2->nonce) << "every wrap draws a fresh nonce";

  auto expect_auth_failure = [&](const WrappedKey& bad, std::span<const std::uint8_t> bad_ad,
                                 const std::string& what) {
    auto r = unwrap_key(kek, bad, bad_ad);
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error(), CryptoError::authentication) << what;
  };
  for (std::size_t i = 0; i < w->ciphertext.size(); ++i) {
    WrappedKey bad = *w;
    bad.ciphertext[i] ^= 0x01;
    expect_auth_failure(bad, ad, "ciphertext byte " + std::to_string(i));
  }
  for (std::size_t i = 0; i < w->nonce.size(); ++i) {
    WrappedKey bad = *w;
    bad.nonce[i] ^= 0x01;
    expect_auth_failure(bad, ad, "nonce byte " + std::to_string(i));
  }
  for (std::size_t i = 0; i < ad.size(); ++i) {
    auto bad_ad = ad;
    bad_ad[i] ^= 0x01;
    expect_auth_failure(*w, bad_ad, "ad byte " + std::to_string(i));
  }
  expect_auth_failure(*w, {}, "missing ad");
  EXPECT_FALSE(unwrap_key(*random_key(), *w, ad)) << "wrong kek";
}

TEST(CryptoKeys, TagIsTruncatedHmacSha256) {
  const Key key = *random_key();
  const auto mac = hmac_sha256(key.span(), bytes("hunter2"));
  const auto t = tag(key, bytes("hunter2"));
  EXPECT_TRUE(std::equal(t.begin(), t.end(), mac.begin()));
  EXPECT_NE(t, tag(key, bytes("hunter3")));
  EXPECT_NE(t, tag(*random_key(), bytes("hunter2")));
}

}  // namespace
}  // namespace wf::crypto
