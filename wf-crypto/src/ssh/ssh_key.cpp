/*
 * Reads an SSH private key from text and signs with it. PrivateKey::parse finds the first armoured
 * block and hands it to parse_openssh, which walks OpenSSH's own format field by field, or to
 * parse_pem, which leaves the decoding to OpenSSL. Both return an Impl that holds the key, the SSH
 * public blob built from it, and its type. Ed25519 keys are held for libsodium, ECDSA and RSA keys
 * as OpenSSL objects, and sign picks its path by that difference. The costs that bcrypt and
 * encrypted PKCS#8 files ask for are held against KdfLimits before a key is derived.
 */
#include "wf/crypto/ssh_key.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <variant>

#include "ssh/bcrypt_pbkdf.hpp"
#include "ssh/openssl_ptr.hpp"
#include "wf/crypto/secret.hpp"
#include "wf/crypto/ssh_wire.hpp"

namespace wf::crypto::ssh {

std::string_view to_string(KeyError e) noexcept {
  switch (e) {
    case KeyError::not_a_key:
      return "not an SSH private key (no OpenSSH or PEM private key block)";
    case KeyError::malformed:
      return "the private key is damaged or incomplete";
    case KeyError::unsupported_cipher:
      return "the private key is encrypted with a cipher this app does not support";
    case KeyError::unsupported_kdf:
      return "the private key's passphrase uses a key derivation this app does not support";
    case KeyError::unsupported_key_type:
      return "unsupported key type (Ed25519, ECDSA P-256/384/521 and RSA are supported)";
    case KeyError::weak_key:
      return "RSA keys under 1024 bits are refused";
    case KeyError::several_keys:
      return "the file holds more than one key";
    case KeyError::passphrase_needed:
      return "the private key is encrypted and no passphrase is set";
    case KeyError::wrong_passphrase:
      return "the passphrase does not open the private key";
    case KeyError::key_mismatch:
      return "the key's public part does not match its private part";
    case KeyError::too_costly:
      return "the private key's passphrase asks for more key derivation work than this app "
             "allows (more rounds or iterations than a person would wait for)";
    case KeyError::library_failure:
      return "the cryptographic library failed";
  }
  // Reached just for a value with no case above. With no default label, a compiler that checks
  // switches over enums can point out a new error that lacks a text.
  return "unknown key error";
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// One row for each supported curve. The digest is stored as a function pointer because EVP_sha256
// and its like can't be called in a constant expression.
struct Curve {
  std::string_view ssh_name;  // "nistp256"
  std::string_view type;      // "ecdsa-sha2-nistp256"
  const char* group;          // OpenSSL's group name
  const char* alias;          // the name OpenSSL may answer for the group
  const EVP_MD* (*md)();
  std::size_t field_bytes;
};

constexpr std::array<Curve, 3> kCurves = {{
    {"nistp256", "ecdsa-sha2-nistp256", "P-256", "prime256v1", EVP_sha256, 32},
    {"nistp384", "ecdsa-sha2-nistp384", "P-384", "secp384r1", EVP_sha384, 48},
    {"nistp521", "ecdsa-sha2-nistp521", "P-521", "secp521r1", EVP_sha512, 66},
}};

// The result points into the static table, so an EvpKey can keep it for as long as it likes. Null
// means that the type is not a supported ECDSA one, and read_private then goes on to try RSA.
const Curve* curve_by_type(std::string_view type) {
  for (const auto& c : kCurves)
    if (c.type == type) return &c;
  return nullptr;
}

struct Ed25519Key {
  // libsodium's 64-byte form: the 32-byte seed followed by the 32-byte public key.
  SecretArray<crypto_sign_SECRETKEYBYTES> sk;
};

struct EvpKey {
  PkeyPtr pkey;
  // sign relies on this to tell the two kinds apart: a curve means an ECDSA signature with that
  // curve's digest.
  const Curve* curve = nullptr;  // null for RSA
};

// Reads the bytes as an unsigned big-endian number. The result is null when OpenSSL can't
// allocate, which the callers test before they use it.
BnPtr bn_from(std::span<const std::uint8_t> magnitude) {
  return BnPtr(BN_bin2bn(magnitude.data(), static_cast<int>(magnitude.size()), nullptr));
}

// A big number's magnitude, padded on the left to `width` bytes when given.
Bytes bn_bytes(const BIGNUM* bn, std::size_t width = 0) {
  // Without a width there are no leading zero bytes: 65537 has 17 bits and comes out as 01 00 01,
  // and zero comes out empty.
  const std::size_t n = static_cast<std::size_t>(BN_num_bytes(bn));
  Bytes out(std::max(n, width));
  BN_bn2binpad(bn, out.data(), static_cast<int>(out.size()));
  return out;
}

// The field order in this and the two builders below is fixed by the SSH wire format; read_private
// also compares the result byte for byte with the public key stored in the file.
Bytes ed25519_blob(std::span<const std::uint8_t> pk) {
  Bytes b;
  put_string(b, "ssh-ed25519");
  put_string(b, pk);
  return b;
}

Bytes ecdsa_blob(const Curve& c, std::span<const std::uint8_t> q) {
  Bytes b;
  put_string(b, c.type);
  put_string(b, c.ssh_name);
  put_string(b, q);
  return b;
}

// The exponent comes before the modulus here, while the private section of an OpenSSH file lists
// the modulus first.
Bytes rsa_blob(std::span<const std::uint8_t> e, std::span<const std::uint8_t> n) {
  Bytes b;
  put_string(b, "ssh-rsa");
  put_mpint(b, e);
  put_mpint(b, n);
  return b;
}

// Keeps only keys a peer will accept and checks that the private part makes the
// public part.
std::expected<void, KeyError> check_pair(EVP_PKEY* pkey) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
  if (!ctx) return std::unexpected(KeyError::library_failure);
  // Any result but 1 counts as a mismatch, an error inside OpenSSL included.
  if (EVP_PKEY_pairwise_check(ctx.get()) != 1) return std::unexpected(KeyError::key_mismatch);
  return {};
}

// The builder holds pointers to the big numbers and strings pushed into it until
// OSSL_PARAM_BLD_to_param copies them, so the callers must keep those alive until this returns.
std::expected<PkeyPtr, KeyError> from_params(const char* type, OSSL_PARAM_BLD* bld) {
  ParamsPtr params(OSSL_PARAM_BLD_to_param(bld));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) {
    return std::unexpected(KeyError::library_failure);
  }
  EVP_PKEY* raw = nullptr;
  const int rc = EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get());
  // Takes ownership before the return code is looked at, so that the object is freed on the error
  // path too.
  PkeyPtr pkey(raw);
  // By now the setup has worked, so a refusal is put down to the key's values and not to the
  // library.
  if (rc != 1 || !pkey) return std::unexpected(KeyError::malformed);
  return pkey;
}

std::expected<PkeyPtr, KeyError> ecdsa_pkey(const Curve& c, std::span<const std::uint8_t> q,
                                            std::span<const std::uint8_t> d) {
  BnPtr priv = bn_from(d);
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  // The null tests come first and the chain stops at the first failure, so no push sees a null
  // builder. The 0 after the group name lets OpenSSL measure the string itself.
  if (!priv || !bld ||
      OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, c.group, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, q.data(), q.size()) !=
          1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) != 1) {
    return std::unexpected(KeyError::library_failure);
  }
  return from_params("EC", bld.get());
}

// Views of the numbers inside the decrypted section, so they must not outlive that buffer.
// rsa_pkey copies them into big numbers.
struct RsaParts {
  std::span<const std::uint8_t> n, e, d, iqmp, p, q;
};

// Rebuilds the two CRT exponents as d mod (p - 1) and d mod (q - 1): with p = 11 and d = 23 the
// first is 23 mod 10 = 3.
std::expected<PkeyPtr, KeyError> rsa_pkey(const RsaParts& r) {
  BnPtr n = bn_from(r.n), e = bn_from(r.e), d = bn_from(r.d), iqmp = bn_from(r.iqmp),
        p = bn_from(r.p), q = bn_from(r.q), dmp1(BN_new()), dmq1(BN_new()), tmp(BN_new());
  BnCtxPtr bctx(BN_CTX_new());
  if (!n || !e || !d || !iqmp || !p || !q || !dmp1 || !dmq1 || !tmp || !bctx) {
    return std::unexpected(KeyError::library_failure);
  }
  // A factor of 1 would make p - 1 or q - 1 zero and the BN_mod below a division by zero. Testing
  // here reports such a file as damaged and not as a library failure.
  if (BN_is_zero(p.get()) || BN_is_zero(q.get()) || BN_is_one(p.get()) || BN_is_one(q.get())) {
    return std::unexpected(KeyError::malformed);
  }
  // OpenSSH keeps no CRT exponents; they follow from d.
  if (BN_sub(tmp.get(), p.get(), BN_value_one()) != 1 ||
      BN_mod(dmp1.get(), d.get(), tmp.get(), bctx.get()) != 1 ||
      BN_sub(tmp.get(), q.get(), BN_value_one()) != 1 ||
      BN_mod(dmq1.get(), d.get(), tmp.get(), bctx.get()) != 1) {
    return std::unexpected(KeyError::library_failure);
  }
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  // p must go in as the first factor and q as the second: the coefficient is the inverse of q
  // modulo p, so swapping them would no longer fit it.
  if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dmp1.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dmq1.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp.get()) != 1) {
    return std::unexpected(KeyError::library_failure);
  }
  return from_params("RSA", bld.get());
}

}  // namespace

struct PrivateKey::Impl {
  std::variant<Ed25519Key, EvpKey> key;
  // The public key in SSH wire form, built once while parsing and handed out by public_blob.
  Bytes blob;
  // Stays empty for keys read by parse_pem, which sets no comment.
  std::string comment;
  // Points at a string literal or into kCurves, so it can't dangle.
  std::string_view type;
};

namespace {

using ImplPtr = std::unique_ptr<PrivateKey::Impl>;

// ---- OpenSSH's format ----------------------------------------------------

struct Cipher {
  std::string_view name;
  const EVP_CIPHER* (*evp)();
  // Lengths in bytes. A tag_len other than 0 marks the GCM ciphers, and block is the unit that the
  // sealed section must be a multiple of.
  std::size_t key_len, iv_len, block, tag_len;
};

constexpr std::array<Cipher, 8> kCiphers = {{
    {"aes128-ctr", EVP_aes_128_ctr, 16, 16, 16, 0},
    {"aes192-ctr", EVP_aes_192_ctr, 24, 16, 16, 0},
    {"aes256-ctr", EVP_aes_256_ctr, 32, 16, 16, 0},
    {"aes128-cbc", EVP_aes_128_cbc, 16, 16, 16, 0},
    {"aes192-cbc", EVP_aes_192_cbc, 24, 16, 16, 0},
    {"aes256-cbc", EVP_aes_256_cbc, 32, 16, 16, 0},
    {"aes128-gcm@openssh.com", EVP_aes_128_gcm, 16, 12, 16, 16},
    {"aes256-gcm@openssh.com", EVP_aes_256_gcm, 32, 12, 16, 16},
}};

// The explicit length of 15 keeps the zero byte that ends the magic in the file; without it the
// view would stop at 14 characters.
constexpr std::string_view kOpensshMagic{"openssh-key-v1\0", 15};

std::expected<SecretBytes, KeyError> decrypt(const Cipher& c, std::span<const std::uint8_t> key_iv,
                                             std::span<const std::uint8_t> in,
                                             std::span<const std::uint8_t> tag) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::unexpected(KeyError::library_failure);
  const std::uint8_t* key = key_iv.data();
  // The derived bytes hold the key first and the IV right after it, so key_iv must be at least
  // key_len + iv_len long.
  const std::uint8_t* iv = key_iv.data() + c.key_len;
  // The order matters: the cipher is chosen first, then the IV length is set for GCM, and after
  // that the key and IV are given. Padding is off because OpenSSH pads with its own 1, 2, 3
  // pattern, which read_private checks.
  if (EVP_DecryptInit_ex(ctx.get(), c.evp(), nullptr, nullptr, nullptr) != 1 ||
      (c.tag_len != 0 && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN,
                                             static_cast<int>(c.iv_len), nullptr) != 1) ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, iv) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return std::unexpected(KeyError::library_failure);
  }
  // One block more than the input, since OpenSSL may ask for that much room in an update; the
  // surplus is cut off at the end.
  SecretBytes out(in.size() + c.block);
  int n = 0, fin = 0;
  if (EVP_DecryptUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1) {
    return std::unexpected(KeyError::library_failure);
  }
  // The tag has to be set before the final call, which is where it is compared. The cast is needed
  // because the control call takes a non-const pointer, though it just reads the tag here.
  if (c.tag_len != 0 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                          const_cast<std::uint8_t*>(tag.data())) != 1) {
    return std::unexpected(KeyError::library_failure);
  }
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &fin) != 1) {
    // Only an authenticated cipher can fail here: its tag did not verify.
    return std::unexpected(KeyError::wrong_passphrase);
  }
  out.resize(static_cast<std::size_t>(n + fin));
  return out;
}

// The private section after the check ints: one key, its comment, then padding.
std::expected<ImplPtr, KeyError> read_private(WireReader& r,
                                              std::span<const std::uint8_t> outer_pub,
                                              std::size_t block) {
  auto type_b = r.string();
  if (!type_b) return std::unexpected(KeyError::malformed);
  const std::string_view type = as_text(*type_b);
  auto impl = std::make_unique<PrivateKey::Impl>();
  if (type == "ssh-ed25519") {
    auto pk = r.string();
    auto sk = r.string();
    // The sizes must be settled before the derivation below, which reads a 32-byte seed from sk
    // and then compares the 32 bytes after it.
    if (!pk || !sk || pk->size() != crypto_sign_PUBLICKEYBYTES ||
        sk->size() != crypto_sign_SECRETKEYBYTES) {
      return std::unexpected(KeyError::malformed);
    }
    Ed25519Key k;
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> derived{};
    // The secret holds the seed and then the public key; both must agree with the seed.
    if (crypto_sign_seed_keypair(derived.data(), k.sk.data(), sk->data()) != 0 ||
        !std::equal(derived.begin(), derived.end(), pk->begin()) ||
        !std::equal(derived.begin(), derived.end(), sk->begin() + 32)) {
      return std::unexpected(KeyError::key_mismatch);
    }
    impl->blob = ed25519_blob(*pk);
    impl->key = std::move(k);
    impl->type = "ssh-ed25519";
  } else if (const Curve* c = curve_by_type(type)) {
    auto name = r.string();
    auto q = r.string();
    auto d = r.mpint_positive();
    if (!name || !q || !d) return std::unexpected(KeyError::malformed);
    // The curve is named twice, in the key type and on its own; a file where the two disagree is
    // refused.
    if (as_text(*name) != c->ssh_name) return std::unexpected(KeyError::malformed);
    auto pkey = ecdsa_pkey(*c, *q, *d);
    if (!pkey) return std::unexpected(pkey.error());
    impl->blob = ecdsa_blob(*c, *q);
    impl->key = EvpKey{std::move(*pkey), c};
    impl->type = c->type;
  } else if (type == "ssh-rsa") {
    RsaParts p;
    // The list follows the order of the numbers in the file, so it must not be rearranged.
    for (auto* part : {&p.n, &p.e, &p.d, &p.iqmp, &p.p, &p.q}) {
      auto v = r.mpint_positive();
      if (!v) return std::unexpected(KeyError::malformed);
      *part = *v;
    }
    if (p.n.size() < 128) return std::unexpected(KeyError::weak_key);
    // Sizes here are in bytes: 2048 bytes are 16384 bits, the same ceiling as in parse_pem. The
    // size tests come before rsa_pkey and the pair check, whose work grows with the modulus.
    if (p.n.size() > 2048) return std::unexpected(KeyError::unsupported_key_type);
    auto pkey = rsa_pkey(p);
    if (!pkey) return std::unexpected(pkey.error());
    impl->blob = rsa_blob(p.e, p.n);
    impl->key = EvpKey{std::move(*pkey), nullptr};
    impl->type = "ssh-rsa";
  } else {
    return std::unexpected(KeyError::unsupported_key_type);
  }
  auto comment = r.string();
  if (!comment) return std::unexpected(KeyError::malformed);
  impl->comment.assign(as_text(*comment));
  // Padding: 1, 2, 3, ... up to the cipher's block.
  if (r.remaining() >= block) return std::unexpected(KeyError::malformed);
  for (std::uint8_t want = 1; !r.done(); ++want) {
    if (*r.u8() != want) return std::unexpected(KeyError::malformed);
  }
  // The outer public key lies outside the sealed section, so it is matched against the blob built
  // from the private one. Sizes are compared first because this form of std::equal reads as many
  // bytes from outer_pub as the blob has.
  if (impl->blob.size() != outer_pub.size() ||
      !std::equal(impl->blob.begin(), impl->blob.end(), outer_pub.begin())) {
    return std::unexpected(KeyError::key_mismatch);
  }
  // Ed25519 needs no further test, as its public key was derived again from the seed above.
  if (auto* evp = std::get_if<EvpKey>(&impl->key)) {
    if (auto ok = check_pair(evp->pkey.get()); !ok) return std::unexpected(ok.error());
  }
  return impl;
}

std::expected<ImplPtr, KeyError> parse_openssh(std::span<const std::uint8_t> raw,
                                               std::span<const std::uint8_t> passphrase,
                                               std::uint32_t max_rounds) {
  WireReader r(raw);
  auto magic = r.bytes(kOpensshMagic.size());
  if (!magic || as_text(*magic) != kOpensshMagic) return std::unexpected(KeyError::malformed);
  auto cipher_name = r.string();
  auto kdf_name = r.string();
  auto kdf_opts = r.string();
  auto count = r.u32();
  if (!cipher_name || !kdf_name || !kdf_opts || !count) {
    return std::unexpected(KeyError::malformed);
  }
  // The format allows for several keys; one is accepted, and none at all is treated as damage.
  if (*count == 0) return std::unexpected(KeyError::malformed);
  if (*count != 1) return std::unexpected(KeyError::several_keys);
  auto pub = r.string();
  auto sealed = r.string();
  if (!pub || !sealed) return std::unexpected(KeyError::malformed);

  SecretBytes plain;
  bool encrypted = false;
  // Unencrypted sections are padded to 8 bytes; an encrypted one replaces this with its cipher's
  // block.
  std::size_t block = 8;
  if (as_text(*cipher_name) == "none") {
    // An unencrypted file must name no derivation, carry no options for one and end after the
    // private section.
    if (as_text(*kdf_name) != "none" || !kdf_opts->empty() || !r.done()) {
      return std::unexpected(KeyError::malformed);
    }
    plain.assign(sealed->begin(), sealed->end());
  } else {
    const auto c = std::find_if(kCiphers.begin(), kCiphers.end(),
                                [&](const Cipher& x) { return x.name == as_text(*cipher_name); });
    if (c == kCiphers.end()) return std::unexpected(KeyError::unsupported_cipher);
    if (as_text(*kdf_name) != "bcrypt") return std::unexpected(KeyError::unsupported_kdf);
    WireReader opts(*kdf_opts);
    auto salt = opts.string();
    auto rounds = opts.u32();
    if (!salt || !rounds || !opts.done() || salt->empty() || *rounds == 0) {
      return std::unexpected(KeyError::malformed);
    }
    // The round count comes from the file, so it is bounded before bcrypt_pbkdf, whose running
    // time grows with it.
    if (*rounds > max_rounds) return std::unexpected(KeyError::too_costly);
    // The GCM tag follows the sealed string and is not counted in its length. For the other
    // ciphers tag_len is 0, this reads nothing, and any byte left over makes the file malformed.
    auto tag = r.bytes(c->tag_len);
    if (!tag || !r.done() || sealed->size() % c->block != 0) {
      return std::unexpected(KeyError::malformed);
    }
    // Asked for after the layout has been checked, so a damaged file is reported as damaged even
    // when no passphrase is set.
    if (passphrase.empty()) return std::unexpected(KeyError::passphrase_needed);
    // One derivation yields both parts: aes256-ctr takes 32 + 16 = 48 bytes, aes128-gcm 16 + 12 =
    // 28.
    SecretBytes key_iv(c->key_len + c->iv_len);
    // Rounds, an empty salt and the output size are already settled, so a refusal here means a
    // salt above 1 MiB.
    if (!bcrypt_pbkdf(passphrase, *salt, *rounds, key_iv)) {
      return std::unexpected(KeyError::malformed);
    }
    auto out = decrypt(*c, key_iv, *sealed, *tag);
    if (!out) return std::unexpected(out.error());
    plain = std::move(*out);
    encrypted = true;
    block = c->block;
  }
  // Matters for the unencrypted case, where no size was tested yet. An empty section passes and
  // then fails at the check integers.
  if (plain.size() % block != 0) return std::unexpected(KeyError::malformed);

  WireReader pr(plain);
  auto check1 = pr.u32();
  auto check2 = pr.u32();
  if (!check1 || !check2) return std::unexpected(KeyError::malformed);
  // The same number is stored twice at the start. CTR and CBC decrypt under any key, so this is
  // where a wrong passphrase shows; a wrong key gets past it by chance about once in 2^32 tries.
  if (*check1 != *check2) {
    return std::unexpected(encrypted ? KeyError::wrong_passphrase : KeyError::malformed);
  }
  return read_private(pr, *pub, block);
}

// ---- PEM through OpenSSL -------------------------------------------------

struct PassState {
  std::span<const std::uint8_t> passphrase;
  // Set when OpenSSL calls for a passphrase, which lets parse_pem tell an encrypted key from a
  // damaged one.
  bool asked = false;
};

int pem_password(char* buf, int size, int /*rwflag*/, void* user) {
  auto* st = static_cast<PassState*>(user);
  st->asked = true;
  // A negative result makes OpenSSL give up. A passphrase longer than its buffer is refused and
  // not cut short, since a shortened one would derive a different key.
  if (st->passphrase.empty() || st->passphrase.size() > static_cast<std::size_t>(size)) return -1;
  std::memcpy(buf, st->passphrase.data(), st->passphrase.size());
  return static_cast<int>(st->passphrase.size());
}

std::expected<std::vector<std::uint8_t>, KeyError> octet_param(EVP_PKEY* pkey, const char* name) {
  std::size_t len = 0;
  // With a null buffer the call just reports the length; the second call fills a vector of that
  // size.
  if (EVP_PKEY_get_octet_string_param(pkey, name, nullptr, 0, &len) != 1) {
    return std::unexpected(KeyError::library_failure);
  }
  std::vector<std::uint8_t> out(len);
  if (EVP_PKEY_get_octet_string_param(pkey, name, out.data(), out.size(), &len) != 1) {
    return std::unexpected(KeyError::library_failure);
  }
  out.resize(len);
  return out;
}

// A count from the derivation's parameters: negative is malformed, past 64 bits
// costs more than any bound.
std::expected<std::uint64_t, KeyError> count_of(const ASN1_INTEGER* a) {
  // A negative ASN.1 integer has a type of its own, V_ASN1_NEG_INTEGER, so this test turns it away
  // as well.
  if (a == nullptr || ASN1_STRING_type(a) != V_ASN1_INTEGER) {
    return std::unexpected(KeyError::malformed);
  }
  std::uint64_t v = 0;
  if (ASN1_INTEGER_get_uint64(&v, a) != 1) {
    ERR_clear_error();
    return std::unexpected(KeyError::too_costly);
  }
  return v;
}

// Passes on an error from count_of unchanged, so calls can be chained. A count equal to the bound
// is still accepted.
std::expected<void, KeyError> within(std::expected<std::uint64_t, KeyError> count,
                                     std::uint64_t bound) {
  if (!count) return std::unexpected(count.error());
  if (*count > bound) return std::unexpected(KeyError::too_costly);
  return {};
}

// What an encrypted PKCS#8 key's passphrase derivation asks for, checked before
// OpenSSL derives anything: it would run any iteration count it is given.
std::expected<void, KeyError> check_pkcs8_kdf(std::string_view text, const KdfLimits& limits) {
  // The BIO reads the text in place without copying it, so the text must stay alive until the key
  // has been read.
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return std::unexpected(KeyError::library_failure);
  // Decodes just the outer structure; nothing is decrypted, so no passphrase callback is needed.
  X509SigPtr sig(PEM_read_bio_PKCS8(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!sig) return std::unexpected(KeyError::malformed);
  const X509_ALGOR* alg = nullptr;
  // alg is borrowed from sig and must not be freed; it is valid as long as sig is.
  X509_SIG_get0(sig.get(), &alg, nullptr);
  if (alg == nullptr || alg->parameter == nullptr) return std::unexpected(KeyError::malformed);
  if (OBJ_obj2nid(alg->algorithm) != NID_pbes2) {
    // PKCS#5 v1 and PKCS#12 schemes: a salt and an iteration count.
    Pbe1Ptr p(static_cast<PBEPARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter)));
    ERR_clear_error();
    if (!p) return std::unexpected(KeyError::malformed);
    return within(count_of(p->iter), limits.pbkdf_iterations);
  }
  Pbe2Ptr p2(static_cast<PBE2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)));
  ERR_clear_error();
  if (!p2 || p2->keyfunc == nullptr || p2->keyfunc->parameter == nullptr) {
    return std::unexpected(KeyError::malformed);
  }
  // PBES2 names its key derivation separately, and the form of the parameters depends on that
  // name.
  switch (OBJ_obj2nid(p2->keyfunc->algorithm)) {
    case NID_id_pbkdf2: {
      Pbkdf2Ptr k(static_cast<PBKDF2PARAM*>(
          ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), p2->keyfunc->parameter)));
      ERR_clear_error();
      if (!k) return std::unexpected(KeyError::malformed);
      return within(count_of(k->iter), limits.pbkdf_iterations);
    }
    case NID_id_scrypt: {
      ScryptPtr k(static_cast<SCRYPT_PARAMS*>(
          ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), p2->keyfunc->parameter)));
      ERR_clear_error();
      if (!k) return std::unexpected(KeyError::malformed);
      const auto n = count_of(k->costParameter);
      const auto r = count_of(k->blockSize);
      const auto p = count_of(k->parallelizationParameter);
      // A zero is refused here also because the bound below divides by N and by N * r.
      for (const auto* c : {&n, &r, &p}) {
        if (!*c) return std::unexpected(c->error());
        if (**c == 0) return std::unexpected(KeyError::malformed);
      }
      // N * r * p against the bound without overflowing.
      const std::uint64_t cap = limits.scrypt_work;
      // Evaluated from left to right, so N * r is multiplied just when it is known to fit the cap.
      // With a cap of 2^20, N = 2^15 and r = 8, r may be up to 32 and p up to 2^20 / 2^18 = 4.
      if (*n > cap || *r > cap / *n || *p > cap / (*n * *r)) {
        return std::unexpected(KeyError::too_costly);
      }
      return {};
    }
    default:
      return std::unexpected(KeyError::unsupported_kdf);
  }
}

std::expected<ImplPtr, KeyError> parse_pem(std::string_view text,
                                           std::span<const std::uint8_t> passphrase) {
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return std::unexpected(KeyError::library_failure);
  PassState st{passphrase};
  PkeyPtr pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, pem_password, &st));
  ERR_clear_error();
  if (!pkey) {
    // If the callback never ran, the key was not found encrypted and the file itself is at fault.
    // Once it ran, a failure is put down to the passphrase, missing or wrong.
    if (!st.asked) return std::unexpected(KeyError::malformed);
    return std::unexpected(passphrase.empty() ? KeyError::passphrase_needed
                                              : KeyError::wrong_passphrase);
  }
  auto impl = std::make_unique<PrivateKey::Impl>();
  switch (EVP_PKEY_get_base_id(pkey.get())) {
    case EVP_PKEY_ED25519: {
      SecretArray<32> seed;
      std::size_t len = seed.size();
      // len goes in as the room available and comes back as the bytes written; an Ed25519 seed has
      // to be 32.
      if (EVP_PKEY_get_raw_private_key(pkey.get(), seed.data(), &len) != 1 || len != 32) {
        return std::unexpected(KeyError::malformed);
      }
      Ed25519Key k;
      std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
      // OpenSSL hands out the seed alone, and libsodium signs with its 64-byte form. Since the
      // public key is derived here, there is no pair to compare.
      if (crypto_sign_seed_keypair(pk.data(), k.sk.data(), seed.data()) != 0) {
        return std::unexpected(KeyError::library_failure);
      }
      impl->blob = ed25519_blob(pk);
      impl->key = std::move(k);
      impl->type = "ssh-ed25519";
      return impl;
    }
    case EVP_PKEY_EC: {
      char group[64] = {};
      std::size_t glen = 0;
      if (EVP_PKEY_get_utf8_string_param(pkey.get(), OSSL_PKEY_PARAM_GROUP_NAME, group,
                                         sizeof group, &glen) != 1) {
        return std::unexpected(KeyError::unsupported_key_type);
      }
      const std::string_view g(group, glen);
      // OpenSSL may answer with either name for the same curve, such as P-256 or prime256v1, so
      // both are tried.
      const auto c = std::find_if(kCurves.begin(), kCurves.end(),
                                  [&](const Curve& x) { return g == x.group || g == x.alias; });
      if (c == kCurves.end()) return std::unexpected(KeyError::unsupported_key_type);
      // SSH carries the point uncompressed whatever form the file kept.
      if (EVP_PKEY_set_utf8_string_param(pkey.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                         OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED) != 1) {
        return std::unexpected(KeyError::library_failure);
      }
      // Must follow the format call above, which decides how the point is encoded. For P-256 the
      // result is 65 bytes: a leading 04, then 32 each for x and y.
      auto q = octet_param(pkey.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY);
      if (!q) return std::unexpected(q.error());
      if (auto ok = check_pair(pkey.get()); !ok) return std::unexpected(ok.error());
      impl->blob = ecdsa_blob(*c, *q);
      // pkey is empty after this move, so the point had to be read and the pair checked before it.
      // &*c points into kCurves and stays valid.
      impl->key = EvpKey{std::move(pkey), &*c};
      impl->type = c->type;
      return impl;
    }
    case EVP_PKEY_RSA: {
      BIGNUM* n_raw = nullptr;
      BIGNUM* e_raw = nullptr;
      EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_N, &n_raw);
      EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_E, &e_raw);
      // Given a null pointer, OpenSSL allocates each number and leaves it to the caller. The
      // results of the two calls aren't looked at; a failed one shows as a null handle below.
      BnPtr n(n_raw), e(e_raw);
      if (!n || !e) return std::unexpected(KeyError::malformed);
      if (BN_num_bits(n.get()) < 1024) return std::unexpected(KeyError::weak_key);
      if (BN_num_bits(n.get()) > 16384) return std::unexpected(KeyError::unsupported_key_type);
      // Comes after the size limits because the check gets slower as the modulus grows.
      if (auto ok = check_pair(pkey.get()); !ok) return std::unexpected(ok.error());
      impl->blob = rsa_blob(bn_bytes(e.get()), bn_bytes(n.get()));
      impl->key = EvpKey{std::move(pkey), nullptr};
      impl->type = "ssh-rsa";
      return impl;
    }
    // A PRIVATE KEY block can hold other algorithms than the three above; those end here.
    default:
      return std::unexpected(KeyError::unsupported_key_type);
  }
}

// The label and body of the first "-----BEGIN X-----" block.
struct Armour {
  std::string_view label;
  // Empty when the matching END line is missing. Like label, it is a view into the caller's text.
  std::string_view body;
  std::size_t begin = 0;  // where the BEGIN line starts
};

std::optional<Armour> find_armour(std::string_view text) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  static constexpr std::string_view kDashes = "-----";
  const std::size_t b = text.find(kBegin);
  if (b == std::string_view::npos) return std::nullopt;
  const std::size_t label_at = b + kBegin.size();
  const std::size_t label_end = text.find(kDashes, label_at);
  if (label_end == std::string_view::npos) return std::nullopt;
  const std::string_view label = text.substr(label_at, label_end - label_at);
  // A label that spans lines means that the closing dashes belong to some later line and this is
  // no BEGIN line.
  if (label.find('\n') != std::string_view::npos) return std::nullopt;
  const std::size_t body_at = label_end + kDashes.size();
  const std::string end_line = "-----END " + std::string(label) + "-----";
  const std::size_t e = text.find(end_line, body_at);
  // Still returns the block, so that parse can report a cut-off key as malformed and not as text
  // without a key.
  if (e == std::string_view::npos) return Armour{label, {}, b};
  return Armour{label, text.substr(body_at, e - body_at), b};
}

}  // namespace

std::expected<PrivateKey, KeyError> PrivateKey::parse(std::string_view text,
                                                      std::span<const std::uint8_t> passphrase,
                                                      const KdfLimits& limits) {
  auto armour = find_armour(text);
  if (!armour) return std::unexpected(KeyError::not_a_key);
  // This error stands when the label is none of those below, for instance a PUBLIC KEY or a
  // CERTIFICATE.
  std::expected<ImplPtr, KeyError> impl = std::unexpected(KeyError::not_a_key);
  if (armour->label == "OPENSSH PRIVATE KEY") {
    if (armour->body.empty()) return std::unexpected(KeyError::malformed);
    // Base64 turns four characters into three bytes, so the length of the body is more than
    // enough; the vector is cut to the decoded length afterwards.
    SecretBytes raw(armour->body.size());
    std::size_t len = 0;
    // Spaces, tabs and line ends are skipped. With a null end pointer, libsodium fails on any
    // other character that it can't decode instead of stopping there quietly.
    if (sodium_base642bin(raw.data(), raw.size(), armour->body.data(), armour->body.size(),
                          " \t\r\n", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
      return std::unexpected(KeyError::malformed);
    }
    raw.resize(len);
    impl = parse_openssh(raw, passphrase, limits.bcrypt_rounds);
  } else if (armour->label == "RSA PRIVATE KEY" || armour->label == "EC PRIVATE KEY" ||
             armour->label == "PRIVATE KEY" || armour->label == "ENCRYPTED PRIVATE KEY") {
    if (armour->body.empty()) return std::unexpected(KeyError::malformed);
    if (armour->label == "ENCRYPTED PRIVATE KEY") {
      // The cost check and parse_pem get the same text, starting at this BEGIN line, and the check
      // has to come first.
      if (auto ok = check_pkcs8_kdf(text.substr(armour->begin), limits); !ok) {
        return std::unexpected(ok.error());
      }
    }
    impl = parse_pem(text.substr(armour->begin), passphrase);
  } else if (armour->label.ends_with("PRIVATE KEY")) {
    // Other private key labels, such as DSA PRIVATE KEY, get a more telling error than not_a_key.
    return std::unexpected(KeyError::unsupported_key_type);
  }
  if (!impl) return std::unexpected(impl.error());
  return PrivateKey(std::move(*impl));
}

PrivateKey::PrivateKey(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete Impl to
// delete it. A moved-from key has no Impl left, so the accessors and sign must not be called on
// it.
PrivateKey::PrivateKey(PrivateKey&&) noexcept = default;
PrivateKey& PrivateKey::operator=(PrivateKey&&) noexcept = default;
PrivateKey::~PrivateKey() = default;

const std::vector<std::uint8_t>& PrivateKey::public_blob() const noexcept {
  return impl_->blob;
}
const std::string& PrivateKey::comment() const noexcept {
  return impl_->comment;
}
std::string_view PrivateKey::type_name() const noexcept {
  return impl_->type;
}

namespace {

std::expected<Bytes, KeyError> evp_sign(EVP_PKEY* pkey, const EVP_MD* md,
                                        std::span<const std::uint8_t> data) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  std::size_t len = 0;
  // The call with a null signature asks for the largest possible length and signs nothing yet.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, pkey) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size()) != 1) {
    return std::unexpected(KeyError::library_failure);
  }
  Bytes sig(len);
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, data.data(), data.size()) != 1) {
    return std::unexpected(KeyError::library_failure);
  }
  // An ECDSA signature in DER varies in length and may be shorter than the maximum reserved.
  sig.resize(len);
  return sig;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, KeyError> PrivateKey::sign(
    std::span<const std::uint8_t> data, std::uint32_t flags) const {
  Bytes out;
  // Ed25519 has its hash built in, so flags have no effect here, nor on the ECDSA path below.
  if (const auto* ed = std::get_if<Ed25519Key>(&impl_->key)) {
    std::array<std::uint8_t, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, data.data(), data.size(), ed->sk.data());
    put_string(out, "ssh-ed25519");
    put_string(out, sig);
    return out;
  }
  const auto& evp = std::get<EvpKey>(impl_->key);
  if (evp.curve != nullptr) {
    auto der = evp_sign(evp.pkey.get(), evp.curve->md(), data);
    if (!der) return std::unexpected(der.error());
    // d2i_ECDSA_SIG moves the pointer it is given, so it gets a copy and not the vector's own.
    const std::uint8_t* p = der->data();
    EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der->size())));
    if (!sig) return std::unexpected(KeyError::library_failure);
    // OpenSSL returns r and s in a DER sequence, while SSH wants them as two mpints inside one
    // string, so the signature is taken apart and packed again.
    Bytes inner;
    put_mpint(inner, bn_bytes(ECDSA_SIG_get0_r(sig.get())));
    put_mpint(inner, bn_bytes(ECDSA_SIG_get0_s(sig.get())));
    put_string(out, evp.curve->type);
    put_string(out, inner);
    return out;
  }
  // SHA-1 only for a client that asked for neither SHA-2 variant.
  std::string_view alg = "ssh-rsa";
  const EVP_MD* md = EVP_sha1();
  // SHA-256 wins when both flags are set.
  if (flags & kSignRsaSha256) {
    alg = "rsa-sha2-256";
    md = EVP_sha256();
  } else if (flags & kSignRsaSha512) {
    alg = "rsa-sha2-512";
    md = EVP_sha512();
  }
  auto sig = evp_sign(evp.pkey.get(), md, data);
  if (!sig) return std::unexpected(sig.error());
  // Names the signature algorithm, which can differ from the key type: an RSA key stays ssh-rsa in
  // its blob and in type_name even when it signs as rsa-sha2-256.
  put_string(out, alg);
  put_string(out, *sig);
  return out;
}

}  // namespace wf::crypto::ssh
