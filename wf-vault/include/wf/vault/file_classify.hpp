// How a stored file is treated and shown: its type (from the name alone),
// whether it may be previewed as text, whether it is an environment file, how
// sensitive its name and first bytes look, and how an environment file reads
// into variables. Pure and deterministic; nothing here touches the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wf/crypto/secret.hpp"

namespace wf::vault {

enum class Sensitivity : std::uint8_t {
  unknown = 0,
  none_detected = 1,
  likely_secrets = 2,
  private_key = 3
};

std::string_view to_text(Sensitivity s) noexcept;
std::optional<Sensitivity> parse_sensitivity(std::string_view text) noexcept;
// The note shown for a sensitivity; nothing for unknown and none_detected.
std::optional<std::string_view> sensitivity_note(Sensitivity s) noexcept;

// The classifier reads at most this many bytes from the start of a file.
inline constexpr std::size_t kClassifySampleBytes = 8192;

std::string type_for_name(std::string_view name);
bool previewable_type(std::string_view type) noexcept;
bool is_env_file_name(std::string_view name);
// none_detected, likely_secrets or private_key.
Sensitivity classify(std::string_view name, std::span<const std::uint8_t> sample);

struct EnvVar {
  crypto::SecretString name;
  crypto::SecretString value;
};
std::vector<EnvVar> parse_env_file(std::string_view text);

}  // namespace wf::vault
