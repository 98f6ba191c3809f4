// Reading a Pwned Passwords range reply: "SUFFIX:COUNT" lines, padding lines
// with count 0 among them.
#pragma once

#include <cstdint>
#include <string_view>

namespace wf::app::commands {

// The count of the first line whose 35-character suffix equals `suffix` (ASCII
// case ignored); 0 when no line matches or its count is not a plain unsigned
// 64-bit decimal (a leading "+" allowed).
std::uint64_t breach_count(std::string_view reply, std::string_view suffix);

}  // namespace wf::app::commands
