// Decoding JSON objects into structs from one table of members per struct.
// A struct T is described by a function found by argument-dependent lookup,
//
//   constexpr auto fields_of(json::Tag<T>) {
//     return json::record<T>("T", json::Order::declared,
//                            json::field<&T::name>("name"),
//                            json::field<&T::count>("count", json::optional));
//   }
//
// and every row holds a typed member pointer, so a row can only fill the member
// it names. Reasons for a refused value are worded the way serde words them
// ("missing field `x`", "invalid type: integer `5`, expected a string"), which
// is what the commands answer; the stored formats only look at success.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "wf/crypto/secret.hpp"
#include "wf/json.hpp"

namespace wf::json {

template <class T>
struct Tag {};

using Reason = std::string;
using Decoded = std::expected<void, Reason>;

inline Reason invalid_type(const Value& got, std::string_view expected) {
  return "invalid type: " + got.describe() + ", expected " + std::string(expected);
}

inline Reason missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

// An unsigned integer of at most max; `expected` names the type ("u32").
inline std::expected<std::uint64_t, Reason> decode_unsigned(const Value& v, std::uint64_t max,
                                                            std::string_view expected) {
  if (v.is_uint()) {
    if (v.as_uint() > max) {
      return std::unexpected("invalid value: integer `" + std::to_string(v.as_uint()) +
                             "`, expected " + std::string(expected));
    }
    return v.as_uint();
  }
  if (v.is_int()) {
    return std::unexpected("invalid value: integer `" + std::to_string(v.as_int()) +
                           "`, expected " + std::string(expected));
  }
  return std::unexpected(invalid_type(v, expected));
}

// How one value of type T is read. Decoders take the value mutably so that
// strings (secrets among them) are moved out rather than copied; the value
// wipes what is left when it goes.
template <class T>
struct Codec;

template <class T>
concept Decodable = requires(Value& v, T& out) {
  { Codec<T>::decode(v, out) } -> std::same_as<Decoded>;
};

// ---- Member tables ----

enum class Presence {
  required,  // absent: the missing-member error
  optional,  // absent: the member keeps its default; a std::optional member also takes null
};
inline constexpr Presence required = Presence::required;
inline constexpr Presence optional = Presence::optional;

// declared: members are looked up in table order and the first absent or bad
// one is reported. document: members are read in the order they appear (the
// first bad one is reported), then absent required ones in table order.
enum class Order { declared, document };

template <class R>
struct Row {
  std::string_view name;
  Presence presence;
  Decoded (*decode)(Value&, R&);
};

template <class R, std::size_t N>
struct Record {
  std::string_view name;  // the struct's name in "expected struct <name>"
  Order order;
  std::array<Row<R>, N> members;
};

template <class R, class... M>
constexpr Record<R, sizeof...(M)> record(std::string_view name, Order order, M... members) {
  return {name, order, {members...}};
}

namespace detail {
template <class>
struct MemberPointer;
template <class C, class M>
struct MemberPointer<M C::*> {
  using owner = C;
  using type = M;
};
}  // namespace detail

template <auto Ptr>
using OwnerOf = typename detail::MemberPointer<decltype(Ptr)>::owner;
template <auto Ptr>
using TypeOf = typename detail::MemberPointer<decltype(Ptr)>::type;

// A row for member `Ptr`, read with its type's Codec or with `Read`
// (Decoded(Value&, M&)) when a member needs its own rule.
template <auto Ptr, auto Read = nullptr>
constexpr Row<OwnerOf<Ptr>> field(std::string_view name, Presence presence = required) {
  using R = OwnerOf<Ptr>;
  return Row<R>{name, presence, [](Value& v, R& out) -> Decoded {
                  if constexpr (std::is_same_v<decltype(Read), std::nullptr_t>) {
                    return Codec<TypeOf<Ptr>>::decode(v, out.*Ptr);
                  } else {
                    return Read(v, out.*Ptr);
                  }
                }};
}

template <class T>
concept Described = requires {
  fields_of(Tag<T>{});
};

template <class T>
inline constexpr auto kFieldsOf = fields_of(Tag<T>{});

// A member that was absent or refused, by name.
struct MemberError {
  std::string_view member;
  bool missing = false;
  Reason reason;  // empty when missing
};

// Reads the members of an object (anything else reads as an empty object)
// into `out`; unknown members are ignored.
template <Described R>
std::expected<void, MemberError> decode_members(Value& object, R& out) {
  constexpr auto& rec = kFieldsOf<R>;
  if constexpr (rec.order == Order::declared) {
    for (const Row<R>& m : rec.members) {
      // The object is ours to change; find only has a const form.
      Value* v = const_cast<Value*>(object.find(m.name));
      if (v == nullptr) {
        if (m.presence == Presence::required) return std::unexpected(MemberError{m.name, true, {}});
        continue;
      }
      if (auto r = m.decode(*v, out); !r) {
        return std::unexpected(MemberError{m.name, false, std::move(r.error())});
      }
    }
  } else {
    std::array<bool, rec.members.size()> seen{};
    if (object.is_object()) {
      for (auto& [name, v] : object.as_object()) {
        for (std::size_t i = 0; i < rec.members.size(); ++i) {
          if (rec.members[i].name != name) continue;
          if (auto r = rec.members[i].decode(v, out); !r) {
            return std::unexpected(MemberError{rec.members[i].name, false, std::move(r.error())});
          }
          seen[i] = true;
          break;
        }
      }
    }
    for (std::size_t i = 0; i < rec.members.size(); ++i) {
      if (!seen[i] && rec.members[i].presence == Presence::required) {
        return std::unexpected(MemberError{rec.members[i].name, true, {}});
      }
    }
  }
  return {};
}

// One whole value; the reason when it does not decode.
template <Decodable T>
std::expected<T, Reason> decode(Value& v) {
  T out{};
  if (auto r = Codec<T>::decode(v, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// ---- Codecs of the common types ----

template <Described R>
struct Codec<R> {
  static Decoded decode(Value& v, R& out) {
    if (!v.is_object()) {
      return std::unexpected(invalid_type(v, "struct " + std::string(kFieldsOf<R>.name)));
    }
    auto r = decode_members(v, out);
    if (!r) {
      return std::unexpected(r.error().missing ? missing_field(r.error().member)
                                               : std::move(r.error().reason));
    }
    return {};
  }
};

template <>
struct Codec<std::string> {
  static Decoded decode(Value& v, std::string& out) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    out = std::move(v.as_string());
    return {};
  }
};

template <>
struct Codec<crypto::SecretString> {
  static Decoded decode(Value& v, crypto::SecretString& out) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    out = crypto::SecretString(std::move(v.as_string()));  // the value wipes what is left
    return {};
  }
};

template <>
struct Codec<bool> {
  static Decoded decode(Value& v, bool& out) {
    if (!v.is_bool()) return std::unexpected(invalid_type(v, "a boolean"));
    out = v.as_bool();
    return {};
  }
};

template <class U>
requires(std::is_unsigned_v<U> && !std::is_same_v<U, bool>) struct Codec<U> {
  static constexpr std::string_view name() {
    if constexpr (sizeof(U) == 1) return "u8";
    if constexpr (sizeof(U) == 2) return "u16";
    if constexpr (sizeof(U) == 4) return "u32";
    return "u64";
  }
  static Decoded decode(Value& v, U& out) {
    auto n = decode_unsigned(v, std::numeric_limits<U>::max(), name());
    if (!n) return std::unexpected(std::move(n.error()));
    out = static_cast<U>(*n);
    return {};
  }
};

template <>
struct Codec<std::int64_t> {
  static Decoded decode(Value& v, std::int64_t& out) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (v.is_uint() && v.as_uint() > kMax) {
      return std::unexpected("invalid value: integer `" + std::to_string(v.as_uint()) +
                             "`, expected i64");
    }
    if (!v.is_int()) return std::unexpected(invalid_type(v, "i64"));
    out = v.as_int();
    return {};
  }
};

// Null or the value.
template <Decodable T>
struct Codec<std::optional<T>> {
  static Decoded decode(Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T inner{};
    if (auto r = Codec<T>::decode(v, inner); !r) return r;
    out = std::move(inner);
    return {};
  }
};

template <Decodable T>
struct Codec<std::vector<T>> {
  static Decoded decode(Value& v, std::vector<T>& out) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    out.clear();
    out.reserve(v.as_array().size());
    for (Value& item : v.as_array()) {
      if (auto r = Codec<T>::decode(item, out.emplace_back()); !r) return r;
    }
    return {};
  }
};

template <Decodable T>
struct Codec<std::map<std::string, T>> {
  static Decoded decode(Value& v, std::map<std::string, T>& out) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    out.clear();
    for (auto& [key, item] : v.as_object()) {
      if (auto r = Codec<T>::decode(item, out[key]); !r) return r;
    }
    return {};
  }
};

}  // namespace wf::json
