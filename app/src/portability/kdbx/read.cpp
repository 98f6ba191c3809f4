// The KDBX container: outer header, key derivation, payload decryption and its
// block framing, decompression and, for KDBX 4, the inner header. Checks run in
// the format's order so that each failure gets its own message; the payload is
// pulled through the stages a block at a time, so attachments of any size
// reach the sink without the whole file in memory.
#include <argon2.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "portability/kdbx/internal.hpp"
#include "wf/crypto/hash.hpp"

namespace wf::app::kdbx {
namespace {

using detail::fail;
using detail::Stream;
using Kind = KdbxError::Kind;
using Bytes = std::vector<std::uint8_t>;

// The file's first eight bytes, read by le() as two little-endian 32-bit numbers. The KeePass 1
// value is known here only so that read_header can answer with advice instead of a plain refusal.
constexpr std::uint32_t kSig1 = 0x9AA2D903;
constexpr std::uint32_t kSig2 = 0xB54BFB67;
constexpr std::uint32_t kSig2KeePass1 = 0xB54BFB65;
// Bounds a single field's claimed length as well as the header as a whole, so a bad length is
// refused before memory is taken for it.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;
// 64 MiB. A block is held whole in memory because its hash or HMAC covers all of it and must match
// before any byte is passed on.
constexpr std::size_t kMaxBlockBytes = 64 << 20;
constexpr std::size_t kChunk = 64 << 10;

constexpr Uuid kAes256 = {0x31, 0xc1, 0xf2, 0xe6, 0xbf, 0x71, 0x43, 0x50,
                          0xbe, 0x58, 0x05, 0x21, 0x6a, 0xfc, 0x5a, 0xff};
constexpr Uuid kChaCha20 = {0xd6, 0x03, 0x8a, 0x2b, 0x8b, 0x6f, 0x4c, 0xb5,
                            0xa5, 0x24, 0x33, 0x9a, 0x31, 0xdb, 0xb5, 0x9a};
// Recognised so that read_stream can tell the user how to change the database; Decrypt has no
// branch for it.
constexpr Uuid kTwofish = {0xad, 0x68, 0xf2, 0x9f, 0x57, 0x6f, 0x4b, 0xb9,
                           0xa3, 0x6a, 0xd4, 0x7a, 0xf9, 0x65, 0x34, 0x6c};
// Both AES-KDF identifiers lead to the same aes_kdf(). A 3.1 header names no function, so
// read_header fills in this one when it meets the seed field.
constexpr Uuid kAesKdf3 = {0xc9, 0xd9, 0xf3, 0x9a, 0x62, 0x8a, 0x44, 0x60,
                           0xbf, 0x74, 0x0d, 0x08, 0xc1, 0x8a, 0x4f, 0xea};
constexpr Uuid kAesKdf4 = {0x7c, 0x02, 0xbb, 0x82, 0x79, 0xa7, 0x4a, 0xc0,
                           0x92, 0x7d, 0x11, 0x4a, 0x00, 0x64, 0x82, 0x38};
constexpr Uuid kArgon2d = {0xef, 0x63, 0x6d, 0xdf, 0x8c, 0x29, 0x44, 0x4b,
                           0x91, 0xf7, 0xa9, 0xa4, 0x03, 0xe3, 0x0a, 0x0c};
constexpr Uuid kArgon2id = {0x9e, 0x29, 0x8b, 0x19, 0x56, 0xdb, 0x47, 0x73,
                            0xb2, 0x3d, 0xfc, 0x3e, 0xc6, 0xf0, 0xa1, 0xe6};

// Little-endian number of b.size() bytes, built from the last byte down: 01 02 gives 0x0201, which
// is 513. An empty span gives 0. Callers pass at most eight bytes; with more, the upper ones would
// be shifted out.
std::uint64_t le(std::span<const std::uint8_t> b) {
  std::uint64_t v = 0;
  for (std::size_t i = b.size(); i-- > 0;) v = (v << 8) | b[i];
  return v;
}

// Appends the low n bytes of v, lowest first: 513 with n = 4 appends 01 02 00 00. n may be at most
// 8, as a shift by 64 bits or more is undefined.
void put_le(Bytes& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The text passed in continues the sentence after the colon, so it starts in lower case and brings
// its own full stop.
KdbxError damaged(std::string_view what) {
  return fail(Kind::damaged, "The database is damaged: " + std::string(what));
}
KdbxError truncated() {
  return damaged("it ends early.");
}

// ---- sources ---------------------------------------------------------------

Result<void> read_exact(Stream& s, std::span<std::uint8_t> out) {
  // A stream may give fewer bytes than asked for, as Buffered does at the end of its buffer, hence
  // the loop. An empty span succeeds without touching the stream, which zero-length fields and
  // blocks rely on. An early end is of kind damaged, and read_stream's 3.1 key check depends on
  // that kind.
  std::size_t got = 0;
  while (got < out.size()) {
    auto n = s.read(out.subspan(got));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(truncated());
    got += *n;
  }
  return {};
}

// Borrows the caller's bytes, which must outlive the stream. The span itself is the position: each
// read cuts what it copied off the front, and an empty span is the end.
class MemoryStream final : public Stream {
 public:
  explicit MemoryStream(std::span<const std::uint8_t> data) : data_(data) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min(out.size(), data_.size());
    std::copy_n(data_.begin(), n, out.begin());
    data_ = data_.subspan(n);
    return n;
  }

 private:
  std::span<const std::uint8_t> data_;
};

// Owns the handle from construction on and closes it when destroyed. Copying is ruled out because
// two copies would close the same handle twice.
class FileStream final : public Stream {
 public:
  explicit FileStream(std::FILE* f) : f_(f) {}
  ~FileStream() override { std::fclose(f_); }
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    const std::size_t n = std::fread(out.data(), 1, out.size(), f_);
    // fread answers 0 both at the end and on failure, so ferror has to tell them apart. Bytes read
    // before an error are still handed on.
    if (n == 0 && std::ferror(f_))
      return std::unexpected(fail(Kind::io, "The database file could not be read."));
    return n;
  }

 private:
  std::FILE* f_;
};

// Records what passes through, for the header's hash and HMAC.
class Recording final : public Stream {
 public:
  explicit Recording(Stream& s) : s_(s) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    auto n = s_.read(out);
    if (n) {
      // Checked before the append, so the record stays within the limit. The count covers the
      // signatures, the version and each field's id and length, not just the field values.
      if (seen_.size() + *n > kMaxHeaderBytes)
        return std::unexpected(damaged("its header is too long."));
      seen_.insert(seen_.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    return n;
  }
  const Bytes& seen() const { return seen_; }

 private:
  Stream& s_;
  Bytes seen_;
};

// ---- header ----------------------------------------------------------------

struct KdfParams {
  // Settings for either function; uuid decides which are used. One missing from the file stays 0
  // or empty, and argon2() then refuses the passes, memory, lanes, version or salt, while the
  // secret and associated data may be absent.
  Uuid uuid{};
  std::uint64_t rounds = 0;  // AES-KDF
  Bytes seed;                // AES-KDF seed or Argon2 salt
  std::uint64_t iterations = 0, memory = 0;
  std::uint32_t parallelism = 0, version = 0;
  Bytes secret, associated;
};

struct Header {
  int major = 0, minor = 0;
  Uuid cipher{};
  std::uint32_t compression = 0;
  Bytes master_seed, iv;
  KdfParams kdf;
  // KDBX 3.1 only.
  crypto::SecretBytes protected_stream_key;
  // The 32 bytes that the decrypted payload must begin with, which is how read_stream recognises a
  // wrong key in KDBX 3.1.
  Bytes stream_start;
  std::uint32_t inner_stream = 0;
  Bytes bytes;  // the header as stored, for its hash and HMAC
};

// Walks the KDBX 4 list of typed settings: a type byte, a four-byte name length, the name, a
// four-byte value length and the value, until a type of 0. Running out of bytes before that 0 is
// damage.
Result<KdfParams> variant_dictionary(std::span<const std::uint8_t> d) {
  auto bad = [] { return std::unexpected(damaged("its key derivation settings cannot be read.")); };
  // The version takes two little-endian bytes and the major number is the second, so 0x0100 and
  // 0x0101 both pass while 0x0200 is refused.
  if (d.size() < 2 || d[1] != 0x01) return bad();
  d = d.subspan(2);
  KdfParams p;
  bool have_uuid = false;
  while (true) {
    if (d.empty()) return bad();
    const std::uint8_t type = d[0];
    d = d.subspan(1);
    if (type == 0) break;
    if (d.size() < 4) return bad();
    const std::uint64_t nlen = le(d.first(4));
    d = d.subspan(4);
    // first() and subspan() do not check their bounds, so each length is compared with what is
    // left before it is used.
    if (nlen > d.size()) return bad();
    const std::string name(reinterpret_cast<const char*>(d.data()), nlen);
    d = d.subspan(nlen);
    if (d.size() < 4) return bad();
    const std::uint64_t vlen = le(d.first(4));
    d = d.subspan(4);
    if (vlen > d.size()) return bad();
    const auto v = d.first(vlen);
    d = d.subspan(vlen);
    const bool num = type == 0x04 || type == 0x05;
    // A 32-bit number must have exactly four bytes and a 64-bit one eight. The test runs for
    // unknown names too, and it keeps le() within its eight bytes.
    if (num && v.size() != (type == 0x04 ? 4u : 8u)) return bad();
    // A setting counts when both its name and its type match; otherwise it is passed over like an
    // unknown one and the member keeps its default. If a name comes twice, the later value stands.
    if (name == "$UUID" && type == 0x42 && v.size() == 16) {
      std::copy(v.begin(), v.end(), p.uuid.begin());
      have_uuid = true;
    } else if (name == "R" && type == 0x05) {
      p.rounds = le(v);
    } else if (name == "S" && type == 0x42) {
      p.seed.assign(v.begin(), v.end());
    } else if (name == "I" && type == 0x05) {
      p.iterations = le(v);
    } else if (name == "M" && type == 0x05) {
      p.memory = le(v);
    } else if (name == "P" && type == 0x04) {
      p.parallelism = static_cast<std::uint32_t>(le(v));
    } else if (name == "V" && type == 0x04) {
      p.version = static_cast<std::uint32_t>(le(v));
    } else if (name == "K" && type == 0x42) {
      p.secret.assign(v.begin(), v.end());
    } else if (name == "A" && type == 0x42) {
      p.associated.assign(v.begin(), v.end());
    }
  }
  // Without the identifier, transform() could not choose a function.
  if (!have_uuid) return bad();
  return p;
}

// Reads through a Recording so that the exact stored bytes can be hashed later. It takes no byte
// beyond the end field, which leaves the raw stream at the stored checksum (KDBX 4) or at the
// ciphertext (3.1).
Result<Header> read_header(Stream& raw) {
  Recording s(raw);
  std::array<std::uint8_t, 12> pre{};
  if (auto r = read_exact(s, pre); !r) {
    return std::unexpected(fail(Kind::not_kdbx, "This is not a KeePass database (KDBX) file."));
  }
  const auto sig1 = le(std::span(pre).first(4));
  const auto sig2 = le(std::span(pre).subspan(4, 4));
  if (sig1 == kSig1 && sig2 == kSig2KeePass1) {
    return std::unexpected(
        fail(Kind::unsupported,
             "This is a KeePass 1 database (.kdb), which cannot be imported. Open it in "
             "KeePassXC, save it as a KDBX database and import that."));
  }
  if (sig1 != kSig1 || sig2 != kSig2) {
    return std::unexpected(fail(Kind::not_kdbx, "This is not a KeePass database (KDBX) file."));
  }
  Header h;
  // The minor number is stored before the major: 01 00 03 00 at offset 8 is version 3.1.
  h.minor = static_cast<int>(le(std::span(pre).subspan(8, 2)));
  h.major = static_cast<int>(le(std::span(pre).subspan(10, 2)));
  if (h.major != 3 && h.major != 4) {
    return std::unexpected(
        fail(Kind::unsupported, "This KeePass database uses format version " +
                                    std::to_string(h.major) + "." + std::to_string(h.minor) +
                                    ", which cannot be read; KDBX 3.1 and KDBX 4 can."));
  }
  // A field's length takes four bytes in KDBX 4 and two before it, so a field head is five or
  // three bytes and fits the array below.
  const std::size_t size_len = h.major == 4 ? 4 : 2;
  bool have_cipher = false, have_seed = false, have_iv = false, have_kdf = false;
  while (true) {
    std::array<std::uint8_t, 5> fh{};
    if (auto r = read_exact(s, std::span(fh).first(1 + size_len)); !r)
      return std::unexpected(r.error());
    const std::uint8_t id = fh[0];
    const std::uint64_t len = le(std::span(fh).subspan(1, size_len));
    // Must come before the buffer is made: a four-byte length can claim almost 4 GiB.
    if (len > kMaxHeaderBytes) return std::unexpected(damaged("its header is too long."));
    Bytes v(len);
    if (auto r = read_exact(s, v); !r) return std::unexpected(r.error());
    auto bad = [&](std::string_view what) {
      return std::unexpected(damaged("its header's " + std::string(what) + " cannot be read."));
    };
    // The end field's value has already been read at this point, so it is part of the recorded
    // header, and the stream stands just behind it.
    if (id == 0) break;
    switch (id) {
      case 2:
        if (v.size() != 16) return bad("cipher");
        std::copy(v.begin(), v.end(), h.cipher.begin());
        have_cipher = true;
        break;
      case 3:
        if (v.size() != 4) return bad("compression setting");
        h.compression = static_cast<std::uint32_t>(le(v));
        break;
      case 4:
        if (v.size() != 32) return bad("master seed");
        h.master_seed = std::move(v);
        have_seed = true;
        break;
      // The older header gives seed and rounds as two separate fields and no function identifier,
      // so the identifier is set here. The seed's length is checked in aes_kdf().
      case 5:
        h.kdf.uuid = kAesKdf3;
        h.kdf.seed = std::move(v);
        have_kdf = true;
        break;
      case 6:
        if (v.size() != 8) return bad("key derivation rounds");
        h.kdf.rounds = le(v);
        break;
      // The right length depends on the cipher, whose field may still follow, so Decrypt::make
      // checks it once both are known.
      case 7:
        h.iv = std::move(v);
        have_iv = true;
        break;
      case 8:
        h.protected_stream_key.assign(v.begin(), v.end());
        crypto::wipe(v.data(), v.size());
        break;
      case 9:
        h.stream_start = std::move(v);
        break;
      case 10:
        if (v.size() != 4) return bad("inner stream");
        h.inner_stream = static_cast<std::uint32_t>(le(v));
        break;
      case 11: {
        // KDBX 4 keeps the function and all its settings in this one field, which replaces the
        // whole of h.kdf. In an older version the field is an error.
        if (h.major != 4) return bad("fields");
        auto p = variant_dictionary(v);
        if (!p) return std::unexpected(p.error());
        h.kdf = std::move(*p);
        have_kdf = true;
        break;
      }
      default:
        break;  // comments and public custom data
    }
  }
  if (!have_cipher || !have_seed || !have_iv || !have_kdf) {
    return std::unexpected(damaged("its header lacks a required field."));
  }
  // read_stream compares 32 decrypted bytes with stream_start without looking at its size again,
  // so the exact length has to be settled here.
  if (h.major == 3 && (h.stream_start.size() != 32 || h.protected_stream_key.empty())) {
    return std::unexpected(damaged("its header lacks a required field."));
  }
  // Later code tests for 1 (gzip) and treats anything else as uncompressed, so other values must
  // stop here.
  if (h.compression > 1) {
    return std::unexpected(
        fail(Kind::unsupported, "The database uses a compression KeePass does not define."));
  }
  h.bytes = s.seen();
  return h;
}

// ---- keys ------------------------------------------------------------------

std::optional<crypto::SecretBytes> hex(std::string_view s) {
  // White space is dropped first, so "ab cd" gives the two bytes AB CD. An odd number of digits or
  // a character that is not hexadecimal gives nullopt, but empty text gives an empty result, so
  // callers check the size they expect. The working copy of the digits is wiped on the way out.
  crypto::SecretBytes out;
  std::string digits;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return std::nullopt;
  out.resize(digits.size() / 2);
  std::size_t len = 0;
  if (sodium_hex2bin(out.data(), out.size(), digits.data(), digits.size(), nullptr, &len,
                     nullptr) != 0 ||
      len != out.size()) {
    crypto::wipe(digits.data(), digits.size());
    return std::nullopt;
  }
  crypto::wipe(digits.data(), digits.size());
  return out;
}

// Text between <tag ...> and </tag> in a key file, and the opening tag itself.
std::optional<std::pair<std::string_view, std::string_view>> element(std::string_view xml,
                                                                     std::string_view tag) {
  const std::string open = "<" + std::string(tag);
  std::size_t at = 0;
  while ((at = xml.find(open, at)) != std::string_view::npos) {
    const char next = at + open.size() < xml.size() ? xml[at + open.size()] : 0;
    // The name must end here, or a search for "Key" would stop at "<KeyFile". A longer name is
    // stepped over and the search goes on.
    if (next == '>' || next == ' ') break;
    at += open.size();
  }
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t gt = xml.find('>', at);
  // When no ">" was found, this search starts past the end and finds nothing either; the next line
  // covers both cases.
  const std::size_t close = xml.find("</" + std::string(tag) + ">", gt);
  if (gt == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
  // Both views point into xml and live no longer than it. The first is the opening tag without its
  // ">", where key_file_key looks for the Hash attribute.
  return std::pair{xml.substr(at, gt - at), xml.substr(gt + 1, close - gt - 1)};
}

// Tries the forms of a key file in a fixed order: KeePass XML, 32 raw bytes, 64 hexadecimal
// digits, and otherwise the SHA-256 of the whole file. Once "<KeyFile" is seen, a fault in the XML
// is an error rather than a reason to fall back to the hash, which would yield a key that does not
// fit.
Result<crypto::Key> key_file_key(std::span<const std::uint8_t> file) {
  auto bad = [](std::string_view why) {
    return std::unexpected(
        fail(Kind::bad_key_file, "The key file cannot be used: " + std::string(why)));
  };
  crypto::Key key;
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  if (text.find("<KeyFile") != std::string_view::npos) {
    auto version = element(text, "Version");
    auto data = element(text, "Data");
    if (!version || !data) return bad("its XML has no version or no key data.");
    const std::string_view ver = version->second;
    if (ver.starts_with("1.")) {
      // Larger than the 32 bytes wanted, so data that is slightly too long still decodes and is
      // caught by the length test; far longer data fails in the decoder. Both give the same
      // message.
      crypto::SecretBytes out(48);
      std::size_t len = 0;
      if (sodium_base642bin(out.data(), out.size(), data->second.data(), data->second.size(),
                            " \t\r\n", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
          len != 32) {
        return bad("its key data is not 32 bytes of base64.");
      }
      std::copy_n(out.begin(), 32, key.data());
      return key;
    }
    if (ver.starts_with("2.")) {
      auto bytes = hex(data->second);
      if (!bytes || bytes->size() != 32) return bad("its key data is not 32 bytes of hexadecimal.");
      const auto tag = data->first;
      const std::size_t h = tag.find("Hash=\"");
      if (h != std::string_view::npos) {
        // Six characters make up Hash=", and the eight hexadecimal digits after it are the first
        // four bytes of the key's SHA-256. A file without the attribute is accepted without this
        // check.
        auto want = hex(tag.substr(h + 6, 8));
        const auto digest = crypto::sha256(*bytes);
        if (!want || want->size() != 4 || !std::equal(want->begin(), want->end(), digest.begin())) {
          return bad("its key data does not match its own check sum; the file is damaged.");
        }
      }
      std::copy_n(bytes->begin(), 32, key.data());
      return key;
    }
    return bad("its XML version is not one KeePass writes.");
  }
  if (file.size() == 32) {
    std::copy(file.begin(), file.end(), key.data());
    return key;
  }
  // Sixty-four bytes that are not all hexadecimal digits are no error: they fall through to the
  // hash below. With white space among them fewer than 32 bytes come out, which falls through as
  // well.
  if (file.size() == 64) {
    if (auto b = hex(text); b && b->size() == 32) {
      std::copy_n(b->begin(), 32, key.data());
      return key;
    }
  }
  const auto digest = crypto::sha256(file);
  std::copy(digest.begin(), digest.end(), key.data());
  return key;
}

// ---- key derivation ----------------------------------------------------------

std::uint64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  // If the system does not tell, 1 GiB is assumed, which makes argon2()'s default limit 512 MiB.
  return pages > 0 && page > 0
             ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)
             : 1ull << 30;
}

// Ties an OpenSSL cipher context to a scope. Allocation can fail and leave p null, so users test
// it before the first call; freeing null is harmless.
struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  CipherCtx() = default;
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

KdbxError library() {
  return fail(Kind::io, "The cryptographic library failed while reading the database.");
}

// AES-KDF: each 16-byte half of the key encrypted `rounds` times under the
// seed. CBC over zero blocks with the half as IV chains exactly that.
Result<crypto::Key> aes_kdf(const crypto::Key& composite, const KdfParams& p) {
  // The seed serves as the AES-256 key, and OpenSSL reads 32 bytes from the pointer without being
  // told a length.
  if (p.seed.size() != 32)
    return std::unexpected(damaged("its key derivation seed cannot be read."));
  crypto::Key out;
  std::vector<std::uint8_t> zeros(kChunk, 0);
  crypto::SecretBytes buf(kChunk);
  for (std::size_t half = 0; half < 2; ++half) {
    CipherCtx ctx;
    if (ctx.p == nullptr ||
        EVP_EncryptInit_ex(ctx.p, EVP_aes_256_cbc(), nullptr, p.seed.data(),
                           composite.data() + half * 16) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.p, 0) != 1) {
      return std::unexpected(library());
    }
    std::uint64_t left = p.rounds;
    std::array<std::uint8_t, 16> last{};
    // The result when no round is run: the half itself.
    std::copy_n(composite.data() + half * 16, 16, last.begin());
    while (left > 0) {
      // One call does up to 4,096 rounds, one per 16-byte block. For 60,000 rounds that is 14 full
      // calls (57,344 rounds) and one of 2,656. The context keeps the last ciphertext block
      // between calls, so the chain is not broken.
      const std::size_t blocks =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk / 16));
      int n = 0;
      if (EVP_EncryptUpdate(ctx.p, buf.data(), &n, zeros.data(), static_cast<int>(blocks * 16)) !=
              1 ||
          n != static_cast<int>(blocks * 16)) {
        return std::unexpected(library());
      }
      // The last block is the half after all rounds so far; the blocks before it are intermediate
      // steps and are dropped.
      std::copy_n(buf.data() + (blocks - 1) * 16, 16, last.begin());
      left -= blocks;
    }
    std::copy(last.begin(), last.end(), out.data() + half * 16);
    crypto::wipe(last.data(), last.size());
  }
  // The two encrypted halves are hashed together, and the digest is complete before it overwrites
  // them.
  const auto digest = crypto::sha256(out.span());
  std::copy(digest.begin(), digest.end(), out.data());
  return out;
}

// Runs Argon2id when id is set and Argon2d otherwise. The costs are tested first, so that an
// expensive database gets advice on lowering them, then the ranges the library needs. p.memory is
// in bytes, while Argon2 counts in KiB.
Result<crypto::Key> argon2(const crypto::Key& composite, const KdfParams& p, bool id,
                           const Limits& limits) {
  const std::uint64_t mem_kib = p.memory / 1024;
  const std::uint64_t max_mem = limits.max_argon2_memory.value_or(physical_memory() / 2);
  if (p.memory > max_mem) {
    return std::unexpected(
        fail(Kind::too_costly,
             "The database's key derivation needs " + std::to_string(p.memory >> 20) +
                 " MiB of memory, more than this computer can spare. Lower it in KeePassXC "
                 "under Database > Database Settings > Security, then import again."));
  }
  // Dividing the limit avoids the overflow that passes times memory could cause, and the first
  // test avoids dividing by zero. With the default limit of 67,108,864 KiB, a database using 64
  // MiB (65,536 KiB) may ask for 1,024 passes.
  if (mem_kib != 0 && p.iterations > limits.max_argon2_work_kib / mem_kib) {
    return std::unexpected(
        fail(Kind::too_costly,
             "The database's key derivation would take minutes (" + std::to_string(p.iterations) +
                 " passes). Lower it in KeePassXC under Database > Database Settings > "
                 "Security, then import again."));
  }
  // Argon2 needs at least 8 KiB for each lane, so four lanes need 32 KiB. The upper bounds make
  // the casts to 32 bits below lossless. The two versions are Argon2 1.0 and 1.3.
  if (p.seed.size() < 8 || p.parallelism == 0 || p.parallelism > 256 || p.iterations == 0 ||
      (p.version != 0x10 && p.version != 0x13) || mem_kib < 8ull * p.parallelism ||
      mem_kib > UINT32_MAX || p.iterations > UINT32_MAX) {
    return std::unexpected(damaged("its key derivation settings are out of range."));
  }
  crypto::Key out;
  // The library's context takes pointers to non-const data, so it gets copies of the key, salt,
  // secret and associated data. They must live until argon2_ctx returns.
  crypto::Key pwd = composite;
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = 32;
  ctx.pwd = pwd.data();
  ctx.pwdlen = 32;
  Bytes salt = p.seed, secret = p.secret, ad = p.associated;
  ctx.salt = salt.data();
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.secret = secret.empty() ? nullptr : secret.data();
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = ad.empty() ? nullptr : ad.data();
  ctx.adlen = static_cast<std::uint32_t>(ad.size());
  ctx.t_cost = static_cast<std::uint32_t>(p.iterations);
  ctx.m_cost = static_cast<std::uint32_t>(mem_kib);
  ctx.lanes = p.parallelism;
  // The lanes are part of the result, the threads are not, so the threads can be held to the
  // processor count. hardware_concurrency may answer 0 when it does not know, which max turns into
  // 1.
  ctx.threads = std::min(p.parallelism, std::max(1u, std::thread::hardware_concurrency()));
  ctx.version = p.version;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, id ? Argon2_id : Argon2_d);
  // Memory can run out even below the limit tested above. It is reported as a matter of cost,
  // since the file itself may be sound.
  if (rc == ARGON2_MEMORY_ALLOCATION_ERROR) {
    return std::unexpected(
        fail(Kind::too_costly, "There was not enough memory for the database's key derivation."));
  }
  if (rc != ARGON2_OK)
    return std::unexpected(damaged("its key derivation settings are out of range."));
  return out;
}

// Chooses the derivation by the header's identifier. The rounds are compared with the limit before
// any work starts, because aes_kdf() runs through to the end once begun.
Result<crypto::Key> transform(const crypto::Key& composite, const KdfParams& p,
                              const Limits& limits) {
  if (p.uuid == kAesKdf3 || p.uuid == kAesKdf4) {
    if (p.rounds > limits.max_aes_rounds) {
      return std::unexpected(
          fail(Kind::too_costly,
               "The database's key derivation would take minutes (" + std::to_string(p.rounds) +
                   " rounds). Lower it in KeePassXC under Database > Database Settings > "
                   "Security, then import again."));
    }
    return aes_kdf(composite, p);
  }
  if (p.uuid == kArgon2d || p.uuid == kArgon2id)
    return argon2(composite, p, p.uuid == kArgon2id, limits);
  return std::unexpected(
      fail(Kind::unsupported, "The database uses a key derivation function that cannot be read."));
}

// ---- payload stages ----------------------------------------------------------

// A stage that yields its output a buffer at a time: next() refills buf_ from
// pos_ 0, or sets done_ at the end.
class Buffered : public Stream {
 public:
  Result<std::size_t> read(std::span<std::uint8_t> out) final {
    // A loop, because next() may succeed without yielding a byte, as when the cipher holds back a
    // block, and returning 0 then would look like the end. done_ is looked at once the buffer is
    // empty, so bytes that arrive together with it are still delivered.
    while (pos_ == buf_.size()) {
      if (done_) return 0;
      if (auto r = next(); !r) return std::unexpected(r.error());
    }
    const std::size_t n = std::min(out.size(), buf_.size() - pos_);
    std::copy_n(buf_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
    pos_ += n;
    return n;
  }

 protected:
  virtual Result<void> next() = 0;
  crypto::SecretBytes buf_;
  std::size_t pos_ = 0;
  bool done_ = false;
};

// KDBX 4: blocks of HMAC-SHA-256 (32), length (4), ciphertext; an empty block ends.
class HmacBlocks final : public Buffered {
 public:
  // Takes a copy of the 64-byte base key, since read_stream wipes its own right after
  // construction.
  HmacBlocks(Stream& s, std::span<const std::uint8_t, 64> key) : s_(s) {
    std::copy(key.begin(), key.end(), key_.begin());
  }
  ~HmacBlocks() override { crypto::wipe(key_.data(), key_.size()); }
  HmacBlocks(const HmacBlocks&) = delete;
  HmacBlocks& operator=(const HmacBlocks&) = delete;

 private:
  Result<void> next() override {
    std::array<std::uint8_t, 36> head{};
    if (auto r = read_exact(s_, head); !r) return r;
    // The HMAC fills bytes 0 to 31 and the length bytes 32 to 35. The length is not yet verified,
    // so it is bounded before the buffer grows to it.
    const std::uint64_t len = le(std::span(head).subspan(32, 4));
    if (len > kMaxBlockBytes) return std::unexpected(damaged("a block is too long."));
    buf_.resize(len);
    pos_ = 0;
    if (auto r = read_exact(s_, buf_); !r) return r;
    // The block's key is the SHA-512 of its index (eight bytes) and the base key. The HMAC under
    // it covers the index, the length (four bytes) and the ciphertext, in that order. With the
    // index in both, a block moved to another place does not match.
    Bytes msg;
    put_le(msg, index_, 8);
    Bytes block_key_in = msg;
    block_key_in.insert(block_key_in.end(), key_.begin(), key_.end());
    const auto block_key = crypto::sha512(block_key_in);
    crypto::wipe(block_key_in.data(), block_key_in.size());
    put_le(msg, len, 4);
    msg.insert(msg.end(), buf_.begin(), buf_.end());
    const auto mac = crypto::hmac_sha256(block_key, msg);
    if (!crypto::equal_constant_time(mac, std::span(head).first(32))) {
      return std::unexpected(
          damaged("block " + std::to_string(index_) + " does not match its HMAC."));
    }
    ++index_;
    // The empty last block has passed its HMAC like the others by now, so a file cut off between
    // two blocks fails instead of ending quietly.
    if (len == 0) done_ = true;
    return {};
  }

  Stream& s_;
  std::array<std::uint8_t, 64> key_{};
  std::uint64_t index_ = 0;
};

class Decrypt final : public Buffered {
 public:
  // The caller must have settled that the cipher is AES-256 or ChaCha20: whatever is not AES is
  // taken as ChaCha20 here. The returned stage keeps a reference to s, which must outlive it.
  static Result<std::unique_ptr<Decrypt>> make(Stream& s, const Uuid& cipher,
                                               const crypto::Key& key,
                                               std::span<const std::uint8_t> iv) {
    auto d = std::unique_ptr<Decrypt>(new Decrypt(s));
    std::array<std::uint8_t, 16> full_iv{};
    const EVP_CIPHER* c = nullptr;
    if (cipher == kAes256) {
      if (iv.size() != 16)
        return std::unexpected(damaged("its encryption IV has the wrong length."));
      c = EVP_aes_256_cbc();
      std::copy(iv.begin(), iv.end(), full_iv.begin());
    } else {
      if (iv.size() != 12)
        return std::unexpected(damaged("its encryption IV has the wrong length."));
      c = EVP_chacha20();
      std::copy(iv.begin(), iv.end(), full_iv.begin() + 4);  // 32-bit block counter first, from 0
    }
    if (d->ctx_.p == nullptr ||
        EVP_DecryptInit_ex(d->ctx_.p, c, nullptr, key.data(), full_iv.data()) != 1) {
      return std::unexpected(library());
    }
    return d;
  }

 private:
  explicit Decrypt(Stream& s) : s_(s), in_(kChunk) {}

  Result<void> next() override {
    auto n = s_.read(in_);
    if (!n) return std::unexpected(n.error());
    // OpenSSL may give out up to one block more than it was fed, when it releases one held back
    // earlier, so the buffer is larger than the input chunk.
    buf_.resize(kChunk + 32);
    int out = 0;
    pos_ = 0;
    if (*n == 0) {
      done_ = true;
      // At the end of the ciphertext this releases the last AES block and checks and removes its
      // padding. For ChaCha20, which has no padding, it adds nothing.
      if (EVP_DecryptFinal_ex(ctx_.p, buf_.data(), &out) != 1) {
        buf_.clear();
        return std::unexpected(damaged("its encrypted contents do not end correctly."));
      }
    } else if (EVP_DecryptUpdate(ctx_.p, buf_.data(), &out, in_.data(), static_cast<int>(*n)) !=
               1) {
      return std::unexpected(library());
    }
    // Can shrink to 0 bytes: after a read of just 16 bytes, AES keeps that block back in case it
    // is the last. Buffered::read then asks again.
    buf_.resize(static_cast<std::size_t>(out));
    return {};
  }

  Stream& s_;
  CipherCtx ctx_;
  Bytes in_;
};

// KDBX 3.1: blocks of index (4), SHA-256 (32), length (4), data; an empty block ends.
class HashedBlocks final : public Buffered {
 public:
  explicit HashedBlocks(Stream& s) : s_(s) {}

 private:
  Result<void> next() override {
    std::array<std::uint8_t, 40> head{};
    if (auto r = read_exact(s_, head); !r) return r;
    const std::uint64_t len = le(std::span(head).subspan(36, 4));
    // The index must count up from 0 without a gap, the empty last block included, so a missing or
    // swapped block is noticed.
    if (le(std::span(head).first(4)) != index_)
      return std::unexpected(damaged("its blocks are out of order."));
    if (len > kMaxBlockBytes) return std::unexpected(damaged("a block is too long."));
    buf_.resize(len);
    pos_ = 0;
    if (auto r = read_exact(s_, buf_); !r) return r;
    if (len == 0) {
      // The last block has no data to hash, and the format fills its hash with zeros. Anything
      // else there is refused before the stream is marked as ended.
      if (std::any_of(head.begin() + 4, head.begin() + 36, [](std::uint8_t b) { return b != 0; })) {
        return std::unexpected(damaged("its last block is malformed."));
      }
      done_ = true;
      return {};
    }
    const auto digest = crypto::sha256(buf_);
    if (!std::equal(digest.begin(), digest.end(), head.begin() + 4)) {
      return std::unexpected(
          damaged("block " + std::to_string(index_) + " does not match its hash."));
    }
    ++index_;
    return {};
  }

  Stream& s_;
  std::uint64_t index_ = 0;
};

class Inflate final : public Stream {
 public:
  explicit Inflate(Stream& s) : s_(s), in_(kChunk) {
    // Adding 16 to the window size makes zlib expect a gzip header and trailer. A constructor
    // cannot return an error, so the outcome is kept for read() to report.
    ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
  }
  ~Inflate() override { inflateEnd(&z_); }
  Inflate(const Inflate&) = delete;
  Inflate& operator=(const Inflate&) = delete;

  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    if (!ok_) return std::unexpected(library());
    if (end_ || out.empty()) return 0;
    z_.next_out = out.data();
    z_.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT32_MAX));
    // Goes on until at least one byte has come out or the gzip stream ends, since a return of 0
    // means the end to the caller. inflate may use up input, such as the gzip header, without
    // producing output.
    while (z_.avail_out == out.size()) {
      if (z_.avail_in == 0) {
        auto n = s_.read(in_);
        if (!n) return std::unexpected(n.error());
        // The source ran dry before zlib saw the gzip trailer, so this is a cut-off stream and not
        // a normal end.
        if (*n == 0) return std::unexpected(damaged("its compressed contents end early."));
        z_.next_in = in_.data();
        z_.avail_in = static_cast<uInt>(*n);
      }
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        end_ = true;
        break;
      }
      // Z_BUF_ERROR means no progress was possible, not that the data is bad; the loop supplies
      // more input and tries again.
      if (rc != Z_OK && rc != Z_BUF_ERROR)
        return std::unexpected(damaged("its compressed contents are corrupt."));
    }
    return out.size() - z_.avail_out;
  }

 private:
  Stream& s_;
  z_stream z_{};
  crypto::SecretBytes in_;
  bool ok_ = false;
  bool end_ = false;
};

// The inner header: the protected-value stream's id and key, then binaries.
Result<Document> read_inner(Stream& s, BinarySink& sink, const Limits& limits) {
  std::uint32_t stream_id = 0;
  crypto::SecretBytes stream_key;
  std::uint32_t binary = 0;
  crypto::SecretBytes chunk(kChunk);
  while (true) {
    std::array<std::uint8_t, 5> fh{};
    if (auto r = read_exact(s, fh); !r) return std::unexpected(r.error());
    const std::uint64_t len = le(std::span(fh).subspan(1, 4));
    if (fh[0] == 0) {
      // The end field may carry a value, which is skipped up to 1,024 bytes. A length of 5,000
      // makes skip 1,024 bytes long, and the comparison below then refuses it.
      Bytes skip(std::min<std::uint64_t>(len, 1024));
      if (len > skip.size()) return std::unexpected(damaged("its inner header is malformed."));
      if (auto r = read_exact(s, skip); !r) return std::unexpected(r.error());
      break;
    }
    if (fh[0] == 3) {
      // A binary's value is one flags byte and then the content, so it has at least one byte.
      // Without this test len - 1 would wrap round to a huge size.
      if (len == 0) return std::unexpected(damaged("its inner header is malformed."));
      if (len - 1 > limits.max_binary_bytes) {
        return std::unexpected(
            fail(Kind::too_large, "An attachment in the database is too large to import."));
      }
      std::array<std::uint8_t, 1> flags{};
      if (auto r = read_exact(s, flags); !r) return std::unexpected(r.error());
      // An empty attachment (len 1) still gets its begin and end, which keeps the sink's numbering
      // in step with the file.
      if (auto r = sink.begin(binary, len - 1); !r) return std::unexpected(r.error());
      std::uint64_t left = len - 1;
      while (left > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
        if (auto r = read_exact(s, std::span(chunk).first(n)); !r)
          return std::unexpected(r.error());
        if (auto r = sink.write(std::span(chunk).first(n)); !r) return std::unexpected(r.error());
        left -= n;
      }
      if (auto r = sink.end(); !r) return std::unexpected(r.error());
      ++binary;
      continue;
    }
    // Binaries have been dealt with above, so the small bound holds for the remaining fields: the
    // stream's id, its key, and unknown ones, which are read and dropped.
    if (len > 1024) return std::unexpected(damaged("its inner header is malformed."));
    crypto::SecretBytes v(len);
    if (auto r = read_exact(s, v); !r) return std::unexpected(r.error());
    if (fh[0] == 1) {
      if (v.size() != 4) return std::unexpected(damaged("its inner header is malformed."));
      stream_id = static_cast<std::uint32_t>(le(v));
    } else if (fh[0] == 2) {
      stream_key = std::move(v);
    }
  }
  // If the file gave no stream id it is still 0, which make() refuses.
  auto inner = detail::InnerStream::make(stream_id, stream_key);
  if (!inner) return std::unexpected(inner.error());
  return detail::parse_xml(s, *inner, limits, sink, std::nullopt);
}

// Runs the whole read: header, cipher choice, key derivation, then a chain of stages in which each
// pulls from the one before. KDBX 4 goes through HMAC blocks, decryption, optional inflation and
// the inner header; 3.1 decrypts first, then goes through hashed blocks and optional inflation to
// the XML.
Result<Document> read_stream(Stream& file, const Credentials& credentials, BinarySink& sink,
                             const Limits& limits) {
  auto header = read_header(file);
  if (!header) return std::unexpected(header.error());
  Header& h = *header;
  if (h.cipher == kTwofish) {
    return std::unexpected(
        fail(Kind::unsupported,
             "This KeePass database is encrypted with Twofish, which cannot be imported. In "
             "KeePassXC choose Database > Database Settings > Security > Encryption, set the "
             "encryption algorithm to AES-256 or ChaCha20, save, and import again."));
  }
  // Refused before the key is derived, so nobody waits through a slow derivation for a file that
  // cannot be read.
  if (h.cipher != kAes256 && h.cipher != kChaCha20) {
    return std::unexpected(
        fail(Kind::unsupported, "This KeePass database uses a cipher that cannot be read."));
  }
  std::array<std::uint8_t, 32> header_sha{};
  // Needed for both versions: KDBX 4 stores this hash right after the header, while a 3.1 file
  // records it in the XML, so there parse_xml gets it to compare.
  const auto digest = crypto::sha256(h.bytes);
  std::copy(digest.begin(), digest.end(), header_sha.begin());
  std::array<std::uint8_t, 32> stored_sha{}, stored_mac{};
  if (h.major == 4) {
    if (auto r = read_exact(file, stored_sha); !r) return std::unexpected(r.error());
    // This checksum needs no key, so a mismatch is damage. With it out of the way, a header HMAC
    // that fails further down can be put down to the password or key file.
    if (stored_sha != header_sha)
      return std::unexpected(damaged("its header does not match its checksum."));
    if (auto r = read_exact(file, stored_mac); !r) return std::unexpected(r.error());
  }

  auto composite = composite_key(credentials);
  if (!composite) return std::unexpected(composite.error());
  auto transformed = transform(*composite, h.kdf, limits);
  if (!transformed) return std::unexpected(transformed.error());

  // Master seed and transformed key, 32 bytes each. Their SHA-256 is the cipher key. KDBX 4 then
  // appends a byte 0x01 and takes the SHA-512 as the base of its HMAC keys, so the cipher key has
  // to be computed before that byte is added.
  crypto::SecretBytes material(h.master_seed.begin(), h.master_seed.end());
  material.insert(material.end(), transformed->data(), transformed->data() + 32);
  crypto::Key cipher_key;
  {
    const auto k = crypto::sha256(material);
    std::copy(k.begin(), k.end(), cipher_key.data());
  }

  if (h.major == 4) {
    material.push_back(0x01);
    auto hmac_base = crypto::sha512(material);
    Bytes head_key_in;
    // The header's HMAC key is derived like a block's, with the highest 64-bit number in place of
    // the index, so that it differs from the keys of the payload blocks, which count from 0.
    put_le(head_key_in, ~0ull, 8);
    head_key_in.insert(head_key_in.end(), hmac_base.begin(), hmac_base.end());
    auto head_key = crypto::sha512(head_key_in);
    crypto::wipe(head_key_in.data(), head_key_in.size());
    const auto mac = crypto::hmac_sha256(head_key, h.bytes);
    crypto::wipe(head_key.data(), head_key.size());
    if (!crypto::equal_constant_time(mac, stored_mac)) {
      crypto::wipe(hmac_base.data(), hmac_base.size());
      return std::unexpected(fail(Kind::wrong_key, "The password or key file is wrong."));
    }
    HmacBlocks blocks(file, hmac_base);
    crypto::wipe(hmac_base.data(), hmac_base.size());
    auto dec = Decrypt::make(blocks, h.cipher, cipher_key, h.iv);
    if (!dec) return std::unexpected(dec.error());
    if (h.compression == 1) {
      // The stages refer to one another and not to copies, so blocks, dec and inflated must all
      // stay in scope until read_inner returns.
      Inflate inflated(**dec);
      auto doc = read_inner(inflated, sink, limits);
      if (doc) doc->major = h.major, doc->minor = h.minor;
      return doc;
    }
    auto doc = read_inner(**dec, sink, limits);
    if (doc) doc->major = h.major, doc->minor = h.minor;
    return doc;
  }

  auto dec = Decrypt::make(file, h.cipher, cipher_key, h.iv);
  if (!dec) return std::unexpected(dec.error());
  std::array<std::uint8_t, 32> start{};
  if (auto r = read_exact(**dec, start); !r) {
    // With a wrong key a short payload can already fail on its padding or end early, and both
    // arrive as damaged. Here that means the wrong key; a failure to read the file keeps its own
    // error.
    if (r.error().kind == Kind::damaged)
      return std::unexpected(fail(Kind::wrong_key, "The password or key file is wrong."));
    return std::unexpected(r.error());
  }
  if (!std::equal(start.begin(), start.end(), h.stream_start.begin())) {
    return std::unexpected(fail(Kind::wrong_key, "The password or key file is wrong."));
  }
  HashedBlocks blocks(**dec);
  std::unique_ptr<Inflate> inflated;
  // Points at the last stage in use. blocks is still needed by name after the parse, to look at
  // what follows the compressed data.
  Stream* plain = &blocks;
  if (h.compression == 1) {
    inflated = std::make_unique<Inflate>(blocks);
    plain = inflated.get();
  }
  auto inner = detail::InnerStream::make(h.inner_stream, h.protected_stream_key);
  if (!inner) return std::unexpected(inner.error());
  auto doc = detail::parse_xml(*plain, *inner, limits, sink, header_sha);
  if (!doc) return doc;
  // The blocks must end where the compressed data does, and the stream where the
  // blocks end: reading on checks the terminating block and the cipher's padding.
  std::array<std::uint8_t, 1> extra{};
  auto rest = blocks.read(extra);
  if (!rest) return std::unexpected(rest.error());
  if (*rest != 0) return std::unexpected(damaged("it has data after its compressed contents."));
  auto tail = (*dec)->read(extra);
  if (!tail) return std::unexpected(tail.error());
  if (*tail != 0) return std::unexpected(damaged("it has data after its last block."));
  doc->major = h.major, doc->minor = h.minor;
  return doc;
}

}  // namespace

// The first field with exactly this key, upper and lower case told apart, or null. The pointer
// leads into fields and is valid until that vector changes.
const Field* Entry::field(std::string_view key) const {
  for (const auto& f : fields) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

// Joins the 32-byte hashes in a fixed order, password before key file, and hashes the result. An
// absent password adds nothing, while an empty one adds the SHA-256 of empty text, so the two give
// different keys.
Result<crypto::Key> composite_key(const Credentials& credentials) {
  crypto::SecretBytes parts;
  if (credentials.password) {
    const auto h = crypto::sha256(credentials.password->bytes());
    parts.insert(parts.end(), h.begin(), h.end());
  }
  if (credentials.key_file) {
    auto k = key_file_key(*credentials.key_file);
    if (!k) return std::unexpected(k.error());
    parts.insert(parts.end(), k->data(), k->data() + 32);
  }
  crypto::Key out;
  const auto h = crypto::sha256(parts);
  std::copy(h.begin(), h.end(), out.data());
  return out;
}

Result<Document> read_bytes(std::span<const std::uint8_t> file, const Credentials& credentials,
                            BinarySink& sink, const Limits& limits) {
  if (file.size() > limits.max_file_bytes) {
    return std::unexpected(fail(Kind::too_large, "The database file is too large to import."));
  }
  MemoryStream s(file);
  return read_stream(s, credentials, sink, limits);
}

Result<Document> read_file(const std::filesystem::path& path, const Credentials& credentials,
                           BinarySink& sink, const Limits& limits) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // A folder, pipe or device is refused here, before it is opened; the size limit below makes
  // sense for a regular file alone.
  if (ec || !std::filesystem::is_regular_file(path, ec)) {
    return std::unexpected(fail(Kind::io, "The database file could not be read."));
  }
  if (size > limits.max_file_bytes) {
    return std::unexpected(fail(Kind::too_large, "The database file is too large to import."));
  }
  // The "e" asks for close-on-exec, so a program started meanwhile does not inherit the open
  // database.
  std::FILE* f = std::fopen(path.c_str(), "rbe");
  if (f == nullptr) return std::unexpected(fail(Kind::io, "The database file could not be read."));
  FileStream s(f);
  return read_stream(s, credentials, sink, limits);
}

Result<Document> read_kdbx4_payload(std::span<const std::uint8_t> payload, BinarySink& sink,
                                    const Limits& limits) {
  MemoryStream s(payload);
  auto doc = read_inner(s, sink, limits);
  // With no outer header there is no version to copy: the major number is set to 4 and the minor
  // stays 0.
  if (doc) doc->major = 4;
  return doc;
}

namespace detail {

// Sets up key and nonce for the stream the file names. Salsa20 takes the SHA-256 of the file's key
// and a nonce fixed by the format. ChaCha20 takes both from the SHA-512: bytes 0 to 31 are the
// key, 32 to 43 the nonce, and the last 20 go unused.
Result<InnerStream> InnerStream::make(std::uint32_t id, std::span<const std::uint8_t> key) {
  InnerStream s;
  if (id == 2) {
    s.algo_ = Algo::salsa20;
    const auto h = crypto::sha256(key);
    std::copy(h.begin(), h.end(), s.key_.data());
    constexpr std::array<std::uint8_t, 8> kNonce = {0xE8, 0x30, 0x09, 0x4B, 0x97, 0x20, 0x5D, 0x2A};
    // Salsa20's nonce has eight bytes; the other four of nonce_ stay zero and are not read for it.
    std::copy(kNonce.begin(), kNonce.end(), s.nonce_.begin());
    return s;
  }
  if (id == 3) {
    auto h = crypto::sha512(key);
    std::copy_n(h.begin(), 32, s.key_.data());
    std::copy_n(h.begin() + 32, 12, s.nonce_.begin());
    crypto::wipe(h.data(), h.size());
    return s;
  }
  return std::unexpected(
      fail(Kind::unsupported,
           "The database protects its values with a stream cipher that cannot be read."));
}

// XORs data with the keystream in place. The position carries over between calls, so a 10-byte
// value takes bytes 0 to 9 of the first block, and a 60-byte one after it takes the remaining 54
// and six of the next. Leaving out a protected value or changing the order would garble those that
// follow.
void InnerStream::apply(std::span<std::uint8_t> data) {
  static constexpr std::array<std::uint8_t, 64> kZero{};
  for (auto& b : data) {
    // used_ starts at 64, so the first byte asked for produces block 0. Encrypting zeros gives the
    // bare keystream.
    if (used_ == 64) {
      if (algo_ == Algo::salsa20) {
        crypto_stream_salsa20_xor_ic(block_.data(), kZero.data(), 64, nonce_.data(), counter_,
                                     key_.data());
      } else {
        crypto_stream_chacha20_ietf_xor_ic(block_.data(), kZero.data(), 64, nonce_.data(),
                                           static_cast<std::uint32_t>(counter_), key_.data());
      }
      ++counter_;
      used_ = 0;
    }
    b ^= block_.data()[used_++];
  }
}

}  // namespace detail
}  // namespace wf::app::kdbx
