// The two Argon2id back ends behind derive_kek, exposed for tests and benchmarks.
// Neither checks the accepted cost ranges; derive_kek does.
#pragma once

#include <cstdint>
#include <span>

namespace wf::crypto::detail {

// libargon2 (any lane count, optional secret and associated data), version 0x13.
bool argon2id_libargon2(std::span<std::uint8_t> out, std::span<const std::uint8_t> password,
                        std::span<const std::uint8_t> salt, std::span<const std::uint8_t> secret,
                        std::span<const std::uint8_t> ad, std::uint32_t m_cost_kib,
                        std::uint32_t t_cost, std::uint32_t lanes);

// libsodium (one lane, 16-byte salt only), version 0x13.
bool argon2id_libsodium(std::span<std::uint8_t> out, std::span<const std::uint8_t> password,
                        std::span<const std::uint8_t, 16> salt, std::uint32_t m_cost_kib,
                        std::uint32_t t_cost);

}  // namespace wf::crypto::detail
