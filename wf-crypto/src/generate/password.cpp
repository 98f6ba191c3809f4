#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generate/generate_internal.hpp"
#include "wf/crypto/text.hpp"

namespace wf::crypto {
namespace {

constexpr std::string_view kLowercase = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kUppercase = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kSymbols = "!@#$%^&*()-_=+[]{};:,.<>?/~";
constexpr std::string_view kLookAlikes = "Il1O0o|`'\"";

constexpr std::uint32_t kMinLength = 4;
constexpr std::uint32_t kMaxLength = 256;
constexpr int kMaxCandidates = 2000;

// Code points of the exclusion text; an ill-formed byte yields U+FFFD and
// decoding resumes at the next byte, so an ASCII character is only ever
// produced by its own single byte.
std::vector<char32_t> decode_utf8(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  utf8::for_each_per_byte(s, [&](char32_t c) { out.push_back(c); });
  return out;
}

bool contains(const std::vector<char32_t>& set, char c) {
  for (char32_t x : set)
    if (x == static_cast<char32_t>(static_cast<unsigned char>(c))) return true;
  return false;
}

std::string build_pool(const PasswordRequest& r) {
  const std::vector<char32_t> excluded = decode_utf8(r.exclude);
  std::string pool;
  auto add = [&](bool on, std::string_view chars) {
    if (!on) return;
    for (char c : chars) {
      if (contains(excluded, c)) continue;
      if (r.avoid_ambiguous && kLookAlikes.find(c) != std::string_view::npos) continue;
      pool.push_back(c);
    }
  };
  add(r.lowercase, kLowercase);
  add(r.uppercase, kUppercase);
  add(r.digits, kDigits);
  add(r.symbols, kSymbols);
  return pool;
}

bool in(std::string_view cls, char c) {
  return cls.find(c) != std::string_view::npos;
}

bool pool_has(std::string_view pool, std::string_view cls) {
  for (char c : pool)
    if (in(cls, c)) return true;
  return false;
}

// Wipes a working buffer (including a short-string buffer left behind by a
// move) when it goes out of scope.
struct WipeOnExit {
  std::string& s;
  ~WipeOnExit() { wipe(s.data(), s.capacity()); }
};

}  // namespace

namespace detail {

std::expected<GeneratedSecret, Unsatisfiable> generate_password(const PasswordRequest& r,
                                                                const DrawSource& source) {
  const auto fail = std::unexpected(Unsatisfiable{});
  if (r.length < kMinLength || r.length > kMaxLength) return fail;
  const std::string pool = build_pool(r);
  if (pool.empty()) return fail;
  // Summed in 64 bits: three u32 minimums cannot overflow it.
  if (std::uint64_t{r.min_uppercase} + r.min_digits + r.min_symbols > r.length) return fail;
  if (r.min_uppercase > 0 && !pool_has(pool, kUppercase)) return fail;
  if (r.min_digits > 0 && !pool_has(pool, kDigits)) return fail;
  if (r.min_symbols > 0 && !pool_has(pool, kSymbols)) return fail;

  const auto pool_size = static_cast<std::uint32_t>(pool.size());
  const double bits =
      pool_size >= 2 ? static_cast<double>(r.length) * std::log2(static_cast<double>(pool_size))
                     : 0.0;
  std::string candidate;
  WipeOnExit guard{candidate};
  candidate.reserve(r.length);
  auto done = [&] { return GeneratedSecret{SecretString(std::move(candidate)), whole_bits(bits)}; };

  for (int attempt = 0; attempt < kMaxCandidates; ++attempt) {
    candidate.clear();
    std::uint32_t upper = 0, digits = 0, symbols = 0;
    for (std::uint32_t i = 0; i < r.length; ++i) {
      const auto index = random_below(pool_size, source);
      if (!index) return fail;
      const char c = pool[*index];
      candidate.push_back(c);
      upper += in(kUppercase, c);
      digits += in(kDigits, c);
      symbols += in(kSymbols, c);
    }
    if (upper >= r.min_uppercase && digits >= r.min_digits && symbols >= r.min_symbols) {
      return done();
    }
  }

  // The checks above prove the request satisfiable, but narrow requests rarely
  // come out of plain draws (nine characters with three capitals, three digits
  // and three symbols: about 1 in 600 per candidate, so 2000 candidates still
  // miss 3-4% of the time). Rather than report a satisfiable request as
  // unsatisfiable, build one that meets the minimums by construction: each
  // minimum from its class's share of the pool, the rest from the whole pool,
  // then a Fisher-Yates shuffle.
  candidate.clear();
  auto draw_from = [&](std::string_view set, std::uint32_t n) {
    const auto size = static_cast<std::uint32_t>(set.size());
    for (std::uint32_t i = 0; i < n; ++i) {
      const auto index = random_below(size, source);
      if (!index) return false;
      candidate.push_back(set[*index]);
    }
    return true;
  };
  auto only = [&](std::string_view cls) {
    std::string out;
    for (char c : pool)
      if (in(cls, c)) out.push_back(c);
    return out;
  };
  const std::uint32_t rest = r.length - r.min_uppercase - r.min_digits - r.min_symbols;
  if (!draw_from(only(kUppercase), r.min_uppercase) || !draw_from(only(kDigits), r.min_digits) ||
      !draw_from(only(kSymbols), r.min_symbols) || !draw_from(pool, rest)) {
    return fail;
  }
  for (std::uint32_t i = r.length - 1; i > 0; --i) {
    const auto j = random_below(i + 1, source);
    if (!j) return fail;
    std::swap(candidate[i], candidate[*j]);
  }
  return done();
}

}  // namespace detail

std::expected<GeneratedSecret, Unsatisfiable> generate_password(const PasswordRequest& r) {
  return detail::generate_password(r, detail::system_draw);
}

}  // namespace wf::crypto
