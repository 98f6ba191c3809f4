/*
 * Reads, checks and writes the vault header, a JSON record holding the key derivation settings and
 * the wrapped keys. On the way in, file bytes are parsed, decoded through the field tables and
 * then checked against the supported values and sizes, so read_header hands out a header that
 * passed both stages. On the way out, the same tables give the text, which must parse again before
 * it replaces the file. A separate path packs some of the header's fields into a fixed byte string
 * for use as associated data.
 */
#include "wf/vault/header.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string_view>

#include "wf/crypto/kdf.hpp"
#include "wf/json/members.hpp"
#include "wf/vault/fsio.hpp"
#include "wf/vault/id.hpp"
#include "wf/vault/layout.hpp"

namespace wf::vault {

namespace {

using K = VaultError::Kind;

// Opens the associated data as 7 bytes; a string_view carries no terminating zero into them.
constexpr std::string_view kAdLabel = "WF1-HDR";

std::unexpected<VaultError> codec() {
  return std::unexpected(VaultError(K::codec));
}

// n counts decoded bytes, not characters: 24 calls for 48 hex digits. Text that is not hex gives
// false, just like a wrong length.
bool decodes_to(std::string_view hex, std::size_t n) {
  auto bytes = from_hex(hex);
  return bytes && bytes->size() == n;
}

// Hex is written in lowercase whatever case it was read in.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool write_lower(json::Out& o, const std::string& hex) {
  return o.string(lower(hex));
}

// Shifting fixes the byte order whatever the host's: 65536 comes out as 00 00 01 00.
void put_u32le(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// Members are looked up in table order; an absent required member or a wrong
// JSON type fails the decoding, unknown members are never looked at. Written
// in table order, hex in lower case.
constexpr auto fields_of(json::Tag<KdfHeader>) {
  return json::record<KdfHeader>(
      "KdfHeader", json::Order::declared, json::field<&KdfHeader::algorithm>("algorithm"),
      json::field<&KdfHeader::version>("version"),
      json::field<&KdfHeader::m_cost_kib>("m_cost_kib"), json::field<&KdfHeader::t_cost>("t_cost"),
      json::field<&KdfHeader::p_cost>("p_cost"),
      json::field<&KdfHeader::salt, nullptr, write_lower>("salt"));
}

constexpr auto fields_of(json::Tag<WrappedKeyHex>) {
  return json::record<WrappedKeyHex>(
      "WrappedKeyHex", json::Order::declared,
      json::field<&WrappedKeyHex::nonce, nullptr, write_lower>("nonce"),
      json::field<&WrappedKeyHex::ciphertext, nullptr, write_lower>("ciphertext"));
}

// bio_wrapped_mvk may be absent; check_header then skips its size checks.
constexpr auto fields_of(json::Tag<VaultHeader>) {
  using H = VaultHeader;
  return json::record<H>("VaultHeader", json::Order::declared, json::field<&H::format>("format"),
                         json::field<&H::vault_id, nullptr, write_lower>("vault_id"),
                         json::field<&H::created_at>("created_at"),
                         json::field<&H::cipher_suite>("cipher_suite"), json::field<&H::kdf>("kdf"),
                         json::field<&H::wrapped_mvk>("wrapped_mvk"),
                         json::field<&H::bio_wrapped_mvk>("bio_wrapped_mvk", json::optional),
                         json::field<&H::kdf_check, nullptr, write_lower>("kdf_check"));
}

std::expected<VaultHeader, VaultError> parse_header(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return codec();
  auto h = json::decode<VaultHeader>(*parsed);
  if (!h) return codec();
  return std::move(*h);
}

// Settings are judged before sizes, so a header wrong in both ways reports unsupported_version,
// not corrupted.
std::expected<void, VaultError> check_header(const VaultHeader& h) {
  const KdfHeader& k = h.kdf;
  // The KDF check is given the expected salt size; the salt's real length is tested below.
  if (h.format != kHeaderFormat || h.cipher_suite != kCipherSuite || k.algorithm != kKdfAlgorithm ||
      k.version != kArgon2Version ||
      !crypto::validate_kdf_params(k.m_cost_kib, k.t_cost, k.p_cost, kKdfSaltBytes)) {
    return std::unexpected(K::unsupported_version);
  }
  if (!decodes_to(k.salt, kKdfSaltBytes) || !decodes_to(h.vault_id, 16) ||
      !decodes_to(h.kdf_check, 32) || !decodes_to(h.wrapped_mvk.nonce, 24) ||
      !decodes_to(h.wrapped_mvk.ciphertext, 48)) {
    return std::unexpected(K::corrupted);
  }
  if (h.bio_wrapped_mvk && (!decodes_to(h.bio_wrapped_mvk->nonce, 24) ||
                            !decodes_to(h.bio_wrapped_mvk->ciphertext, 48))) {
    return std::unexpected(K::corrupted);
  }
  return {};
}

// The error kind tells the stage: storage for a failed read, codec for text that does not decode,
// and check_header's own kinds after that.
std::expected<VaultHeader, VaultError> read_header(const std::filesystem::path& file) {
  auto bytes = read_whole_file(file);
  if (!bytes) return std::unexpected(VaultError::storage(bytes.error()));
  auto h =
      parse_header(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!h) return h;
  if (auto ok = check_header(*h); !ok) return std::unexpected(ok.error());
  return h;
}

// Works on decoded salt and id, so the letter case of their hex does not matter. Changing the
// order or width of a field changes the bytes for headers already on disk.
std::expected<std::vector<std::uint8_t>, VaultError> header_associated_data(const VaultHeader& h) {
  auto salt = from_hex(h.kdf.salt);
  auto id = from_hex(h.vault_id);
  // Each length is stored in a single byte, hence the limit of 255.
  if (!salt || !id || salt->size() > 255 || id->size() > 255) {
    return std::unexpected(K::corrupted);
  }
  // The algorithm's name is not copied into the bytes, so any other name has to be refused here.
  if (h.kdf.algorithm != kKdfAlgorithm) return std::unexpected(K::unsupported_version);

  std::vector<std::uint8_t> ad;
  // Label, three single bytes, four 32-bit numbers, two length bytes, then the data: 28 bytes plus
  // salt and id.
  ad.reserve(kAdLabel.size() + 3 + 16 + 2 + salt->size() + id->size());
  ad.insert(ad.end(), kAdLabel.begin(), kAdLabel.end());
  ad.push_back(0x01);
  ad.push_back(h.cipher_suite);
  ad.push_back(0x01);
  put_u32le(ad, h.kdf.version);
  put_u32le(ad, h.kdf.m_cost_kib);
  put_u32le(ad, h.kdf.t_cost);
  put_u32le(ad, h.kdf.p_cost);
  // The length in front keeps the border between salt and id unambiguous.
  ad.push_back(static_cast<std::uint8_t>(salt->size()));
  ad.insert(ad.end(), salt->begin(), salt->end());
  ad.push_back(static_cast<std::uint8_t>(id->size()));
  ad.insert(ad.end(), id->begin(), id->end());
  return ad;
}

std::string serialize_header(const VaultHeader& h) {
  return json::encode_indented(h);
}

// A failure before the rename leaves the old header in place. An error from the directory sync
// comes after it, when the new header is already visible.
std::expected<void, VaultError> write_header(const std::filesystem::path& dir,
                                             const VaultHeader& h) {
  const std::string text = serialize_header(h);
  // Text that would not read back (a string that is not UTF-8) would leave a vault
  // that can never be opened again; refuse it before it replaces the old file.
  if (!json::parse(text)) return codec();
  return atomic_replace(layout::header_path(dir), text);
}

}  // namespace wf::vault
