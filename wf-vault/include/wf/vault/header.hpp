// vault.json: the one unencrypted file of a vault.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wf/json.hpp"
#include "wf/vault/error.hpp"

namespace wf::vault {

struct KdfHeader {
  std::string algorithm;  // "argon2id"
  std::uint32_t version = 19;
  std::uint32_t m_cost_kib = 0;
  std::uint32_t t_cost = 0;
  std::uint32_t p_cost = 0;
  std::string salt;  // hex as stored
};

struct WrappedKeyHex {
  std::string nonce;       // hex as stored
  std::string ciphertext;  // hex as stored
};

// The values this version writes and the only ones it reads.
inline constexpr std::string_view kHeaderFormat = "WF1";
inline constexpr std::uint8_t kCipherSuite = 1;
inline constexpr std::string_view kKdfAlgorithm = "argon2id";
inline constexpr std::uint32_t kArgon2Version = 19;
inline constexpr std::size_t kKdfSaltBytes = 16;

struct VaultHeader {
  std::string format;    // kHeaderFormat
  std::string vault_id;  // hex as stored
  std::int64_t created_at = 0;
  std::uint8_t cipher_suite = 1;
  KdfHeader kdf;
  WrappedKeyHex wrapped_mvk;
  std::optional<WrappedKeyHex> bio_wrapped_mvk;
  std::string kdf_check;  // hex as stored
};

// Decoding only (codec kind on malformed JSON, missing members or wrong types).
std::expected<VaultHeader, VaultError> parse_header(std::string_view text);
// The checks in their order: unsupported_version, then corrupted.
std::expected<void, VaultError> check_header(const VaultHeader& h);
// Read, parse, check. A missing file is storage with errc::no_such_file_or_directory.
std::expected<VaultHeader, VaultError> read_header(const std::filesystem::path& file);
// The 60-byte associated data binding costs, salt and vault id to the wrapped keys.
std::expected<std::vector<std::uint8_t>, VaultError> header_associated_data(const VaultHeader& h);
// Indented form, members in order, no line end after the closing brace.
std::string serialize_header(const VaultHeader& h);
// Atomic replace of <dir>/vault.json; on success `h` is what was written.
std::expected<void, VaultError> write_header(const std::filesystem::path& dir,
                                             const VaultHeader& h);

}  // namespace wf::vault
