#include "commands/breach_reply.hpp"

#include <charconv>

namespace wf::app::commands {

namespace {

std::string_view trim(std::string_view s) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::uint64_t breach_count(std::string_view reply, std::string_view suffix) {
  while (!reply.empty()) {
    const std::size_t nl = reply.find('\n');
    std::string_view line = reply.substr(0, nl);
    reply = nl == std::string_view::npos ? std::string_view() : reply.substr(nl + 1);
    line = trim(line);
    const std::size_t colon = line.find(':');
    const std::string_view head = line.substr(0, colon);
    if (head.size() != 35 || !same_ignoring_ascii_case(head, suffix)) continue;
    if (colon == std::string_view::npos) return 0;
    std::string_view count = trim(line.substr(colon + 1));
    if (count.starts_with('+')) count.remove_prefix(1);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
    if (count.empty() || ec != std::errc() || end != count.data() + count.size()) return 0;
    return n;
  }
  return 0;
}

}  // namespace wf::app::commands
