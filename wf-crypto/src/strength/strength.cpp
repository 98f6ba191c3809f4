#include "wf/crypto/strength.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>
#include <vector>

#include "strength/strength_data.hpp"
#include "wf/crypto/secret.hpp"
#include "wf/crypto/text.hpp"

namespace wf::crypto {
namespace {

namespace data = strength_data;
using crypto::WipingAllocator;

// Every copy of the password (decoded, lowered, letters only) lives in one of
// these so that it is wiped when released.
using SecretChars = std::vector<char32_t, WipingAllocator<char32_t>>;
using SecretUtf16 = std::vector<UChar, WipingAllocator<UChar>>;
using SecretText = std::vector<char, WipingAllocator<char>>;

constexpr std::size_t kMaxSegmentBytes = 64;
constexpr char32_t kReplacement = 0xFFFD;

std::string_view view(const SecretText& t) {
  return {t.data(), t.size()};
}

bool is_lower(char32_t c) {
  return c >= 'a' && c <= 'z';
}
bool is_upper(char32_t c) {
  return c >= 'A' && c <= 'Z';
}
bool is_letter(char32_t c) {
  return is_lower(c) || is_upper(c);
}
bool is_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
char ascii_lower(char32_t c) {
  return static_cast<char>(is_upper(c) ? c + ('a' - 'A') : c);
}

bool is_separator(char32_t c) {
  return c == '-' || c == '.' || c == '_' || u_isUWhiteSpace(static_cast<UChar32>(c));
}

// UTF-8 to scalar values. Input normally comes from JSON and is valid; a byte
// that does not start a well-formed sequence counts as one U+FFFD.
SecretChars decode_utf8(std::string_view s) {
  SecretChars out;
  out.reserve(s.size());
  utf8::for_each_per_byte(s, [&](char32_t c) { out.push_back(c); });
  return out;
}

SecretText ascii_lowered(std::string_view s) {
  SecretText out;
  out.reserve(s.size());
  for (char c : s) out.push_back(ascii_lower(static_cast<unsigned char>(c)));
  return out;
}

// Full Unicode lowercase mapping in the root locale, so that e.g. the Kelvin
// sign becomes "k". The tests that read the result look only for ASCII text.
SecretText lowered_utf8(std::string_view s) {
  if (s.size() >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 8)) {
    return ascii_lowered(s);  // beyond what ICU can index
  }
  const auto n = static_cast<int32_t>(s.size());
  UErrorCode err = U_ZERO_ERROR;
  // UTF-16 never needs more units than UTF-8 has bytes.
  SecretUtf16 utf16(s.size() + 1);
  int32_t len16 = 0;
  u_strFromUTF8WithSub(utf16.data(), n + 1, &len16, s.data(), n, static_cast<UChar32>(kReplacement),
                       nullptr, &err);
  if (U_FAILURE(err)) return ascii_lowered(s);

  // Full case mapping can lengthen the text (e.g. one unit to three).
  SecretUtf16 lower(static_cast<std::size_t>(len16) + 8);
  int32_t lower_len = 0;
  for (;;) {
    err = U_ZERO_ERROR;
    lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data(), len16,
                             "", &err);
    if (err != U_BUFFER_OVERFLOW_ERROR) break;
    lower.assign(static_cast<std::size_t>(lower_len) + 1, 0);
  }
  if (U_FAILURE(err)) return ascii_lowered(s);

  SecretText out(static_cast<std::size_t>(lower_len) * 3 + 1);
  int32_t len8 = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len8, lower.data(), lower_len,
                     static_cast<UChar32>(kReplacement), nullptr, &err);
  if (U_FAILURE(err)) return ascii_lowered(s);
  out.resize(static_cast<std::size_t>(len8));
  return out;
}

// The dictionary plus the short words, hashed once per process. Words of up to
// 13 letters a-z pack into one integer (base 27, letters 1..26), so nearly the
// whole set is a flat open-addressing table: no allocation per word and no
// string hashing on lookup. Lines that do not pack are kept as text.
constexpr std::size_t kPackedLetters = 13;

constexpr std::uint64_t pack_step(std::uint64_t key, char c) {
  return key * 27 + static_cast<std::uint64_t>(c - 'a' + 1);
}

// Zero if w is empty, too long or not all a-z.
std::uint64_t pack(std::string_view w) {
  if (w.empty() || w.size() > kPackedLetters) return 0;
  std::uint64_t key = 0;
  for (char c : w) {
    if (c < 'a' || c > 'z') return 0;
    key = pack_step(key, c);
  }
  return key;
}

class WordSet {
 public:
  explicit WordSet(std::size_t expected) {
    std::size_t capacity = 1024;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, 0);
    mask_ = capacity - 1;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
  }

  void insert(std::string_view w) {
    longest_ = std::max(longest_, w.size());
    const std::uint64_t key = pack(w);
    if (key == 0) {
      unpacked_.insert(w);
      return;
    }
    if (2 * (count_ + 1) > slots_.size()) grow();
    if (place(key)) ++count_;
  }

  bool contains(std::string_view w) const {
    const std::uint64_t key = pack(w);
    return key != 0 ? contains_packed(key) : unpacked_.contains(w);
  }

  bool contains_packed(std::uint64_t key) const {
    for (std::size_t i = slot_of(key);; i = (i + 1) & mask_) {
      if (slots_[i] == key) return true;
      if (slots_[i] == 0) return false;
    }
  }

  bool has_unpacked() const { return !unpacked_.empty(); }
  std::size_t longest() const { return longest_; }

 private:
  std::size_t slot_of(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  bool place(std::uint64_t key) {
    for (std::size_t i = slot_of(key);; i = (i + 1) & mask_) {
      if (slots_[i] == key) return false;
      if (slots_[i] == 0) {
        slots_[i] = key;
        return true;
      }
    }
  }

  void grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(old.size() * 2, 0);
    mask_ = slots_.size() - 1;
    --shift_;
    for (std::uint64_t key : old) {
      if (key != 0) place(key);
    }
  }

  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 0;
  std::size_t count_ = 0;
  std::size_t longest_ = 0;
  std::unordered_set<std::string_view> unpacked_;
};

WordSet build_word_set() {
  const std::string_view text = data::dictionary_text();
  WordSet ws(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) +
             data::short_words.size() + 1);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r' && end < text.size()) line.remove_suffix(1);
    if (!line.empty()) ws.insert(line);
    pos = end + 1;
  }
  for (std::string_view w : data::short_words) ws.insert(w);
  return ws;
}

const WordSet& word_set() {
  static const WordSet ws = build_word_set();  // thread-safe one-time construction
  return ws;
}

bool is_short_word(std::string_view piece) {
  return std::find(data::short_words.begin(), data::short_words.end(), piece) !=
         data::short_words.end();
}

// Four-character windows of every sequence run, forwards and backwards.
const std::vector<std::string>& sequence_windows() {
  static const std::vector<std::string> windows = [] {
    std::vector<std::string> out;
    for (std::string_view run : data::sequence_runs) {
      std::string rev(run.rbegin(), run.rend());
      for (std::size_t i = 0; i + 4 <= run.size(); ++i) {
        out.emplace_back(run.substr(i, 4));
        out.push_back(rev.substr(i, 4));
      }
    }
    return out;
  }();
  return windows;
}

bool is_common(std::string_view lowered) {
  return std::find(data::common_passwords.begin(), data::common_passwords.end(), lowered) !=
         data::common_passwords.end();
}

// First entry (in list order) of five or more characters inside the password.
std::optional<std::string_view> contained_common(std::string_view lowered) {
  for (std::string_view entry : data::common_passwords) {
    if (entry.size() >= 5 && lowered.find(entry) != std::string_view::npos) return entry;
  }
  return std::nullopt;
}

bool has_sequence_run(std::string_view lowered) {
  if (lowered.size() < 4) return false;
  return std::ranges::any_of(sequence_windows(), [&](const std::string& w) {
    return lowered.find(w) != std::string_view::npos;
  });
}

// "19" or "20" followed by two digits. ASCII bytes never occur inside a
// multi-byte UTF-8 sequence, so a byte scan sees consecutive characters.
bool has_year(std::string_view lowered) {
  for (std::size_t i = 0; i + 4 <= lowered.size(); ++i) {
    const bool century = (lowered[i] == '1' && lowered[i + 1] == '9') ||
                         (lowered[i] == '2' && lowered[i + 1] == '0');
    if (century && is_digit(static_cast<unsigned char>(lowered[i + 2])) &&
        is_digit(static_cast<unsigned char>(lowered[i + 3]))) {
      return true;
    }
  }
  return false;
}

// One capital, one or more lowercase letters, up to four digits, and at most
// one of "!@#$" at the end.
bool is_capitalised_word(std::string_view p) {
  std::size_t i = 0;
  if (i >= p.size() || !is_upper(static_cast<unsigned char>(p[i]))) return false;
  ++i;
  const std::size_t lower_start = i;
  while (i < p.size() && is_lower(static_cast<unsigned char>(p[i]))) ++i;
  if (i == lower_start) return false;
  const std::size_t digit_start = i;
  while (i < p.size() && is_digit(static_cast<unsigned char>(p[i]))) ++i;
  if (i - digit_start > 4) return false;
  if (i < p.size() && (p[i] == '!' || p[i] == '@' || p[i] == '#' || p[i] == '$')) ++i;
  return i == p.size();
}

// Sum over characters: 1 for a change, 1/(k+1) for the k-th immediate repeat.
double effective_length(const SecretChars& chars) {
  double e = 0;
  std::size_t repeat = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (i > 0 && chars[i] == chars[i - 1]) {
      ++repeat;
      e += 1.0 / static_cast<double>(repeat + 1);
    } else {
      repeat = 0;
      e += 1;
    }
  }
  return e;
}

unsigned alphabet_size(const SecretChars& chars) {
  bool lower = false, upper = false, digit = false, other = false;
  for (char32_t c : chars) {
    lower |= is_lower(c);
    upper |= is_upper(c);
    digit |= is_digit(c);
    other |= !is_letter(c) && !is_digit(c);
  }
  return (lower ? 26u : 0u) + (upper ? 26u : 0u) + (digit ? 10u : 0u) + (other ? 33u : 0u);
}

// A comparison with NaN is false, so a NaN on either side leaves b as it is.
void lower_to(double& b, double candidate) {
  if (candidate < b) b = candidate;
}

// Cap for word-based estimates: separated words, then words run together.
void apply_word_caps(const SecretChars& chars, double& b) {
  const std::size_t n = chars.size();
  SecretText letters;  // every ASCII letter, lowered, in order
  letters.reserve(n);
  struct Piece {
    std::size_t begin = 0, end = 0;  // range in letters
  };
  std::vector<Piece> pieces;
  std::size_t piece_others = 0;  // non-letters inside pieces (separators excluded)
  std::size_t all_others = 0;    // every non-letter, separators included
  bool in_piece = false;
  for (char32_t c : chars) {
    if (is_separator(c)) {
      in_piece = false;
      ++all_others;
      continue;
    }
    if (!in_piece) {
      pieces.push_back({letters.size(), letters.size()});
      in_piece = true;
    }
    if (is_letter(c)) {
      letters.push_back(ascii_lower(c));
      pieces.back().end = letters.size();
    } else {
      ++piece_others;
      ++all_others;
    }
  }
  const std::string_view all_letters = view(letters);

  if (pieces.size() >= 3 && 2 * piece_others <= n &&
      std::ranges::all_of(
          pieces, [](const Piece& p) { return p.end - p.begin >= 2 && p.end - p.begin <= 12; })) {
    std::vector<std::string_view> words;
    words.reserve(pieces.size());
    for (const Piece& p : pieces) words.push_back(all_letters.substr(p.begin, p.end - p.begin));
    std::ranges::sort(words);
    const auto distinct =
        static_cast<double>(std::distance(words.begin(), std::unique(words.begin(), words.end())));
    lower_to(b,
             11.0 * distinct + 2.0 * static_cast<double>(std::min<std::size_t>(piece_others, 4)));
  }

  if (2 * all_others <= n) {
    if (auto count = segment_words(all_letters)) {
      lower_to(b, 11.0 * *count + 2.0 * static_cast<double>(std::min<std::size_t>(all_others, 4)));
    }
  }
}

// Look-alike analysis. Cracking tools try words, common passwords, years and
// dates with the usual character swaps undone long before random strings, so a
// password built from them is rated as those pieces. These are the ratings of
// the pieces on the estimator's scale.
constexpr double kWordBits = 11;    // one dictionary word, as in the word caps
constexpr double kCommonBits = 4;   // an entry of the common list, as when it is whole
constexpr double kVariantBits = 1;  // a capital (first or all) or swapped characters
constexpr double kYearBits = 6;     // 1900-2099, most guesses near the present
constexpr double kDateBits = 13;    // about 365 days in each of a few dozen likely years
// Three-letter words count only as written: read through look-alikes, a random
// string holds many by chance.
constexpr std::size_t kMinWordLength = 3;

// The letters a look-alike character stands for: '1' and '|' read as i or l.
std::array<char, 2> lookalike_letters(char32_t c) {
  switch (c) {
    case '@':
    case '4':
      return {'a', 0};
    case '8':
      return {'b', 0};
    case '(':
      return {'c', 0};
    case '3':
      return {'e', 0};
    case '6':
    case '9':
      return {'g', 0};
    case '1':
    case '|':
      return {'i', 'l'};
    case '!':
      return {'i', 0};
    case '0':
      return {'o', 0};
    case '$':
    case '5':
      return {'s', 0};
    case '7':
    case '+':
      return {'t', 0};
    default:
      return {0, 0};
  }
}

// How the characters of one word-like piece read so far: letters as
// themselves, other characters as the letters they resemble.
struct PieceReading {
  std::size_t literal = 0, swapped = 0, upper = 0, lower = 0;
  bool first_upper = false;

  bool add(char32_t c, char as, std::size_t index) {
    if (as == 0) return false;
    if (is_letter(c)) {
      if (ascii_lower(c) != as) return false;
      ++literal;
      if (is_upper(c)) {
        ++upper;
        if (index == 0) first_upper = true;
      } else {
        ++lower;
      }
    } else if (c == static_cast<unsigned char>(as)) {
      ++literal;  // a digit in a common password, typed as it is
    } else {
      ++swapped;
    }
    return true;
  }

  // Extra bits for the way the piece is written, or nothing when it is not a
  // plausible rendering: mixed capitals, or more swapped characters than kept
  // ones (so that digits alone never read as a word).
  std::optional<double> variant_bits() const {
    if (swapped > literal) return std::nullopt;
    double bits = swapped > 0 ? kVariantBits : 0;
    if (upper == 0) return bits;
    if (lower == 0 || (upper == 1 && first_upper)) return bits + kVariantBits;
    return std::nullopt;
  }
};

std::optional<unsigned> digits_at(const SecretChars& c, std::size_t at, std::size_t len) {
  if (at + len > c.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t k = at; k < at + len; ++k) {
    if (!is_digit(c[k])) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c[k] - '0');
  }
  return v;
}

bool is_year(unsigned y) {
  return y >= 1900 && y <= 2099;
}

// A two-digit year is taken as 19yy or 20yy: only the year 00 is unsure about
// 29 February, and it is let through.
bool is_date(unsigned day, unsigned month, unsigned year, bool four_digits) {
  if (month < 1 || month > 12 || day < 1) return false;
  if (four_digits && !is_year(year)) return false;
  static constexpr std::array<unsigned, 12> days = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > days[month - 1]) return false;
  if (month == 2 && day == 29) {
    return four_digits ? (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) : year % 4 == 0;
  }
  return true;
}

// Lengths of the dates that start at i: six or eight digits as day, month and
// year in the orders people write them (DMY, MDY, YMD), either run together or
// split by one repeated '/', '-' or '.'.
template <typename F>
void for_each_date(const SecretChars& c, std::size_t i, F&& found) {
  if (i >= c.size() || !is_digit(c[i])) return;
  struct Layout {
    std::size_t first, second, third;
  };
  static constexpr std::array<Layout, 3> layouts = {Layout{2, 2, 4}, Layout{4, 2, 2},
                                                    Layout{2, 2, 2}};
  for (char32_t sep : {char32_t{0}, char32_t{'/'}, char32_t{'-'}, char32_t{'.'}}) {
    const std::size_t gap = sep == 0 ? 0 : 1;
    for (const Layout& l : layouts) {
      const std::size_t second_at = i + l.first + gap;
      const std::size_t third_at = second_at + l.second + gap;
      const std::size_t len = l.first + l.second + l.third + 2 * gap;
      if (i + len > c.size()) continue;
      if (sep != 0 && (c[second_at - 1] != sep || c[third_at - 1] != sep)) continue;
      const auto a = digits_at(c, i, l.first);
      const auto b = digits_at(c, second_at, l.second);
      const auto y = digits_at(c, third_at, l.third);
      if (!a || !b || !y) continue;
      bool valid = false;
      if (l.first == 4) {
        valid = is_date(*y, *b, *a, true);
      } else {
        const bool four = l.third == 4;
        valid = is_date(*a, *b, *y, four) || is_date(*b, *a, *y, four) ||
                (!four && is_date(*y, *b, *a, false));
      }
      if (valid) found(len);
    }
  }
}

struct PatternRating {
  double bits = 0;
  bool swapped = false;  // a piece is written with look-alikes
  bool date = false;
};

// ASCII with capitals lowered; 0 for anything else, so that no other
// character can compare equal to a letter.
char ascii_folded(char32_t c) {
  return c < 0x80 ? ascii_lower(c) : 0;
}

// Cheapest reading of the password as the shapes rule-based cracking tries:
// dictionary words and common passwords (look-alikes undone, a capital
// allowed), years and dates, with a few other characters (at most kMaxLoose,
// and at most a quarter of the password), each at its share of the brute-force
// rating. A reading counts only with at least one look-alike, year or date in
// it. A random string is no such reading: a year inside one leaves the rest as
// hard to guess as before. Linear in time, constant in memory: pieces are at
// most kLongestPiece characters and a word has at most two readings per
// character.
constexpr std::size_t kMaxLoose = 4;
constexpr std::size_t kLongestPiece = kPackedLetters;  // words, common passwords; dates are 10
static_assert(std::ranges::all_of(data::common_passwords,
                                  [](std::string_view e) { return e.size() <= kLongestPiece; }));

std::optional<PatternRating> pattern_rating(const SecretChars& c, double bits_per_char) {
  enum class Found { nothing, swapped, year, date };
  struct Piece {
    std::size_t len;
    double bits;
    Found found;
  };
  struct Node {
    double cost = std::numeric_limits<double>::infinity();
    bool swapped = false, date = false;
  };
  // Best reading of a prefix by the number of loose characters in it and
  // whether it has a finding yet; a ring of the prefixes a piece can reach.
  using States = std::array<std::array<Node, 2>, kMaxLoose + 1>;
  constexpr std::size_t kRing = std::bit_ceil(kLongestPiece + 1);
  std::array<States, kRing> ring{};
  auto at = [&](std::size_t pos) -> States& { return ring[pos % kRing]; };

  const std::size_t n = c.size();
  const std::size_t max_loose = std::min(kMaxLoose, n / 4);
  at(0)[0][0].cost = 0;
  std::size_t reach = 0;  // furthest position any reading has got to
  auto relax = [&](const Node& s, std::size_t to, std::size_t loose, bool finding, double bits,
                   Found found) {
    Node& t = at(to)[loose][finding || found != Found::nothing ? 1 : 0];
    if (s.cost + bits < t.cost) {
      t = {s.cost + bits, s.swapped || found == Found::swapped, s.date || found == Found::date};
    }
    reach = std::max(reach, to);
  };

  const WordSet& ws = word_set();
  const std::size_t longest_word = std::min(ws.longest(), kLongestPiece);
  std::vector<Piece> pieces;  // the pieces that start at i
  std::size_t repeat = 0;
  for (std::size_t i = 0; i < n && i <= reach; ++i) {
    repeat = (i > 0 && c[i] == c[i - 1]) ? repeat + 1 : 0;
    States& here = at(i);
    const bool reached = std::ranges::any_of(here, [](const auto& by_finding) {
      return !std::isinf(by_finding[0].cost) || !std::isinf(by_finding[1].cost);
    });
    if (!reached) continue;

    pieces.clear();
    auto add_word = [&](std::size_t len, double bits, const PieceReading& r) {
      if (auto extra = r.variant_bits()) {
        pieces.push_back({len, bits + *extra, r.swapped > 0 ? Found::swapped : Found::nothing});
      }
    };
    if (auto y = digits_at(c, i, 4); y && is_year(*y)) {
      pieces.push_back({4, kYearBits, Found::year});
    }
    for_each_date(c, i, [&](std::size_t len) { pieces.push_back({len, kDateBits, Found::date}); });
    const char first = ascii_folded(c[i]);
    const auto first_alt = lookalike_letters(c[i]);
    for (std::string_view entry : data::common_passwords) {
      if (entry.size() < 5 || i + entry.size() > n) continue;
      if (entry[0] != first && entry[0] != first_alt[0] && entry[0] != first_alt[1]) continue;
      PieceReading r;
      bool ok = true;
      for (std::size_t k = 0; k < entry.size() && ok; ++k) {
        const char e = entry[k];
        const auto alt = lookalike_letters(c[i + k]);
        ok =
            r.add(c[i + k], (ascii_folded(c[i + k]) == e || alt[0] == e || alt[1] == e) ? e : 0, k);
      }
      if (ok) add_word(entry.size(), kCommonBits, r);
    }
    // Dictionary words, each look-alike read both ways where it has two.
    auto extend = [&](auto& self, std::size_t len, std::uint64_t key,
                      const PieceReading& r) -> void {
      if (len >= kMinWordLength && (len > 3 || r.swapped == 0) && ws.contains_packed(key)) {
        add_word(len, kWordBits, r);
      }
      if (len == longest_word || i + len == n) return;
      const char32_t ch = c[i + len];
      const std::array<char, 2> readings =
          is_letter(ch) ? std::array<char, 2>{ascii_lower(ch), 0} : lookalike_letters(ch);
      for (char as : readings) {
        if (as == 0) continue;
        PieceReading next = r;
        next.add(ch, as, len);
        self(self, len + 1, pack_step(key, as), next);
      }
    };
    extend(extend, 0, 0, PieceReading{});

    const double loose_bits = bits_per_char / static_cast<double>(repeat + 1);
    for (std::size_t loose = 0; loose <= max_loose; ++loose) {
      for (int f = 0; f < 2; ++f) {
        const Node s = here[loose][f];
        if (std::isinf(s.cost)) continue;
        if (loose < max_loose) relax(s, i + 1, loose + 1, f != 0, loose_bits, Found::nothing);
        for (const Piece& p : pieces) relax(s, i + p.len, loose, f != 0, p.bits, p.found);
      }
    }
    here = States{};  // the slot now serves position i + kRing
  }
  if (reach < n) return std::nullopt;
  const Node* end = nullptr;
  for (const auto& by_finding : at(n)) {
    const Node& e = by_finding[1];
    if (!std::isinf(e.cost) && (!end || e.cost < end->cost)) end = &e;
  }
  if (!end) return std::nullopt;
  return PatternRating{end->cost, end->swapped, end->date};
}

std::uint32_t round_bits(double b) {
  if (!(b > 0)) return 0;  // also NaN
  const double r = std::floor(b + 0.5);
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(r);
}

// What both the rating and the notes need, computed once per password.
struct Analysis {
  SecretChars chars;
  SecretText lowered;
  double effective = 0;

  explicit Analysis(std::string_view password)
      : chars(decode_utf8(password)), lowered(lowered_utf8(password)) {
    effective = effective_length(chars);
  }
};

struct Rated {
  std::uint32_t bits = 0;
  // Set when the look-alike analysis gave the rating: what it saw.
  bool swapped = false;
  bool date = false;
};

// Ratings the existing rules put below this are kept as they are: the
// look-alike analysis only lowers a password that would otherwise pass as fair
// or better, so that the documented ratings of weak shapes stay fixed.
constexpr std::uint32_t kPatternFloor = 50;

Rated rate(std::string_view password, const Analysis& a) {
  if (password.empty()) return {};
  const std::string_view lowered = view(a.lowered);
  if (is_common(lowered)) return {4};

  const double bits_per_char = std::log2(static_cast<double>(alphabet_size(a.chars)));
  double b = a.effective * bits_per_char;
  apply_word_caps(a.chars, b);

  if (contained_common(lowered)) b -= 12;
  if (has_sequence_run(lowered)) b -= 10;
  if (has_year(lowered)) b -= 4;
  if (is_capitalised_word(password)) b -= 8;
  const std::uint32_t bits = round_bits(b);
  if (bits < kPatternFloor) return {bits};
  // Every finding needs a digit or a look-alike character.
  if (std::ranges::none_of(
          a.chars, [](char32_t ch) { return is_digit(ch) || lookalike_letters(ch)[0] != 0; })) {
    return {bits};
  }
  const auto pattern = pattern_rating(a.chars, bits_per_char);
  if (!pattern || round_bits(pattern->bits) >= bits) return {bits};
  return {round_bits(pattern->bits), pattern->swapped, pattern->date};
}

}  // namespace

std::optional<std::uint32_t> segment_words(std::string_view s) {
  if (s.empty() || s.size() > kMaxSegmentBytes) return std::nullopt;
  if (!std::ranges::all_of(s, [](char c) { return c >= 'a' && c <= 'z'; })) return std::nullopt;

  const WordSet& ws = word_set();
  constexpr std::uint32_t unreachable = std::numeric_limits<std::uint32_t>::max();
  std::array<std::uint32_t, kMaxSegmentBytes + 1> best;
  best.fill(unreachable);
  best[0] = 0;
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (best[i] == unreachable) continue;
    // Nothing in the set is longer than ws.longest(), so longer pieces cannot match.
    const std::size_t last = std::min(n, i + ws.longest());
    std::uint64_t key = 0;
    for (std::size_t j = i + 1; j <= last; ++j) {
      const std::string_view piece = s.substr(i, j - i);
      bool word = false;
      if (piece.size() <= 2) {
        key = pack_step(key, s[j - 1]);
        word = is_short_word(piece);
      } else if (piece.size() <= kPackedLetters) {
        key = pack_step(key, s[j - 1]);
        word = ws.contains_packed(key);
      } else {
        word = ws.has_unpacked() && ws.contains(piece);
      }
      if (word) best[j] = std::min(best[j], best[i] + 1);
    }
  }
  if (best[n] != unreachable && best[n] >= 2) return best[n];
  return std::nullopt;
}

std::uint32_t estimate_strength_bits(std::string_view password) {
  if (password.empty()) return 0;
  return rate(password, Analysis(password)).bits;
}

std::string_view strength_level(std::uint32_t bits) {
  if (bits >= 75) return "strong";
  if (bits >= 65) return "good";
  if (bits >= 50) return "fair";
  return "weak";
}

std::string_view strength_label(std::uint32_t bits) {
  if (bits >= 75) return "Strong";
  if (bits >= 65) return "Good";
  if (bits >= 50) return "Fair";
  return "Weak";
}

StrengthReport password_strength(std::string_view password) {
  StrengthReport report;
  report.level = strength_level(0);
  if (password.empty()) return report;

  const Analysis a(password);
  const std::string_view lowered = view(a.lowered);
  const Rated rated = rate(password, a);
  report.bits = rated.bits;
  report.level = strength_level(report.bits);
  report.label = strength_label(report.bits);

  auto& notes = report.notes;
  if (is_common(lowered)) {
    notes.emplace_back("This is one of the first passwords any attacker tries.");
  } else if (auto word = contained_common(lowered)) {
    notes.push_back("Contains the common word \u201C" + std::string(*word) + "\u201D.");
  }
  if (auto count = segment_words(password)) {
    notes.push_back("Reads as " + std::to_string(*count) +
                    " dictionary words run together. Removing the spaces does not slow down a "
                    "word-list attack.");
  }
  if (has_sequence_run(lowered)) {
    notes.emplace_back("Contains a keyboard or alphabet run, which cracking tools try early.");
  }
  if (std::ranges::all_of(a.chars, is_digit)) {
    notes.emplace_back("Digits only \u2014 the search space is tiny.");
  }
  if (has_year(lowered)) notes.emplace_back("Contains a year, one of the first patterns tried.");
  if (is_capitalised_word(password)) {
    notes.emplace_back("Follows the very common Capitalised-word-then-digits pattern.");
  }
  if (a.effective < 0.7 * static_cast<double>(a.chars.size())) {
    notes.emplace_back("Repeats the same character, which adds far less than it looks.");
  }
  if (rated.swapped) {
    notes.emplace_back("Uses look-alike substitutions, which cracking tools undo first.");
  }
  if (rated.date) notes.emplace_back("Contains a date, one of the first patterns tried.");
  if (notes.empty()) {
    if (report.level == "weak") {
      notes.emplace_back("Too short or too predictable to resist an offline attack.");
    } else if (report.level == "fair") {
      notes.emplace_back("Would hold up against a casual attacker, but not a determined one.");
    }
  }
  return report;
}

}  // namespace wf::crypto
