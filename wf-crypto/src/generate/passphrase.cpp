/*
 * Builds a passphrase by drawing word indices uniformly from a word list, then joins the words and
 * reports the entropy of the draws. The public function passes the built-in list and the system
 * random source to the detail version, which fails as a whole if a single draw fails.
 */
#include <cmath>
#include <limits>
#include <string>

#include "generate/generate_internal.hpp"

namespace wf::crypto {
namespace {

constexpr std::uint32_t kMinWords = 3;
constexpr std::uint32_t kMaxWords = 24;
constexpr double kLog2Of10 = 3.321928094887362;

// Covers the capacity, not the size, so bytes left in the short-string buffer after a move are
// cleared too.
struct WipeOnExit {
  std::string& s;
  ~WipeOnExit() { wipe(s.data(), s.capacity()); }
};

char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

// The views point into text, which must outlive them. Blank lines are dropped, duplicates are
// kept, and a CR is removed only before a newline: a final "b\r" with no newline stays as it is.
std::vector<std::string_view> split_wordlist(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) words.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return words;
}

namespace detail {

std::expected<GeneratedSecret, Unsatisfiable> generate_passphrase(const PassphraseRequest& r,
                                                                  std::string_view wordlist,
                                                                  const DrawSource& source) {
  const auto fail = std::unexpected(Unsatisfiable{});
  if (r.words < kMinWords || r.words > kMaxWords) return fail;
  const std::vector<std::string_view> list = split_wordlist(wordlist);
  if (list.empty() || list.size() > std::numeric_limits<std::uint32_t>::max()) return fail;
  const auto list_size = static_cast<std::uint32_t>(list.size());

  // Chosen words are kept as indices; the text is assembled once at the end so
  // the only buffer holding the secret is `out`.
  std::vector<std::uint32_t> picks(r.words);
  for (auto& p : picks) {
    const auto index = random_below(list_size, source);
    if (!index) return fail;
    p = *index;
  }
  std::uint32_t digit_at = r.words;  // none
  char digit = 0;
  if (r.include_number) {
    const auto at = random_below(r.words, source);
    if (!at) return fail;
    const auto d = random_digit(source);
    if (!d) return fail;
    digit_at = *at;
    digit = static_cast<char>('0' + *d);
  }

  std::string out;
  WipeOnExit guard{out};
  // The full length is reserved up front, since a growing string would free unwiped copies of the
  // secret. Four five-letter words with a one-byte separator and a digit need 3 + 1 + 20 = 24
  // bytes.
  std::size_t total = r.separator.size() * (r.words - 1) + (r.include_number ? 1 : 0);
  for (auto p : picks) total += list[p].size();
  out.reserve(total);
  for (std::uint32_t i = 0; i < r.words; ++i) {
    if (i > 0) out += r.separator;
    const std::string_view word = list[picks[i]];
    if (r.capitalize && !word.empty()) {
      out.push_back(ascii_upper(word.front()));
      out.append(word.substr(1));
    } else {
      out.append(word);
    }
    if (i == digit_at) out.push_back(digit);
  }
  wipe(picks.data(), picks.size() * sizeof(picks[0]));

  double bits = 0.0;
  // Six words from a list of 7776 give 6 * 12.92, about 77.5, reported as 77; a digit adds log2(6)
  // + log2(10), about 5.9, making 83.
  if (list_size >= 2) {
    bits = static_cast<double>(r.words) * std::log2(static_cast<double>(list_size));
    if (r.include_number) bits += std::log2(static_cast<double>(r.words)) + kLog2Of10;
  }
  return GeneratedSecret{SecretString(std::move(out)), whole_bits(bits)};
}

}  // namespace detail

std::expected<GeneratedSecret, Unsatisfiable> generate_passphrase(const PassphraseRequest& r) {
  return detail::generate_passphrase(r, wordlist_text(), detail::system_draw);
}

}  // namespace wf::crypto
