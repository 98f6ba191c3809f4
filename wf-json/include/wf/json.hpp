// JSON values with ordered objects, exact 64-bit integers and strict parsing
// (duplicate members, trailing bytes and invalid UTF-8 are refused). String
// contents are wiped when a value is destroyed, since values carry secrets.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "wf/crypto/secret.hpp"

namespace wf::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

enum class Type { null, boolean, integer, number, string, array, object };

class Value {
 public:
  Value() noexcept : v_(nullptr) {}
  Value(std::nullptr_t) noexcept : v_(nullptr) {}
  Value(bool b) noexcept : v_(b) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T n)
  noexcept {
    if constexpr (std::is_signed_v<T>) {
      if (n < 0) {
        v_ = static_cast<std::int64_t>(n);
        return;
      }
    }
    v_ = static_cast<std::uint64_t>(n);
  }
  Value(double d) noexcept : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) noexcept : v_(std::move(s)) {}
  Value(Array a) noexcept : v_(std::move(a)) {}
  Value(Object o) noexcept : v_(std::move(o)) {}

  Value(const Value&) = default;
  Value& operator=(const Value& o);
  Value(Value&& o) noexcept;
  Value& operator=(Value&& o) noexcept;
  ~Value();

  static Value object(std::initializer_list<Member> members) { return Value(Object(members)); }
  static Value array(std::initializer_list<Value> items) { return Value(Array(items)); }

  Type type() const noexcept;
  bool is_null() const noexcept { return std::holds_alternative<std::nullptr_t>(v_); }
  bool is_bool() const noexcept { return std::holds_alternative<bool>(v_); }
  // Integers: non-negative ones are held unsigned, negative ones signed.
  bool is_uint() const noexcept { return std::holds_alternative<std::uint64_t>(v_); }
  bool is_int() const noexcept { return std::holds_alternative<std::int64_t>(v_) || is_uint(); }
  bool is_double() const noexcept { return std::holds_alternative<double>(v_); }
  bool is_number() const noexcept { return is_int() || is_double(); }
  bool is_string() const noexcept { return std::holds_alternative<std::string>(v_); }
  bool is_array() const noexcept { return std::holds_alternative<Array>(v_); }
  bool is_object() const noexcept { return std::holds_alternative<Object>(v_); }

  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
  // Any integer as signed; values above INT64_MAX are not representable (check first).
  std::int64_t as_int() const;
  double as_double() const;  // any number
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Member lookup on an object (first match); null when absent or not an object.
  const Value* find(std::string_view key) const noexcept;
  // Appends a member to an object value.
  void set(std::string key, Value v);

  // How serde-style decoders name a value in an error: "integer `5`", "string \"x\"".
  std::string describe() const;

  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  void wipe_string() noexcept;
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array,
               Object>
      v_;
};

struct ParseError {
  std::string message;  // e.g. "duplicate member \"a\" at offset 12"
  std::size_t offset = 0;
};

// Strict parse of one JSON text: leading and trailing whitespace allowed,
// anything else after the value refused; duplicate object members refused.
std::expected<Value, ParseError> parse(std::string_view text);

// Compact form, members in their stored order.
std::string to_string(const Value& v);
// Indented form: two spaces per level, "key": value.
std::string to_pretty_string(const Value& v);
// Appends the compact form to text that is wiped when released; for values
// that may hold secrets.
void append_to(crypto::WipingText& out, const Value& v);

}  // namespace wf::json
