// RapidJSON allocator whose freed and outgrown buffers are wiped: parser and
// writer stacks hold the text of vault files. Also the one strict reader that
// the JSON values and the index decoder share.
#pragma once

#include <rapidjson/reader.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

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

}  // namespace wf::json
