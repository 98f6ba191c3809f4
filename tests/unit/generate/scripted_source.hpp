// A byte source that replays scripted draws and counts them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "generate/generate_internal.hpp"

namespace wf::crypto::testing {

struct Script {
  std::vector<std::uint8_t> bytes;
  std::size_t pos = 0;
  std::size_t draws = 0;

  // Appends draws as little-endian 32-bit values.
  Script& values(std::initializer_list<std::uint32_t> xs) {
    for (auto x : xs) value(x);
    return *this;
  }
  Script& value(std::uint32_t x) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    return *this;
  }
  Script& repeat(std::uint32_t x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) value(x);
    return *this;
  }
  std::size_t remaining_draws() const { return (bytes.size() - pos) / 4; }

  // The source fails once the script is exhausted.
  detail::DrawSource source() {
    return [this](std::span<std::uint8_t, 4> out) {
      if (bytes.size() - pos < 4) return false;
      for (auto& b : out) b = bytes[pos++];
      ++draws;
      return true;
    };
  }
};

}  // namespace wf::crypto::testing
