// Password strength estimator: one deterministic, offline rating in whole bits
// of guessing effort, used for typed passwords and stored logins alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wf::crypto {

// Rating of a UTF-8 password in bits. Pure; safe to call from any thread.
std::uint32_t estimate_strength_bits(std::string_view password);

// "weak" (0-49), "fair" (50-64), "good" (65-74) or "strong" (75+).
std::string_view strength_level(std::uint32_t bits);
// The same levels capitalised for display: "Weak", "Fair", "Good", "Strong".
std::string_view strength_label(std::uint32_t bits);

// Least number (2 or more) of dictionary pieces that s splits into; nothing for
// a single word, an unsplittable string, an empty string, anything but a-z, or
// more than 64 bytes.
std::optional<std::uint32_t> segment_words(std::string_view s);

struct StrengthReport {
  std::uint32_t bits = 0;
  std::string level;
  std::string label;
  std::vector<std::string> notes;
};

// Rating plus explanatory notes. An empty password gives 0, "weak", "" and no notes.
StrengthReport password_strength(std::string_view password);

}  // namespace wf::crypto
