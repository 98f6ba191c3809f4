// Writes KDBX files with chosen parameters for the reader's tests: the cipher,
// KDF and version combinations the command-line peer cannot choose, and files
// whose contents are valid under their keys but broken inside. In the XML given,
// each {{P:text}} becomes a protected value and {{HEADERHASH}} the header's hash.
#pragma once

#include <argon2.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <zlib.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "portability/kdbx/kdbx.hpp"
#include "wf/crypto/hash.hpp"

namespace wf::testutil::kdbx {

using Bytes = std::vector<std::uint8_t>;
using app::kdbx::BinarySink;
using app::kdbx::Result;

// The binaries a read hands out, by index.
struct MemorySink final : BinarySink {
  // A map, so a test can tell a binary that never arrived from one that arrived empty.
  std::map<std::uint32_t, std::string> got;
  std::uint32_t current = 0;
  Result<void> begin(std::uint32_t index, std::uint64_t) override {
    current = index;
    // The bare subscript creates the entry, so a binary for which no chunk follows still shows up
    // as an empty string.
    got[index];
    return {};
  }
  Result<void> write(std::span<const std::uint8_t> chunk) override {
    got[current].append(chunk.begin(), chunk.end());
    return {};
  }
  Result<void> end() override { return {}; }
};

enum class Cipher { aes256, chacha20, twofish };
enum class Kdf { aes, argon2d, argon2id };

struct WriteOptions {
  // Selects the file layout, but not the KDF: transform() looks at kdf alone, while the version 3
  // header can only describe AES-KDF. A version 3 file that is meant to open therefore needs kdf
  // set to aes as well.
  int major = 4;
  int minor = 0;
  // Twofish changes only the cipher id in the header. encrypt() has no branch for it and uses
  // AES-256-CBC.
  Cipher cipher = Cipher::aes256;
  Kdf kdf = Kdf::argon2id;
  std::uint64_t rounds = 1000;     // AES-KDF
  std::uint64_t iterations = 1;    // Argon2
  // The header stores this in bytes, whereas Argon2 is given KiB, rounded down: 1 << 20 becomes
  // 1024.
  std::uint64_t memory = 1 << 20;  // Argon2, bytes
  bool gzip = true;
  std::string password = "pw";
  std::vector<Bytes> binaries;        // KDBX 4 inner header
  // Must be above zero. The version 3 loop advances by it and would never leave a non-empty body,
  // and the version 4 loop would stop at an empty first block.
  std::size_t block_bytes = 1 << 20;  // payload block size
  bool derive = true;  // false: a file no key opens, for cost parameters too high to run
};

// Appends the low n bytes, lowest first: 0x0100 with n = 2 gives 00 01. n may be at most 8, since
// a 64-bit value cannot be shifted by 64, and higher bytes that do not fit are dropped.
inline void put(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// v must be a different vector from b, because inserting a vector's own range into itself is
// undefined.
inline void put(Bytes& b, const Bytes& v) {
  b.insert(b.end(), v.begin(), v.end());
}
inline void put(Bytes& b, std::string_view v) {
  b.insert(b.end(), v.begin(), v.end());
}

inline Bytes fixed(std::uint8_t fill, std::size_t n) {
  return Bytes(n, fill);
}

inline std::string b64(const Bytes& v) {
  // The length sodium reports includes a terminating NUL: 3 bytes need 4 characters plus 1. The
  // resize below drops it, so that it does not end up inside the XML.
  std::string out(sodium_base64_encoded_len(v.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), v.data(), v.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

inline Bytes sha256(const Bytes& v) {
  auto d = crypto::sha256(v);
  return Bytes(d.begin(), d.end());
}
inline Bytes sha512(const Bytes& v) {
  auto d = crypto::sha512(v);
  return Bytes(d.begin(), d.end());
}

inline Bytes gzip(const Bytes& in) {
  z_stream z{};
  // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of its own wrapper.
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Sized for the worst case, so the single deflate call with Z_FINISH can complete without a
  // loop.
  Bytes out(deflateBound(&z, static_cast<uLong>(in.size())) + 64);
  z.next_in = const_cast<std::uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Encrypts the whole input in one go. With pad false, a block cipher needs input in whole blocks;
// the spare 32 bytes of output leave room for a padding block.
inline Bytes evp(const EVP_CIPHER* c, const Bytes& key, const Bytes& iv, const Bytes& in,
                 bool pad) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, c, nullptr, key.data(), iv.data());
  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
  Bytes out(in.size() + 32);
  int n = 0, m = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  out.resize(static_cast<std::size_t>(n + m));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// The inner stream: Salsa20 for 3.1, ChaCha20 for 4, continued across values.
class Keystream {
 public:
  // Version 3 hashes the key with SHA-256 and uses a nonce fixed by the format. Version 4 splits
  // one SHA-512: bytes 0 to 31 are the key, bytes 32 to 43 the nonce.
  Keystream(int major, const Bytes& key) : major_(major) {
    if (major == 3) {
      k_ = sha256(key);
      n_ = {0xE8, 0x30, 0x09, 0x4B, 0x97, 0x20, 0x5D, 0x2A};
    } else {
      Bytes h = sha512(key);
      k_.assign(h.begin(), h.begin() + 32);
      n_.assign(h.begin() + 32, h.begin() + 44);
    }
  }
  // Hands out one byte at a time. Encrypting 64 zero bytes yields the raw stream block, and the
  // counter moves on once per block, so byte 64 is the first byte of block 1.
  std::uint8_t next() {
    if (used_ == 64) {
      Bytes zero(64, 0);
      if (major_ == 3) {
        crypto_stream_salsa20_xor_ic(block_, zero.data(), 64, n_.data(), counter_, k_.data());
      } else {
        crypto_stream_chacha20_ietf_xor_ic(block_, zero.data(), 64, n_.data(),
                                           static_cast<std::uint32_t>(counter_), k_.data());
      }
      ++counter_;
      used_ = 0;
    }
    return block_[used_++];
  }

 private:
  int major_;
  Bytes k_, n_;
  std::uint8_t block_[64]{};
  // Starts at 64, meaning used up, so the first next() fills the block before reading from it.
  std::size_t used_ = 64;
  std::uint64_t counter_ = 0;
};

// Replaces the placeholders from left to right, all drawing on the same stream. {{P:ab}} followed
// by {{P:c}} uses stream bytes 0 and 1, then 2, so a reader must decrypt the values in document
// order.
inline std::string protect(std::string xml, Keystream& ks) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t p = xml.find("{{P:", at);
    if (p == std::string::npos) break;
    // Each placeholder must be closed, and its text ends at the first "}}", so the text itself
    // cannot contain that pair.
    const std::size_t e = xml.find("}}", p);
    out += xml.substr(at, p - at);
    Bytes v(xml.begin() + static_cast<std::ptrdiff_t>(p + 4),
            xml.begin() + static_cast<std::ptrdiff_t>(e));
    for (auto& b : v) b ^= ks.next();
    out += b64(v);
    at = e + 2;
  }
  return out + xml.substr(at);
}

inline Bytes transform(const WriteOptions& o, const Bytes& seed) {
  // The inner hash is the password's own component, the outer one the composite over all
  // components, here just the one.
  Bytes composite = sha256(sha256(Bytes(o.password.begin(), o.password.end())));
  Bytes out(32);
  if (o.kdf == Kdf::aes) {
    Bytes k = composite;
    // The seed is the AES key and k the data. Its 32 bytes are two ECB blocks, so without padding
    // the size stays 32 in every round.
    for (std::uint64_t i = 0; i < o.rounds; ++i) k = evp(EVP_aes_256_ecb(), seed, {}, k, false);
    return sha256(k);
  }
  argon2_context c{};
  c.out = out.data();
  c.outlen = 32;
  c.pwd = composite.data();
  c.pwdlen = 32;
  Bytes salt = seed;
  c.salt = salt.data();
  c.saltlen = 32;
  c.t_cost = static_cast<std::uint32_t>(o.iterations);
  c.m_cost = static_cast<std::uint32_t>(o.memory / 1024);
  // Lanes affect the result and must match the "P" item in the header; threads affect only how the
  // work is run.
  c.lanes = 2;
  c.threads = 1;
  c.version = 0x13;
  argon2_ctx(&c, o.kdf == Kdf::argon2id ? Argon2_id : Argon2_d);
  return out;
}

inline Bytes cipher_uuid(Cipher c) {
  if (c == Cipher::aes256)
    return {0x31, 0xc1, 0xf2, 0xe6, 0xbf, 0x71, 0x43, 0x50,
            0xbe, 0x58, 0x05, 0x21, 0x6a, 0xfc, 0x5a, 0xff};
  if (c == Cipher::chacha20)
    return {0xd6, 0x03, 0x8a, 0x2b, 0x8b, 0x6f, 0x4c, 0xb5,
            0xa5, 0x24, 0x33, 0x9a, 0x31, 0xdb, 0xb5, 0x9a};
  return {0xad, 0x68, 0xf2, 0x9f, 0x57, 0x6f, 0x4b, 0xb9,
          0xa3, 0x6a, 0xd4, 0x7a, 0xf9, 0x65, 0x34, 0x6c};
}

inline Bytes kdf_uuid(int major, Kdf k) {
  if (k == Kdf::aes && major == 3)
    return {0xc9, 0xd9, 0xf3, 0x9a, 0x62, 0x8a, 0x44, 0x60,
            0xbf, 0x74, 0x0d, 0x08, 0xc1, 0x8a, 0x4f, 0xea};
  if (k == Kdf::aes)
    return {0x7c, 0x02, 0xbb, 0x82, 0x79, 0xa7, 0x4a, 0xc0,
            0x92, 0x7d, 0x11, 0x4a, 0x00, 0x64, 0x82, 0x38};
  if (k == Kdf::argon2d)
    return {0xef, 0x63, 0x6d, 0xdf, 0x8c, 0x29, 0x44, 0x4b,
            0x91, 0xf7, 0xa9, 0xa4, 0x03, 0xe3, 0x0a, 0x0c};
  return {0x9e, 0x29, 0x8b, 0x19, 0x56, 0xdb, 0x47, 0x73,
          0xb2, 0x3d, 0xfc, 0x3e, 0xc6, 0xf0, 0xa1, 0xe6};
}

// Layout: type byte, name length, name, value length, value. "R" with its 8-byte value takes 1 + 4
// + 1 + 4 + 8 = 18 bytes.
inline void dict_item(Bytes& d, std::uint8_t type, std::string_view name, const Bytes& value) {
  d.push_back(type);
  put(d, name.size(), 4);
  put(d, name);
  put(d, value.size(), 4);
  put(d, value);
}

inline Bytes le(std::uint64_t v, int n) {
  Bytes b;
  put(b, v, n);
  return b;
}

inline Bytes encrypt(const WriteOptions& o, const Bytes& key, const Bytes& iv, const Bytes& plain) {
  if (o.cipher == Cipher::chacha20) {
    // OpenSSL's ChaCha20 takes a 16-byte IV whose first four bytes are the block counter, so zeros
    // in front of the 12-byte nonce start it at block 0.
    Bytes full(4, 0);
    put(full, iv);
    return evp(EVP_chacha20(), key, full, plain, false);
  }
  return evp(EVP_aes_256_cbc(), key, iv, plain, true);
}

// Where the fields sit, for tests that cut or alter the header.
struct Written {
  Bytes file;
  std::vector<std::size_t> field_offsets;  // each header field's id byte
  std::size_t header_end = 0;              // first byte after the header
};

inline Written write(const std::string& xml_template, const WriteOptions& o = {}) {
  const Bytes master_seed = fixed(0x11, 32), kdf_seed = fixed(0x22, 32),
              inner_key = fixed(0x33, 64);
  const Bytes iv = fixed(0x44, o.cipher == Cipher::chacha20 ? 12 : 16);
  Written w;
  // An alias: whatever is appended to h goes into the file, which is why the finished header is
  // copied before anything follows it.
  Bytes& h = w.file;
  put(h, 0x9AA2D903, 4);
  put(h, 0xB54BFB67, 4);
  put(h, static_cast<std::uint64_t>(o.minor), 2);
  put(h, static_cast<std::uint64_t>(o.major), 2);
  const int size_len = o.major == 4 ? 4 : 2;
  auto field = [&](std::uint8_t id, const Bytes& v) {
    // Taken before the id is pushed, so it points at the id byte. The first field sits at 12,
    // after two signatures and two 2-byte version numbers.
    w.field_offsets.push_back(h.size());
    h.push_back(id);
    put(h, v.size(), size_len);
    put(h, v);
  };
  field(2, cipher_uuid(o.cipher));
  field(3, le(o.gzip ? 1 : 0, 4));
  field(4, master_seed);
  // Version 3 only: the same bytes stand in the header and at the start of the plaintext, so a
  // reader can tell a wrong key.
  const Bytes start = fixed(0x55, 32);
  if (o.major == 4) {
    Bytes d;
    put(d, 0x0100, 2);
    dict_item(d, 0x42, "$UUID", kdf_uuid(4, o.kdf));
    if (o.kdf == Kdf::aes) {
      dict_item(d, 0x05, "R", le(o.rounds, 8));
      dict_item(d, 0x42, "S", kdf_seed);
    } else {
      dict_item(d, 0x42, "S", kdf_seed);
      dict_item(d, 0x04, "P", le(2, 4));
      dict_item(d, 0x05, "M", le(o.memory, 8));
      dict_item(d, 0x05, "I", le(o.iterations, 8));
      dict_item(d, 0x04, "V", le(0x13, 4));
    }
    d.push_back(0);
    field(7, iv);
    field(11, d);
  } else {
    field(5, kdf_seed);
    field(6, le(o.rounds, 8));
    field(7, iv);
    field(8, fixed(0x33, 32));
    field(9, start);
    field(10, le(2, 4));
  }
  field(0, {'\r', '\n', '\r', '\n'});
  const Bytes header = h;
  w.header_end = h.size();

  const Bytes transformed = o.derive ? transform(o, kdf_seed) : Bytes(32, 0);
  Bytes material = master_seed;
  put(material, transformed);
  const Bytes key = sha256(material);

  if (o.major == 3) {
    std::string xml = xml_template;
    // Done before protect() and only after the header is complete, as the hash covers all of it.
    // Only the first marker is replaced, and version 4 leaves the marker alone.
    if (auto p = xml.find("{{HEADERHASH}}"); p != std::string::npos)
      xml.replace(p, 14, b64(sha256(header)));
    Keystream ks(3, fixed(0x33, 32));
    xml = protect(xml, ks);
    Bytes body(xml.begin(), xml.end());
    if (o.gzip) body = gzip(body);
    Bytes plain = start;
    std::size_t index = 0;
    // The blocks lie inside the encryption here. A body of 2500 bytes with blocks of 1000 gives
    // 1000, 1000 and 500 as blocks 0 to 2; the end marker is then number 3.
    for (std::size_t at = 0; at < body.size(); at += o.block_bytes, ++index) {
      Bytes chunk(
          body.begin() + static_cast<std::ptrdiff_t>(at),
          body.begin() + static_cast<std::ptrdiff_t>(std::min(body.size(), at + o.block_bytes)));
      put(plain, index, 4);
      put(plain, sha256(chunk));
      put(plain, chunk.size(), 4);
      put(plain, chunk);
    }
    put(plain, index, 4);
    put(plain, fixed(0, 32));
    put(plain, 0, 4);
    put(h, encrypt(o, key, iv, plain));
    return w;
  }

  Bytes hmac_in = material;
  // The extra byte keeps the HMAC key apart from the cipher key, which is hashed from the same
  // material.
  hmac_in.push_back(1);
  const Bytes hmac_base = sha512(hmac_in);
  auto block_key = [&](std::uint64_t i) {
    Bytes k = le(i, 8);
    put(k, hmac_base);
    return sha512(k);
  };
  auto mac = [](const Bytes& k, const Bytes& m) {
    auto d = crypto::hmac_sha256(k, m);
    return Bytes(d.begin(), d.end());
  };
  put(h, sha256(header));
  // The header takes the highest block number, which no data block reaches.
  put(h, mac(block_key(~0ull), header));

  Bytes payload;
  payload.push_back(1);
  put(payload, 4, 4);
  put(payload, 3, 4);
  payload.push_back(2);
  put(payload, inner_key.size(), 4);
  put(payload, inner_key);
  for (const Bytes& b : o.binaries) {
    payload.push_back(3);
    // The length counts the flag byte too: a binary of 10 bytes is written as 11.
    put(payload, b.size() + 1, 4);
    payload.push_back(0);
    put(payload, b);
  }
  payload.push_back(0);
  put(payload, 0, 4);
  Keystream ks(4, inner_key);
  const std::string xml = protect(xml_template, ks);
  put(payload, xml);
  if (o.gzip) payload = gzip(payload);
  const Bytes cipher = encrypt(o, key, iv, payload);
  std::uint64_t index = 0;
  // Runs until an empty block has been written, which carries a MAC like the others. With 2500
  // bytes and blocks of 1000, the fourth pass starts at 3000, is clamped to 2500 and writes the
  // empty one.
  for (std::size_t at = 0;; at += o.block_bytes, ++index) {
    const std::size_t end = std::min(cipher.size(), at + o.block_bytes);
    Bytes chunk(cipher.begin() + static_cast<std::ptrdiff_t>(std::min(at, cipher.size())),
                cipher.begin() + static_cast<std::ptrdiff_t>(end));
    // The MAC covers the block number, though the file does not store it, so blocks put in another
    // order fail the check.
    Bytes m = le(index, 8);
    put(m, chunk.size(), 4);
    put(m, chunk);
    put(h, mac(block_key(index), m));
    put(h, chunk.size(), 4);
    put(h, chunk);
    if (chunk.empty()) break;
  }
  return w;
}

}  // namespace wf::testutil::kdbx
