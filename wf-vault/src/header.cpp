#include "wf/vault/header.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string_view>

#include "wf/crypto/kdf.hpp"
#include "wf/vault/fsio.hpp"
#include "wf/vault/id.hpp"

namespace wf::vault {

namespace {

using K = VaultError::Kind;

constexpr std::string_view kAdLabel = "WF1-HDR";

std::unexpected<VaultError> codec() {
  return std::unexpected(VaultError(K::codec));
}

// Member readers: absent members and wrong JSON types are decoding failures;
// unknown members are never looked at.
std::expected<std::string, VaultError> get_string(const json::Value& obj, std::string_view name) {
  const json::Value* v = obj.find(name);
  if (v == nullptr || !v->is_string()) return codec();
  return v->as_string();
}

template <class T>
std::expected<T, VaultError> get_unsigned(const json::Value& obj, std::string_view name) {
  const json::Value* v = obj.find(name);
  if (v == nullptr || !v->is_uint() || v->as_uint() > std::numeric_limits<T>::max()) {
    return codec();
  }
  return static_cast<T>(v->as_uint());
}

std::expected<std::int64_t, VaultError> get_i64(const json::Value& obj, std::string_view name) {
  const json::Value* v = obj.find(name);
  if (v == nullptr || !v->is_int()) return codec();
  if (v->is_uint() && v->as_uint() > static_cast<std::uint64_t>(INT64_MAX)) return codec();
  return v->as_int();
}

std::expected<WrappedKeyHex, VaultError> get_wrapped(const json::Value& v) {
  if (!v.is_object()) return codec();
  WrappedKeyHex w;
  auto nonce = get_string(v, "nonce");
  if (!nonce) return std::unexpected(nonce.error());
  auto ciphertext = get_string(v, "ciphertext");
  if (!ciphertext) return std::unexpected(ciphertext.error());
  w.nonce = std::move(*nonce);
  w.ciphertext = std::move(*ciphertext);
  return w;
}

std::expected<KdfHeader, VaultError> get_kdf(const json::Value& v) {
  if (!v.is_object()) return codec();
  KdfHeader k;
  auto algorithm = get_string(v, "algorithm");
  if (!algorithm) return std::unexpected(algorithm.error());
  auto version = get_unsigned<std::uint32_t>(v, "version");
  if (!version) return std::unexpected(version.error());
  auto m_cost = get_unsigned<std::uint32_t>(v, "m_cost_kib");
  if (!m_cost) return std::unexpected(m_cost.error());
  auto t_cost = get_unsigned<std::uint32_t>(v, "t_cost");
  if (!t_cost) return std::unexpected(t_cost.error());
  auto p_cost = get_unsigned<std::uint32_t>(v, "p_cost");
  if (!p_cost) return std::unexpected(p_cost.error());
  auto salt = get_string(v, "salt");
  if (!salt) return std::unexpected(salt.error());
  k.algorithm = std::move(*algorithm);
  k.version = *version;
  k.m_cost_kib = *m_cost;
  k.t_cost = *t_cost;
  k.p_cost = *p_cost;
  k.salt = std::move(*salt);
  return k;
}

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

json::Value wrapped_json(const WrappedKeyHex& w) {
  return json::Value::object({{"nonce", lower(w.nonce)}, {"ciphertext", lower(w.ciphertext)}});
}

void put_u32le(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::expected<VaultHeader, VaultError> parse_header(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return codec();
  const json::Value& root = *parsed;

  VaultHeader h;
  auto format = get_string(root, "format");
  if (!format) return std::unexpected(format.error());
  auto vault_id = get_string(root, "vault_id");
  if (!vault_id) return std::unexpected(vault_id.error());
  auto created_at = get_i64(root, "created_at");
  if (!created_at) return std::unexpected(created_at.error());
  auto cipher_suite = get_unsigned<std::uint8_t>(root, "cipher_suite");
  if (!cipher_suite) return std::unexpected(cipher_suite.error());

  const json::Value* kdf = root.find("kdf");
  if (kdf == nullptr) return codec();
  auto kdf_header = get_kdf(*kdf);
  if (!kdf_header) return std::unexpected(kdf_header.error());

  const json::Value* wrapped = root.find("wrapped_mvk");
  if (wrapped == nullptr) return codec();
  auto wrapped_mvk = get_wrapped(*wrapped);
  if (!wrapped_mvk) return std::unexpected(wrapped_mvk.error());

  if (const json::Value* bio = root.find("bio_wrapped_mvk"); bio != nullptr && !bio->is_null()) {
    auto bio_wrapped = get_wrapped(*bio);
    if (!bio_wrapped) return std::unexpected(bio_wrapped.error());
    h.bio_wrapped_mvk = std::move(*bio_wrapped);
  }

  auto kdf_check = get_string(root, "kdf_check");
  if (!kdf_check) return std::unexpected(kdf_check.error());

  h.format = std::move(*format);
  h.vault_id = std::move(*vault_id);
  h.created_at = *created_at;
  h.cipher_suite = *cipher_suite;
  h.kdf = std::move(*kdf_header);
  h.wrapped_mvk = std::move(*wrapped_mvk);
  h.kdf_check = std::move(*kdf_check);
  return h;
}

std::expected<void, VaultError> check_header(const VaultHeader& h) {
  const KdfHeader& k = h.kdf;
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

std::expected<VaultHeader, VaultError> read_header(const std::filesystem::path& file) {
  auto bytes = read_whole_file(file);
  if (!bytes) return std::unexpected(VaultError::storage(bytes.error()));
  auto h =
      parse_header(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!h) return h;
  if (auto ok = check_header(*h); !ok) return std::unexpected(ok.error());
  return h;
}

std::expected<std::vector<std::uint8_t>, VaultError> header_associated_data(const VaultHeader& h) {
  auto salt = from_hex(h.kdf.salt);
  auto id = from_hex(h.vault_id);
  if (!salt || !id || salt->size() > 255 || id->size() > 255) {
    return std::unexpected(K::corrupted);
  }
  if (h.kdf.algorithm != kKdfAlgorithm) return std::unexpected(K::unsupported_version);

  std::vector<std::uint8_t> ad;
  ad.reserve(kAdLabel.size() + 3 + 16 + 2 + salt->size() + id->size());
  ad.insert(ad.end(), kAdLabel.begin(), kAdLabel.end());
  ad.push_back(0x01);
  ad.push_back(h.cipher_suite);
  ad.push_back(0x01);
  put_u32le(ad, h.kdf.version);
  put_u32le(ad, h.kdf.m_cost_kib);
  put_u32le(ad, h.kdf.t_cost);
  put_u32le(ad, h.kdf.p_cost);
  ad.push_back(static_cast<std::uint8_t>(salt->size()));
  ad.insert(ad.end(), salt->begin(), salt->end());
  ad.push_back(static_cast<std::uint8_t>(id->size()));
  ad.insert(ad.end(), id->begin(), id->end());
  return ad;
}

std::string serialize_header(const VaultHeader& h) {
  const KdfHeader& k = h.kdf;
  json::Value kdf = json::Value::object({
      {"algorithm", k.algorithm},
      {"version", k.version},
      {"m_cost_kib", k.m_cost_kib},
      {"t_cost", k.t_cost},
      {"p_cost", k.p_cost},
      {"salt", lower(k.salt)},
  });
  json::Value root = json::Value::object({
      {"format", h.format},
      {"vault_id", lower(h.vault_id)},
      {"created_at", h.created_at},
      {"cipher_suite", h.cipher_suite},
      {"kdf", std::move(kdf)},
      {"wrapped_mvk", wrapped_json(h.wrapped_mvk)},
      {"bio_wrapped_mvk", h.bio_wrapped_mvk ? wrapped_json(*h.bio_wrapped_mvk) : json::Value()},
      {"kdf_check", lower(h.kdf_check)},
  });
  return json::to_pretty_string(root);
}

std::expected<void, VaultError> write_header(const std::filesystem::path& dir,
                                             const VaultHeader& h) {
  const std::string text = serialize_header(h);
  // Text that would not read back (a string that is not UTF-8) would leave a vault
  // that can never be opened again; refuse it before it replaces the old file.
  if (!json::parse(text)) return codec();
  return atomic_replace(dir / "vault.json", text);
}

}  // namespace wf::vault
