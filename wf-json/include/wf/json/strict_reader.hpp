// The one strict JSON reader, shared by the JSON values and the streaming index
// decoder, and a RapidJSON allocator whose freed and outgrown buffers are
// wiped: parser and writer stacks hold the text of vault files.
#pragma once

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "wf/crypto/secret.hpp"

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
// Encoding checked, no recursion on nesting depth, numbers read exactly. The
// reader treats NUL as end of input, so callers refuse text holding one first.
inline constexpr unsigned kStrictParseFlags = rapidjson::kParseValidateEncodingFlag |
                                              rapidjson::kParseIterativeFlag |
                                              rapidjson::kParseFullPrecisionFlag;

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
  bool RawNumber(const char* s, rapidjson::SizeType len, bool copy) {
    return inner_.RawNumber(s, len, copy);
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
  rapidjson::ParseResult r = reader.Parse<kStrictParseFlags>(ms, strict);
  if (failure != nullptr) *failure = strict.failure;
  return r;
}

}  // namespace wf::json
