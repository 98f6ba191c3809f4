// Built-in data of the strength estimator, shared with its tests.
#pragma once

#include <array>
#include <string_view>

namespace wf::crypto::strength_data {

// The embedded dictionary: sorted lowercase words, one per line.
std::string_view dictionary_text() noexcept;

inline constexpr std::array<std::string_view, 28> short_words = {
    "i",  "a",  "my", "me", "we", "he", "be", "is", "it", "in", "to", "of", "on", "at",
    "or", "so", "up", "us", "do", "go", "if", "no", "by", "an", "as", "am", "ok", "hi"};

// Matched whole against the lowered password; entries of five or more characters
// are also matched as substrings.
inline constexpr std::array<std::string_view, 40> common_passwords = {
    "password",  "password1", "password12", "password123",   "123456",   "1234567",   "12345678",
    "123456789", "qwerty",    "qwerty123",  "qwertyuiop",    "asdfgh",   "asdfghjkl", "iloveyou",
    "letmein",   "welcome",   "monkey",     "dragon",        "football", "sunshine",  "princess",
    "shadow",    "master",    "superman",   "trustno1",      "abc123",   "111111",    "000000",
    "passw0rd",  "admin",     "admin123",   "administrator", "root",     "toor",      "changeme",
    "secret",    "default",   "guest",      "test",          "temp"};

inline constexpr std::array<std::string_view, 5> sequence_runs = {
    "qwertyuiop", "asdfghjkl", "zxcvbnm", "1234567890", "abcdefghijklmnopqrstuvwxyz"};

}  // namespace wf::crypto::strength_data
