// Generator entry points with an injectable random source, so tests can script
// the exact draws. The public functions pass the system source.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>

#include "wf/crypto/generate.hpp"

namespace wf::crypto::detail {

// Fills the four bytes of one draw; false when the source failed.
using DrawSource = std::function<bool(std::span<std::uint8_t, 4>)>;

// getentropy(3), four bytes per call.
bool system_draw(std::span<std::uint8_t, 4> out) noexcept;

std::expected<std::uint32_t, Unsatisfiable> random_below(std::uint32_t bound,
                                                         const DrawSource& source);
// Entropy rounded down and clamped to the u32 range.
std::uint32_t whole_bits(double bits) noexcept;

std::expected<std::uint32_t, Unsatisfiable> random_digit(const DrawSource& source);

std::expected<GeneratedSecret, Unsatisfiable> generate_password(const PasswordRequest& request,
                                                                const DrawSource& source);
std::expected<GeneratedSecret, Unsatisfiable> generate_passphrase(const PassphraseRequest& request,
                                                                  std::string_view wordlist,
                                                                  const DrawSource& source);

}  // namespace wf::crypto::detail
