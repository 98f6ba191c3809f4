// The one UTF-8 decoder: well-formed means no overlong forms, no surrogates and
// nothing above U+10FFFF, which is exactly what the JSON reader accepts.
#pragma once

#include <cstddef>
#include <string_view>

namespace wf::crypto::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Step {
  char32_t code_point;  // kReplacement when !ok
  std::size_t length;   // bytes taken: the sequence, or its longest well-formed prefix (>= 1)
  bool ok;
};

// Decodes the sequence starting at s[i] (i < s.size()).
Step decode_at(std::string_view s, std::size_t i) noexcept;

bool valid(std::string_view s) noexcept;

// Calls f(code_point) for each scalar value; an ill-formed byte yields one
// U+FFFD and decoding resumes at the next byte, so an ASCII character only ever
// comes from its own byte.
template <class F>
void for_each_per_byte(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size()) {
    const Step st = decode_at(s, i);
    f(st.code_point);
    i += st.ok ? st.length : 1;
  }
}

}  // namespace wf::crypto::utf8
