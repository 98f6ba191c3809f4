#include "wf/crypto/ssh_key.hpp"

#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sodium.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/hex_util.hpp"
#include "ssh/bcrypt_pbkdf.hpp"
#include "ssh/openssl_ptr.hpp"
#include "wf/crypto/ssh_wire.hpp"

namespace wf::crypto::ssh {
namespace {

using testing::bytes;
using testing::hex;
using testing::unhex;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(WF_SOURCE_DIR) + "/tests/fixtures/ssh/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::uint8_t> b64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size());
  std::size_t len = 0;
  EXPECT_EQ(sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &len,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(len);
  return out;
}

std::string armour(std::span<const std::uint8_t> raw) {
  std::string enc(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(enc.data(), enc.size(), raw.data(), raw.size(), sodium_base64_VARIANT_ORIGINAL);
  enc.resize(enc.size() - 1);
  std::string out = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (std::size_t i = 0; i < enc.size(); i += 70) out += enc.substr(i, 70) + "\n";
  return out + "-----END OPENSSH PRIVATE KEY-----\n";
}

// The raw bytes inside an OpenSSH key file.
std::vector<std::uint8_t> unarmour(const std::string& text) {
  const auto b = text.find('\n') + 1;
  const auto e = text.find("-----END");
  return b64(text.substr(b, e - b));
}

TEST(SshBlowfish, ClassicVectors) {
  struct Case {
    const char *key, *plain, *cipher;
  };
  const Case cases[] = {
      {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Blowfish bf;
    auto key = unhex(c.key);
    bf.expand({}, key);
    auto plain = unhex(c.plain);
    std::uint32_t l = 0, r = 0;
    for (int i = 0; i < 4; ++i) {
      l = (l << 8) | plain[i];
      r = (r << 8) | plain[4 + i];
    }
    bf.encrypt(l, r);
    char out[17];
    std::snprintf(out, sizeof out, "%08x%08x", l, r);
    EXPECT_EQ(out, std::string(c.cipher));
  }
}

TEST(SshBcryptPbkdf, PublishedVectors) {
  struct Case {
    std::string pass, salt;
    std::uint32_t rounds;
    const char* out;
  };
  const Case cases[] = {
      {"password", "salt", 4, "5bbf0cc293587f1c3635555c27796598d47e579071bf427e9d8fbe842aba34d9"},
      {"password", std::string(1, '\0'), 4, "c12b566235eee04c212598970a579a67"},
      {std::string(1, '\0'), "salt", 4, "6051be18c2f4f82cbf0efee5471b4bb9"},
      {std::string("password\0", 9), std::string("salt\0", 5), 4,
       "7410e44cf4fa07bfaac8a928b1727fac001375e7bf7384370f48efd121743050"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::uint8_t> out(std::string_view(c.out).size() / 2);
    ASSERT_TRUE(bcrypt_pbkdf(bytes(c.pass), bytes(c.salt), c.rounds, out));
    EXPECT_EQ(hex(out), c.out);
  }
  std::vector<std::uint8_t> out(32);
  EXPECT_FALSE(bcrypt_pbkdf(bytes("p"), bytes("salt"), 0, out));
  EXPECT_FALSE(bcrypt_pbkdf(bytes("p"), {}, 4, out));
  std::vector<std::uint8_t> huge(1025);
  EXPECT_FALSE(bcrypt_pbkdf(bytes("p"), bytes("salt"), 4, huge));
}

// Checks a signature blob with OpenSSL against the same key read from PEM.
void verify_with_openssl(const std::string& pem, std::span<const std::uint8_t> data,
                         std::span<const std::uint8_t> blob, const EVP_MD* md) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  PkeyPtr pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(pkey);
  WireReader r(blob);
  ASSERT_TRUE(r.string());
  auto sig = r.string();
  ASSERT_TRUE(sig);
  ASSERT_TRUE(r.done());
  std::vector<std::uint8_t> der(sig->begin(), sig->end());
  if (EVP_PKEY_get_base_id(pkey.get()) == EVP_PKEY_EC) {
    WireReader rs(*sig);
    auto rr = rs.mpint_positive();
    auto ss = rs.mpint_positive();
    ASSERT_TRUE(rr && ss && rs.done());
    EcdsaSigPtr es(ECDSA_SIG_new());
    ECDSA_SIG_set0(es.get(), BN_bin2bn(rr->data(), static_cast<int>(rr->size()), nullptr),
                   BN_bin2bn(ss->data(), static_cast<int>(ss->size()), nullptr));
    unsigned char* p = nullptr;
    const int n = i2d_ECDSA_SIG(es.get(), &p);
    der.assign(p, p + n);
    OPENSSL_free(p);
  }
  MdCtxPtr ctx(EVP_MD_CTX_new());
  ASSERT_EQ(EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, pkey.get()), 1);
  EXPECT_EQ(EVP_DigestVerify(ctx.get(), der.data(), der.size(), data.data(), data.size()), 1);
}

std::string sig_alg(std::span<const std::uint8_t> blob) {
  WireReader r(blob);
  return std::string(as_text(*r.string()));
}

TEST(SshKey, ReadsWhatSshKeygenWrites) {
  struct Case {
    const char* file;
    const char* pub;  // the matching .pub file
    const char* pass;
    const char* type;
    const char* comment;
  };
  const Case cases[] = {
      {"ed25519", "ed25519.pub", "", "ssh-ed25519", "ed plain"},
      {"ed25519_enc", "ed25519_enc.pub", "correct horse", "ssh-ed25519", "ed enc"},
      {"ecdsa256", "ecdsa256.pub", "", "ecdsa-sha2-nistp256", "ec256"},
      {"ecdsa384", "ecdsa384.pub", "", "ecdsa-sha2-nistp384", "ec384"},
      {"ecdsa521", "ecdsa521.pub", "", "ecdsa-sha2-nistp521", "ec521"},
      {"ecdsa384_cbc", "ecdsa384_cbc.pub", "pass", "ecdsa-sha2-nistp384", "ec cbc"},
      {"rsa", "rsa.pub", "", "ssh-rsa", "rsa plain"},
      {"rsa_gcm", "rsa_gcm.pub", "battery staple", "ssh-rsa", "rsa gcm"},
      // PEM keeps no comment.
      {"ecdsa256.pem", "ecdsa256.pub", "", "ecdsa-sha2-nistp256", ""},
      {"rsa.pem", "rsa.pub", "", "ssh-rsa", ""},
      {"rsa.p8", "rsa.pub", "p8 pass", "ssh-rsa", ""},
      {"ecdsa521.p8", "ecdsa521.pub", "", "ecdsa-sha2-nistp521", ""},
  };
  const auto data = bytes("session id and request to sign");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto key = PrivateKey::parse(fixture(c.file), bytes(c.pass));
    ASSERT_TRUE(key) << to_string(key.error());
    const std::string pub = fixture(c.pub);
    const auto sp1 = pub.find(' ');
    const auto sp2 = pub.find(' ', sp1 + 1);
    EXPECT_EQ(hex(key->public_blob()), hex(b64(pub.substr(sp1 + 1, sp2 - sp1 - 1))));
    EXPECT_EQ(key->type_name(), c.type);
    EXPECT_EQ(key->comment(), c.comment);

    auto sig = key->sign(data, kSignRsaSha256);
    ASSERT_TRUE(sig);
    if (key->type_name() == "ssh-ed25519") {
      WireReader r(key->public_blob());
      r.string();
      auto pk = r.string();
      WireReader s(*sig);
      EXPECT_EQ(as_text(*s.string()), "ssh-ed25519");
      auto raw = s.string();
      ASSERT_EQ(raw->size(), 64u);
      EXPECT_EQ(crypto_sign_verify_detached(raw->data(), data.data(), data.size(), pk->data()), 0);
    } else {
      EXPECT_EQ(sig_alg(*sig), key->type_name() == "ssh-rsa" ? "rsa-sha2-256" : c.type);
    }
  }
}

TEST(SshKey, SignaturesVerifyWithTheHashTheFlagsAsk) {
  struct Case {
    const char* file;
    std::uint32_t flags;
    const char* alg;
    const EVP_MD* md;
  };
  const Case cases[] = {
      {"rsa.pem", 0, "ssh-rsa", EVP_sha1()},
      {"rsa.pem", kSignRsaSha256, "rsa-sha2-256", EVP_sha256()},
      {"rsa.pem", kSignRsaSha512, "rsa-sha2-512", EVP_sha512()},
      {"ecdsa256.pem", 0, "ecdsa-sha2-nistp256", EVP_sha256()},
      {"ecdsa521.p8", kSignRsaSha512, "ecdsa-sha2-nistp521", EVP_sha512()},
  };
  const auto data = bytes("agent sign request payload");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.alg);
    // The OpenSSH-format file of the same key signs, and the PEM copy verifies.
    const std::string base = std::string(c.file).substr(0, std::string(c.file).find('.'));
    auto key = PrivateKey::parse(fixture(base), {});
    ASSERT_TRUE(key);
    auto sig = key->sign(data, c.flags);
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig_alg(*sig), c.alg);
    verify_with_openssl(fixture(c.file), data, *sig, c.md);
  }
}

// An unencrypted OpenSSH key rebuilt around a changed private section.
std::string with_private(const std::vector<std::uint8_t>& raw,
                         const std::function<void(std::vector<std::uint8_t>&)>& edit) {
  WireReader r(raw);
  r.bytes(15);
  std::vector<std::uint8_t> head(raw.begin(), raw.end() - static_cast<long>(r.remaining()));
  for (int i = 0; i < 3; ++i) put_string(head, *r.string());
  put_u32(head, *r.u32());
  put_string(head, *r.string());
  auto priv_span = *r.string();
  std::vector<std::uint8_t> priv(priv_span.begin(), priv_span.end());
  edit(priv);
  put_string(head, priv);
  return armour(head);
}

TEST(SshKey, RefusesBrokenOrLockedKeysWithTheReason) {
  const auto ed = unarmour(fixture("ed25519"));
  auto replace_header = [&](std::string_view cipher, std::string_view kdf) {
    std::vector<std::uint8_t> out(ed.begin(), ed.begin() + 15);
    WireReader r(ed);
    r.bytes(15);
    r.string();
    r.string();
    put_string(out, cipher);
    put_string(out, kdf);
    auto rest = r.rest();
    out.insert(out.end(), rest.begin(), rest.end());
    return armour(out);
  };
  std::string other_pub = fixture("ed25519_enc.pub");
  auto other_blob = b64(other_pub.substr(12, other_pub.find(' ', 12) - 12));

  struct Case {
    const char* what;
    std::string text;
    std::string pass;
    KeyError want;
  };
  const Case cases[] = {
      {"no armour", "ssh-ed25519 AAAA not a private key", "", KeyError::not_a_key},
      {"other block", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", "",
       KeyError::not_a_key},
      {"dsa", "-----BEGIN DSA PRIVATE KEY-----\nAAAA\n-----END DSA PRIVATE KEY-----\n", "",
       KeyError::unsupported_key_type},
      {"no end line", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\n", "", KeyError::malformed},
      {"bad base64", "-----BEGIN OPENSSH PRIVATE KEY-----\n!!!!\n-----END OPENSSH PRIVATE KEY-----",
       "", KeyError::malformed},
      {"bad magic", armour(bytes("openssh-key-v2")), "", KeyError::malformed},
      {"truncated", armour(std::span(ed).first(ed.size() / 2)), "", KeyError::malformed},
      {"cipher", replace_header("chacha20-poly1305@openssh.com", "bcrypt"), "p",
       KeyError::unsupported_cipher},
      {"kdf", replace_header("aes256-ctr", "scrypt"), "p", KeyError::unsupported_kdf},
      {"none cipher with kdf", replace_header("none", "bcrypt"), "", KeyError::malformed},
      {"no passphrase", fixture("ed25519_enc"), "", KeyError::passphrase_needed},
      {"wrong passphrase ctr", fixture("ed25519_enc"), "correct horsE", KeyError::wrong_passphrase},
      {"wrong passphrase gcm", fixture("rsa_gcm"), "battery", KeyError::wrong_passphrase},
      {"wrong passphrase cbc", fixture("ecdsa384_cbc"), "Pass", KeyError::wrong_passphrase},
      {"wrong passphrase pkcs8", fixture("rsa.p8"), "p8 pas", KeyError::wrong_passphrase},
      {"no passphrase pkcs8", fixture("rsa.p8"), "", KeyError::passphrase_needed},
      {"check ints differ", with_private(ed, [](auto& p) { p[0] ^= 1; }), "", KeyError::malformed},
      {"bad padding", with_private(ed, [](auto& p) { p.back() ^= 0x40; }), "", KeyError::malformed},
      {"seed does not make the public key",
       with_private(ed, [](auto& p) { p[8 + 4 + 11 + 4 + 32 + 4] ^= 1; }), "",
       KeyError::key_mismatch},
      {"damaged pem", "-----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END RSA PRIVATE KEY-----\n", "",
       KeyError::malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto key = PrivateKey::parse(c.text, bytes(c.pass));
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), c.want) << to_string(key.error());
  }

  // The public key outside the private section names another key.
  std::vector<std::uint8_t> swapped(ed.begin(), ed.begin() + 15);
  WireReader r(ed);
  r.bytes(15);
  for (int i = 0; i < 3; ++i) put_string(swapped, *r.string());
  put_u32(swapped, *r.u32());
  r.string();
  put_string(swapped, other_blob);
  put_string(swapped, *r.string());
  auto key = PrivateKey::parse(armour(swapped), {});
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), KeyError::key_mismatch);
}

// The encrypted OpenSSH key with its kdf options' round count changed.
std::string with_rounds(const std::vector<std::uint8_t>& raw, std::uint32_t rounds) {
  WireReader r(raw);
  std::vector<std::uint8_t> out(raw.begin(), raw.begin() + 15);
  r.bytes(15);
  put_string(out, *r.string());  // cipher
  put_string(out, *r.string());  // kdf
  WireReader opts(*r.string());
  std::vector<std::uint8_t> new_opts;
  put_string(new_opts, *opts.string());  // salt
  put_u32(new_opts, rounds);
  put_string(out, new_opts);
  auto rest = r.rest();
  out.insert(out.end(), rest.begin(), rest.end());
  return armour(out);
}

using AlgorPtr = std::unique_ptr<X509_ALGOR, OsslDeleter<X509_ALGOR_free>>;
using IntPtr = std::unique_ptr<ASN1_INTEGER, OsslDeleter<ASN1_INTEGER_free>>;

IntPtr asn1_int(std::int64_t v) {
  IntPtr out(ASN1_INTEGER_new());
  ASN1_INTEGER_set_int64(out.get(), v);
  return out;
}

IntPtr asn1_pow2(int bit) {
  BnPtr bn(BN_new());
  BN_set_bit(bn.get(), bit);
  return IntPtr(BN_to_ASN1_INTEGER(bn.get(), nullptr));
}

// An encrypted PKCS#8 file under `alg`; its ciphertext is never reached.
std::string pkcs8_under(const X509_ALGOR* alg) {
  X509SigPtr sig(X509_SIG_new());
  X509_ALGOR* a = nullptr;
  ASN1_OCTET_STRING* data = nullptr;
  X509_SIG_getm(sig.get(), &a, &data);
  EXPECT_EQ(X509_ALGOR_copy(a, alg), 1);
  const std::uint8_t junk[64] = {1, 2, 3};
  ASN1_OCTET_STRING_set(data, junk, sizeof junk);
  BioPtr bio(BIO_new(BIO_s_mem()));
  EXPECT_EQ(PEM_write_bio_PKCS8(bio.get(), sig.get()), 1);
  char* text = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &text);
  return std::string(text, static_cast<std::size_t>(len));
}

const unsigned char kSalt[8] = {8, 7, 6, 5, 4, 3, 2, 1};

// PBES2 with PBKDF2 (HMAC-SHA256, AES-256-CBC), its count set as given.
std::string pkcs8_pbkdf2(IntPtr iter) {
  AlgorPtr alg(PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), 2048, const_cast<unsigned char*>(kSalt), 8,
                                 nullptr, NID_hmacWithSHA256));
  Pbe2Ptr p2(static_cast<PBE2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)));
  Pbkdf2Ptr k(static_cast<PBKDF2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), p2->keyfunc->parameter)));
  ASN1_INTEGER_free(k->iter);
  k->iter = iter.release();
  EXPECT_TRUE(
      ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), k.get(), &p2->keyfunc->parameter));
  EXPECT_TRUE(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), p2.get(), &alg->parameter));
  return pkcs8_under(alg.get());
}

// PBES2 with scrypt, or with a key derivation named by `kdf_nid` around scrypt's parameters.
std::string pkcs8_scrypt(std::uint64_t n, std::uint64_t r, std::uint64_t p,
                         int kdf_nid = NID_id_scrypt) {
  AlgorPtr alg(PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), 2048, const_cast<unsigned char*>(kSalt), 8,
                                 nullptr, NID_hmacWithSHA256));
  Pbe2Ptr p2(static_cast<PBE2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)));
  ScryptPtr sp(SCRYPT_PARAMS_new());
  ASN1_OCTET_STRING_set(sp->salt, kSalt, 8);
  ASN1_INTEGER_set_uint64(sp->costParameter, n);
  ASN1_INTEGER_set_uint64(sp->blockSize, r);
  ASN1_INTEGER_set_uint64(sp->parallelizationParameter, p);
  ASN1_TYPE* packed = nullptr;
  EXPECT_TRUE(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), sp.get(), &packed));
  X509_ALGOR_set0(p2->keyfunc, OBJ_nid2obj(kdf_nid), V_ASN1_SEQUENCE, packed->value.sequence);
  packed->value.sequence = nullptr;
  ASN1_TYPE_free(packed);
  EXPECT_TRUE(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), p2.get(), &alg->parameter));
  return pkcs8_under(alg.get());
}

// A PKCS#12 scheme (SHA-1 and 3DES) with its iteration count.
std::string pkcs8_pkcs12(int iter) {
  AlgorPtr alg(PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, iter, kSalt, 8));
  return pkcs8_under(alg.get());
}

// A hostile key file cannot make opening it run for minutes: what its
// passphrase's derivation asks for is weighed before any of it is done, and
// an empty passphrase shows which files got past that.
TEST(SshKey, RefusesKeyDerivationsNoOneWouldWaitFor) {
  const auto enc = unarmour(fixture("ed25519_enc"));
  const KdfLimits limits;
  struct Case {
    const char* what;
    std::string text;
    KeyError want;
  };
  const Case cases[] = {
      {"bcrypt at the bound", with_rounds(enc, limits.bcrypt_rounds), KeyError::passphrase_needed},
      {"bcrypt one round over", with_rounds(enc, limits.bcrypt_rounds + 1), KeyError::too_costly},
      {"bcrypt 16384 rounds", with_rounds(enc, 16384), KeyError::too_costly},
      {"bcrypt 2^32-1 rounds", with_rounds(enc, 0xffffffffu), KeyError::too_costly},
      {"bcrypt no rounds", with_rounds(enc, 0), KeyError::malformed},
      {"pbkdf2 at the bound", pkcs8_pbkdf2(asn1_int(limits.pbkdf_iterations)),
       KeyError::passphrase_needed},
      {"pbkdf2 one over", pkcs8_pbkdf2(asn1_int(limits.pbkdf_iterations + 1)),
       KeyError::too_costly},
      {"pbkdf2 2^31-1", pkcs8_pbkdf2(asn1_int(0x7fffffff)), KeyError::too_costly},
      {"pbkdf2 past 64 bits", pkcs8_pbkdf2(asn1_pow2(70)), KeyError::too_costly},
      {"pbkdf2 negative", pkcs8_pbkdf2(asn1_int(-1)), KeyError::malformed},
      {"pkcs12 2048", pkcs8_pkcs12(2048), KeyError::passphrase_needed},
      {"pkcs12 2^31-1", pkcs8_pkcs12(0x7fffffff), KeyError::too_costly},
      {"scrypt as OpenSSL writes it", pkcs8_scrypt(16384, 8, 1), KeyError::passphrase_needed},
      {"scrypt huge p", pkcs8_scrypt(16384, 8, 1u << 20), KeyError::too_costly},
      {"scrypt product overflows", pkcs8_scrypt(1ull << 40, 1ull << 40, 1ull << 40),
       KeyError::too_costly},
      {"scrypt zero", pkcs8_scrypt(16384, 0, 1), KeyError::malformed},
      {"unknown derivation", pkcs8_scrypt(16384, 8, 1, NID_sha256), KeyError::unsupported_kdf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto key = PrivateKey::parse(c.text, {});
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), c.want) << to_string(key.error());
  }
  // Refused with the passphrase too, before any derivation.
  auto key = PrivateKey::parse(pkcs8_pbkdf2(asn1_int(0x7fffffff)), bytes("p8 pass"));
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), KeyError::too_costly);
  EXPECT_NE(to_string(KeyError::too_costly).find("key derivation"), std::string_view::npos);
}

}  // namespace
}  // namespace wf::crypto::ssh
