// The one strict JSON reader, shared by the JSON values and the streaming index
// decoder, and a RapidJSON allocator whose freed and outgrown buffers are
// wiped: parser and writer stacks hold the text of vault files.
#pragma once

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "wf/crypto/secret.hpp"
#include "wf/crypto/text.hpp"

namespace wf::json {

class WipingRapidJsonAllocator {
 public:
  static const bool kNeedFree = true;
  void* Malloc(std::size_t size) {
    if (size == 0) return nullptr;
    auto* p = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (p == nullptr) return nullptr;
    std::memcpy(p, &size, sizeof size);
    return p + kHeader;
  }
  void* Realloc(void* old, std::size_t old_size, std::size_t new_size) {
    if (new_size == 0) {
      Free(old);
      return nullptr;
    }
    void* p = Malloc(new_size);
    if (p != nullptr && old != nullptr) {
      std::memcpy(p, old, old_size < new_size ? old_size : new_size);
    }
    Free(old);
    return p;
  }
  static void Free(void* ptr) {
    if (ptr == nullptr) return;
    auto* base = static_cast<unsigned char*>(ptr) - kHeader;
    std::size_t size;
    std::memcpy(&size, base, sizeof size);
    crypto::wipe(base, size + kHeader);
    std::free(base);
  }

 private:
  static constexpr std::size_t kHeader = alignof(std::max_align_t);
};

using WipingReader =
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, WipingRapidJsonAllocator>;
// Encoding checked, no recursion on nesting depth. The reader treats NUL as end
// of input, so callers refuse text holding one first. Numbers come as their
// checked text and are converted by read_number: RapidJSON's own exact
// conversion has undefined behaviour for a zero beyond its fast path
// ("0e-23": clz of 0) and answers NaN just above the largest double.
inline constexpr unsigned kStrictParseFlags = rapidjson::kParseValidateEncodingFlag |
                                              rapidjson::kParseIterativeFlag |
                                              rapidjson::kParseNumbersAsStringsFlag;

// The decimal exponent of a number's first significant digit (0 for 1.5, -3
// for 0.002); for a zero, anything below 0. Only consulted when the value
// does not fit a double, to tell underflow from overflow.
inline long leading_exponent(std::string_view text) noexcept {
  long exp = 0;
  const std::size_t e = text.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    const bool neg = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    for (char c : digits) exp = std::min(exp * 10 + (c - '0'), 100000L);
    if (neg) exp = -exp;
    text = text.substr(0, e);
  }
  const std::size_t point = std::min(text.find('.'), text.size());
  const std::size_t first = text.find_first_of("123456789");
  if (first == std::string_view::npos) return -1;
  return exp +
         (first < point ? static_cast<long>(point - first) - 1 : -static_cast<long>(first - point));
}

// Reads a number the way the reader reports it otherwise: integers as Int,
// Uint, Int64 or Uint64 by range, the rest as doubles, correctly rounded.
// Underflow reads as zero; a value above the largest double is refused.
template <class Handler>
bool read_number(Handler& h, std::string_view text, const char*& failure) {
  const bool minus = !text.empty() && text[0] == '-';
  const std::string_view digits = minus ? text.substr(1) : text;
  if (digits.find_first_of(".eE") == std::string_view::npos) {
    std::uint64_t mag = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
    if (ec == std::errc() && end == digits.data() + digits.size()) {
      if (!minus) {
        return mag <= 0xFFFFFFFFu ? h.Uint(static_cast<unsigned>(mag)) : h.Uint64(mag);
      }
      if (mag <= 0x80000000u) return h.Int(static_cast<int>(0 - static_cast<std::int64_t>(mag)));
      if (mag <= 0x8000000000000000u) return h.Int64(static_cast<std::int64_t>(0 - mag));
    }
  }
  double d = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec == std::errc::result_out_of_range) {
    if (leading_exponent(text) >= 0) {
      failure = "Number too big to be stored in double.";
      return false;
    }
    d = minus ? -0.0 : 0.0;
  } else if (ec != std::errc() || end != text.data() + text.size()) {
    failure = "Invalid value.";
    return false;
  }
  return h.Double(d);
}

// Deep enough for every command and stored format; the values built from a text
// are destroyed and written recursively, so a bound keeps the stack safe.
inline constexpr unsigned kMaxDepth = 256;

// A \uDC00-style escape without its partner decodes to an encoded surrogate
// (ED A0..BF), which is not UTF-8. The input itself was validated, so any such
// sequence came from an escape.
inline bool holds_lone_surrogate(const char* s, std::size_t len) noexcept {
  for (std::size_t i = 0; i + 1 < len; ++i) {
    if (static_cast<unsigned char>(s[i]) == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0) {
      return true;
    }
  }
  return false;
}

// Wraps a reader handler with the checks every caller needs: bounded nesting and
// no unpaired surrogates. `failure` names the refusal, empty when the inner
// handler refused.
template <class Handler>
class StrictHandler {
 public:
  explicit StrictHandler(Handler& inner) : inner_(inner) {}
  const char* failure = nullptr;

  bool Null() { return inner_.Null(); }
  bool Bool(bool b) { return inner_.Bool(b); }
  bool Int(int i) { return inner_.Int(i); }
  bool Uint(unsigned u) { return inner_.Uint(u); }
  bool Int64(std::int64_t i) { return inner_.Int64(i); }
  bool Uint64(std::uint64_t u) { return inner_.Uint64(u); }
  bool Double(double d) { return inner_.Double(d); }
  bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
    return read_number(inner_, std::string_view(s, len), failure);
  }
  bool String(const char* s, rapidjson::SizeType len, bool copy) {
    return text_ok(s, len) && inner_.String(s, len, copy);
  }
  bool Key(const char* s, rapidjson::SizeType len, bool copy) {
    return text_ok(s, len) && inner_.Key(s, len, copy);
  }
  bool StartObject() { return enter() && inner_.StartObject(); }
  bool EndObject(rapidjson::SizeType n) {
    --depth_;
    return inner_.EndObject(n);
  }
  bool StartArray() { return enter() && inner_.StartArray(); }
  bool EndArray(rapidjson::SizeType n) {
    --depth_;
    return inner_.EndArray(n);
  }

 private:
  bool enter() {
    if (++depth_ > kMaxDepth) {
      failure = "nesting too deep";
      return false;
    }
    return true;
  }
  bool text_ok(const char* s, rapidjson::SizeType len) {
    if (holds_lone_surrogate(s, len)) {
      failure = "The surrogate pair in string is invalid.";
      return false;
    }
    return true;
  }

  Handler& inner_;
  unsigned depth_ = 0;
};

// The one strict parse: flags, nesting bound and surrogate check together.
template <class Handler>
rapidjson::ParseResult strict_parse(std::string_view text, Handler& handler,
                                    const char** failure = nullptr) {
  rapidjson::MemoryStream ms(text.data(), text.size());
  StrictHandler<Handler> strict(handler);
  WipingReader reader;
  // Checking the whole text first is several times faster than the reader's
  // byte-wise check; an invalid text still goes through the checking parse so
  // the error and its offset stay the reader's own.
  rapidjson::ParseResult r =
      crypto::utf8::valid(text)
          ? reader.Parse<kStrictParseFlags & ~rapidjson::kParseValidateEncodingFlag>(ms, strict)
          : reader.Parse<kStrictParseFlags>(ms, strict);
  if (failure != nullptr) *failure = strict.failure;
  return r;
}

}  // namespace wf::json
