/*
 * Walks a range reply line by line through views, without copying, and reads the count from the
 * first line with the wanted suffix.
 */
#include "commands/breach_reply.hpp"

#include <charconv>

#include "wf/crypto/text.hpp"

namespace wf::app::commands {

std::uint64_t breach_count(std::string_view reply, std::string_view suffix) {
  while (!reply.empty()) {
    const std::size_t nl = reply.find('\n');
    std::string_view line = reply.substr(0, nl);
    reply = nl == std::string_view::npos ? std::string_view() : reply.substr(nl + 1);
    line = crypto::trim(line, crypto::Spaces::ascii);
    const std::size_t colon = line.find(':');
    const std::string_view head = line.substr(0, colon);
    // Without a colon, the head is the whole line.
    if (head.size() != 35 || !crypto::equals_ascii_nocase(head, suffix)) continue;
    if (colon == std::string_view::npos) return 0;
    std::string_view count = crypto::trim(line.substr(colon + 1), crypto::Spaces::ascii);
    if (count.starts_with('+')) count.remove_prefix(1);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
    // from_chars stops at the first non-digit, so "12x" leaves the end short and gives 0, as does
    // a number over 64 bits.
    if (count.empty() || ec != std::errc() || end != count.data() + count.size()) return 0;
    return n;
  }
  return 0;
}

}  // namespace wf::app::commands
