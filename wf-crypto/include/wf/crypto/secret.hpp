// Containers for key material and other secrets: every byte they ever held is
// overwritten with zeros before the memory goes back to the allocator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wf::crypto {

// Overwrites n bytes at p with zeros in a way the compiler cannot elide.
void wipe(void* p, std::size_t n) noexcept;

// Whether a and b hold the same bytes, in a time that depends on their lengths
// only, never on where they first differ.
bool equal_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;
bool equal_constant_time(std::string_view a, std::string_view b) noexcept;

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// Growable secret bytes; reallocation wipes the old buffer through the allocator.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// Fixed-size secret (keys, derived subkeys). Wiped on destruction and on move-from.
template <std::size_t N>
class SecretArray {
 public:
  static constexpr std::size_t size_bytes = N;
  SecretArray() noexcept { bytes_.fill(0); }
  explicit SecretArray(std::span<const std::uint8_t, N> src) noexcept {
    std::copy(src.begin(), src.end(), bytes_.begin());
  }
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray&) = default;
  SecretArray(SecretArray&& o) noexcept : bytes_(o.bytes_) { o.clear(); }
  SecretArray& operator=(SecretArray&& o) noexcept {
    if (this != &o) {
      bytes_ = o.bytes_;
      o.clear();
    }
    return *this;
  }
  ~SecretArray() { clear(); }

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  static constexpr std::size_t size() noexcept { return N; }
  std::span<std::uint8_t, N> span() noexcept { return std::span<std::uint8_t, N>(bytes_); }
  std::span<const std::uint8_t, N> span() const noexcept {
    return std::span<const std::uint8_t, N>(bytes_);
  }
  void clear() noexcept { wipe(bytes_.data(), N); }

 private:
  std::array<std::uint8_t, N> bytes_;
};

using Key = SecretArray<32>;

// Text that holds a secret (passwords, field values). The buffer, including a
// short-string buffer inside the object, is wiped on destruction and on move-from.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view s) : s_(s) {}
  explicit SecretString(const char* s) : s_(s) {}
  explicit SecretString(std::string&& s) noexcept : s_(std::move(s)) {}
  SecretString(const SecretString& o) : s_(o.s_) {}
  SecretString& operator=(const SecretString& o) {
    if (this != &o) {
      clear();
      s_ = o.s_;
    }
    return *this;
  }
  SecretString(SecretString&& o) noexcept { s_.swap(o.s_); }
  SecretString& operator=(SecretString&& o) noexcept {
    if (this != &o) {
      clear();
      s_.swap(o.s_);
    }
    return *this;
  }
  ~SecretString() { clear(); }

  const std::string& str() const noexcept { return s_; }
  std::string_view view() const noexcept { return s_; }
  std::span<const std::uint8_t> bytes() const noexcept {
    return {reinterpret_cast<const std::uint8_t*>(s_.data()), s_.size()};
  }
  std::size_t size() const noexcept { return s_.size(); }
  bool empty() const noexcept { return s_.empty(); }
  void clear() noexcept {
    wipe(s_.data(), s_.capacity());
    s_.clear();
  }

 private:
  std::string s_;
};

// Text assembled piece by piece that may carry a secret (a reply or an event
// holding a revealed value on its way to the page): every buffer it outgrows is
// wiped by the allocator, and the last one, over its whole capacity and the
// short-string buffer inside the object included, when it is released.
class WipingText {
 public:
  using String = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

  WipingText() = default;
  explicit WipingText(std::string_view s) : s_(s) {}
  WipingText(const WipingText&) = delete;
  WipingText& operator=(const WipingText&) = delete;
  WipingText(WipingText&& o) noexcept { s_.swap(o.s_); }
  WipingText& operator=(WipingText&& o) noexcept {
    if (this != &o) {
      clear();
      s_.swap(o.s_);
    }
    return *this;
  }
  ~WipingText() { clear(); }

  WipingText& operator+=(std::string_view s) {
    s_.append(s);
    return *this;
  }
  WipingText& operator+=(char c) {
    s_.push_back(c);
    return *this;
  }
  void reserve(std::size_t n) { s_.reserve(n); }
  // For writers that fill the text in place through data(): growing copies into
  // a new buffer and wipes the old one, shrinking keeps the capacity (wiped at clear).
  void resize(std::size_t n) { s_.resize(n); }
  char* data() noexcept { return s_.data(); }

  std::string_view view() const noexcept { return s_; }
  const char* c_str() const noexcept { return s_.c_str(); }
  const char* data() const noexcept { return s_.data(); }
  std::size_t size() const noexcept { return s_.size(); }
  std::size_t capacity() const noexcept { return s_.capacity(); }
  bool empty() const noexcept { return s_.empty(); }
  void clear() noexcept {
    wipe(s_.data(), s_.capacity());
    s_.clear();
  }

 private:
  String s_;
};

}  // namespace wf::crypto
