// Random passwords and passphrases. Stateless: no vault, no files, no lock;
// every call draws fresh randomness from the system source.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "wf/crypto/secret.hpp"

namespace wf::crypto {

struct PasswordRequest {
  std::uint32_t length;
  bool lowercase, uppercase, digits, symbols;
  std::string exclude;  // UTF-8; every character in it is left out of the pool
  bool avoid_ambiguous = false;
  std::uint32_t min_uppercase = 0, min_digits = 0, min_symbols = 0;
};

struct PassphraseRequest {
  std::uint32_t words;
  std::string separator;
  bool capitalize = false, include_number = false;
};

struct GeneratedSecret {
  SecretString value;
  std::uint32_t entropy_bits;
};

// The generator's only failure: options that cannot be met together, the
// candidate limit, or a failing random source. Reported as "unsatisfiable".
struct Unsatisfiable {};

inline constexpr std::string_view kUnsatisfiableCode = "unsatisfiable";
inline constexpr std::string_view kUnsatisfiableMessage =
    "Those options cannot be satisfied together. Try a longer password or fewer requirements.";

std::expected<GeneratedSecret, Unsatisfiable> generate_password(const PasswordRequest&);
std::expected<GeneratedSecret, Unsatisfiable> generate_passphrase(const PassphraseRequest&);

// Uniform draw in [0, bound); bound 0 aborts with the assertion message
// "bound must be positive"; bound 1 draws nothing.
std::expected<std::uint32_t, Unsatisfiable> random_below(std::uint32_t bound);

// The embedded passphrase word list, one word per line.
std::string_view wordlist_text();

// Splits a word list into words: a CR before an LF is dropped, empty lines skipped.
std::vector<std::string_view> split_wordlist(std::string_view text);

}  // namespace wf::crypto
