// Password-based key derivation (Argon2id, version 0x13) and per-machine calibration
// of its time cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "wf/crypto/error.hpp"
#include "wf/crypto/secret.hpp"

namespace wf::crypto {

struct KdfParams {
  std::uint32_t m_cost_kib, t_cost, p_cost;
  std::vector<std::uint8_t> salt;
};

inline constexpr std::uint32_t kNewMemoryKib = 262144, kNewLanes = 1, kDefaultTimeCost = 4;

inline constexpr std::uint32_t kMinMemoryKib = 65536, kMaxMemoryKib = 2097152;
inline constexpr std::uint32_t kMinTimeCost = 2, kMaxTimeCost = 24;
inline constexpr std::uint32_t kMinLanes = 1, kMaxLanes = 8;
inline constexpr std::size_t kMinSaltBytes = 16;

// invalid_kdf_params unless every value lies in the accepted ranges.
std::expected<void, CryptoError> validate_kdf_params(std::uint32_t m_cost_kib, std::uint32_t t_cost,
                                                     std::uint32_t p_cost, std::size_t salt_len);

// Argon2id over the password and salt, no secret and no associated data, 32 bytes out.
// The caller wipes the password afterwards.
std::expected<Key, CryptoError> derive_kek(std::span<const std::uint8_t> password,
                                           const KdfParams& params);

// Milliseconds one derivation takes at these costs (monotonic clock that stops in suspend).
std::expected<std::uint64_t, CryptoError> probe(std::uint32_t m_cost_kib, std::uint32_t t_cost,
                                                std::uint32_t p_cost);

using ProbeFn = std::function<std::expected<std::uint64_t, CryptoError>(
    std::uint32_t m, std::uint32_t t, std::uint32_t p)>;

// Picks a time cost in [4, 12] aiming at 750 ms per derivation at 256 MiB and one lane.
// A probe failure is returned (callers that must not fail use value_or(kDefaultTimeCost)).
std::expected<std::uint32_t, CryptoError> calibrate_costs(const ProbeFn& probe_fn);
std::expected<std::uint32_t, CryptoError> calibrate_costs();

// A new master password must be at least 12 bytes of UTF-8.
bool master_password_acceptable(std::string_view password);

}  // namespace wf::crypto
