// Decoding JSON objects into structs, and writing them, from one table of
// members per struct.
// A struct T is described by a function found by argument-dependent lookup,
//
//   constexpr auto fields_of(json::Tag<T>) {
//     return json::record<T>("T", json::Order::declared,
//                            json::field<&T::name>("name"),
//                            json::field<&T::count>("count", json::optional));
//   }
//
// and every row holds a typed member pointer, so a row can only fill the member
// it names. Written, a struct is an object of its members in table order, an
// absent std::optional written as null. Reasons for a refused value are worded the way serde words
// them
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

// What an encoder writes to: the events of one JSON text, each answering
// whether the writer took it (a checking writer refuses invalid UTF-8).
class Out {
 public:
  virtual bool null() = 0;
  virtual bool boolean(bool b) = 0;
  virtual bool int64(std::int64_t n) = 0;
  virtual bool uint64(std::uint64_t n) = 0;
  virtual bool string(std::string_view s) = 0;
  virtual bool key(std::string_view k) = 0;
  virtual bool begin_object() = 0;
  virtual bool end_object() = 0;
  virtual bool begin_array() = 0;
  virtual bool end_array() = 0;

 protected:
  ~Out() = default;
};

template <class T>
concept Encodable = requires(Out& o, const T& v) {
  { Codec<T>::encode(o, v) } -> std::same_as<bool>;
};

// ---- Member tables ----

enum class Presence {
  required,  // absent: the missing-member error
  optional,  // absent: the member keeps its default; a std::optional member also takes null
  // As optional, and an empty std::optional (or an empty container) is not written at all: a
  // member added to a stored format later, so that what has none writes the same bytes as
  // before it existed.
  omitted,
};
inline constexpr Presence required = Presence::required;
inline constexpr Presence optional = Presence::optional;
inline constexpr Presence omitted = Presence::omitted;

// declared: members are looked up in table order and the first absent or bad
// one is reported. document: members are read in the order they appear (the
// first bad one is reported), then absent required ones in table order.
enum class Order { declared, document };

struct StreamFrame;

template <class R>
struct Row {
  std::string_view name;
  Presence presence;
  Decoded (*decode)(Value&, R&);
  // Read straight from the parser (StreamDecoder): whether the member can be, and
  // how an object or array given as its value starts (false when it may not).
  bool streams;
  bool (*nested)(R&, bool object, StreamFrame& child);
  // Writes the member's value; null when its type has no encoder.
  bool (*encode)(const R&, Out&);
  // Whether `encode` is set, as a plain value: GCC 12 cannot compare a
  // converted lambda with null in a constant expression under the sanitizers.
  bool writes;
  // Whether the member holds no value (an empty std::optional or container), for Presence::omitted.
  bool (*empty)(const R&);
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

template <class T>
concept Described = requires {
  fields_of(Tag<T>{});
};

template <class T>
inline constexpr auto kFieldsOf = fields_of(Tag<T>{});

template <class T>
constexpr bool streams();
template <class T>
bool open_nested(T& target, bool object, StreamFrame& child);

// A row for member `Ptr`, read with its type's Codec or with `Read`
// (Decoded(Value&, M&)) when a member needs its own rule; such a member is read
// from a single value when streamed. It is written with the Codec or with
// `Write` (bool(Out&, const M&)).
template <auto Ptr, auto Read = nullptr, auto Write = nullptr>
constexpr Row<OwnerOf<Ptr>> field(std::string_view name, Presence presence = required) {
  using R = OwnerOf<Ptr>;
  using M = TypeOf<Ptr>;
  constexpr bool kOwnRule = !std::is_same_v<decltype(Read), std::nullptr_t>;
  constexpr bool kOwnWrite = !std::is_same_v<decltype(Write), std::nullptr_t>;
  constexpr bool kWrites = kOwnWrite || (!kOwnRule && Encodable<M>);
  bool (*encode)(const R&, Out&) = nullptr;
  if constexpr (kOwnWrite) {
    encode = [](const R& in, Out& o) { return Write(o, in.*Ptr); };
  } else if constexpr (!kOwnRule && Encodable<M>) {
    encode = [](const R& in, Out& o) { return Codec<M>::encode(o, in.*Ptr); };
  }
  return Row<R>{name,
                presence,
                [](Value& v, R& out) -> Decoded {
                  if constexpr (kOwnRule) {
                    return Read(v, out.*Ptr);
                  } else {
                    return Codec<M>::decode(v, out.*Ptr);
                  }
                },
                kOwnRule || streams<M>(),
                [](R& out, bool object, StreamFrame& child) {
                  if constexpr (kOwnRule) {
                    return false;
                  } else {
                    return open_nested(out.*Ptr, object, child);
                  }
                },
                encode,
                kWrites,
                [](const R& in) {
                  if constexpr (requires { (in.*Ptr).has_value(); }) {
                    return !(in.*Ptr).has_value();
                  } else if constexpr (requires { (in.*Ptr).empty(); }) {
                    return (in.*Ptr).empty();
                  } else {
                    return false;
                  }
                }};
}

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

// Whether every member of R can be written.
template <Described R>
constexpr bool encodes() {
  for (const auto& m : kFieldsOf<R>.members) {
    if (!m.writes) return false;
  }
  return true;
}

// ---- Codecs of the common types ----

template <Described R>
struct Codec<R> {
  static bool encode(Out& o, const R& in) requires(encodes<R>()) {
    if (!o.begin_object()) return false;
    for (const Row<R>& m : kFieldsOf<R>.members) {
      if (m.presence == Presence::omitted && m.empty(in)) continue;
      if (!o.key(m.name) || !m.encode(in, o)) return false;
    }
    return o.end_object();
  }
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
  static bool encode(Out& o, const std::string& in) { return o.string(in); }
  static Decoded decode(Value& v, std::string& out) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    out = std::move(v.as_string());
    return {};
  }
};

template <>
struct Codec<crypto::SecretString> {
  static bool encode(Out& o, const crypto::SecretString& in) { return o.string(in.view()); }
  static Decoded decode(Value& v, crypto::SecretString& out) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    out = crypto::SecretString(std::move(v.as_string()));  // the value wipes what is left
    return {};
  }
};

template <>
struct Codec<bool> {
  static bool encode(Out& o, bool in) { return o.boolean(in); }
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
  static bool encode(Out& o, U in) { return o.uint64(in); }
  static Decoded decode(Value& v, U& out) {
    auto n = decode_unsigned(v, std::numeric_limits<U>::max(), name());
    if (!n) return std::unexpected(std::move(n.error()));
    out = static_cast<U>(*n);
    return {};
  }
};

template <>
struct Codec<std::int64_t> {
  static bool encode(Out& o, std::int64_t in) { return o.int64(in); }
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
  static bool encode(Out& o, const std::optional<T>& in) requires Encodable<T> {
    return in ? Codec<T>::encode(o, *in) : o.null();
  }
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
  static bool encode(Out& o, const std::vector<T>& in) requires Encodable<T> {
    if (!o.begin_array()) return false;
    for (const T& item : in) {
      if (!Codec<T>::encode(o, item)) return false;
    }
    return o.end_array();
  }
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
  static bool encode(Out& o, const std::map<std::string, T>& in) requires Encodable<T> {
    if (!o.begin_object()) return false;
    for (const auto& [key, item] : in) {
      if (!o.key(key) || !Codec<T>::encode(o, item)) return false;
    }
    return o.end_object();
  }
  static Decoded decode(Value& v, std::map<std::string, T>& out) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    out.clear();
    for (auto& [key, item] : v.as_object()) {
      if (auto r = Codec<T>::decode(item, out[key]); !r) return r;
    }
    return {};
  }
};

// ---- Writing whole texts ----

namespace detail {
using Body = bool (*)(Out& o, const void* value);
template <Encodable T>
bool body(Out& o, const void* value) {
  return Codec<T>::encode(o, *static_cast<const T*>(value));
}
bool write_compact(crypto::SecretBytes& out, bool check_utf8, Body body, const void* value);
std::string write_indented(Body body, const void* value);
Value write_value(Body body, const void* value);
}  // namespace detail

enum class Utf8 {
  as_is,  // bytes copied as given
  check,  // invalid UTF-8 refuses the whole text
};

// Appends the compact text of `v` (as to_string writes a value) to a wiping
// buffer, which may have room reserved; false when a string is refused, `out`
// then holding part of the text.
template <Encodable T>
bool encode_compact(crypto::SecretBytes& out, const T& v, Utf8 utf8 = Utf8::as_is) {
  return detail::write_compact(out, utf8 == Utf8::check, &detail::body<T>, &v);
}
// The indented text (as to_pretty_string writes a value).
template <Encodable T>
std::string encode_indented(const T& v) {
  return detail::write_indented(&detail::body<T>, &v);
}
// As a value, for answers built around it.
template <Encodable T>
Value encode_value(const T& v) {
  return detail::write_value(&detail::body<T>, &v);
}

// ---- Reading straight from the parser ----
// A large stored format is decoded from the parser's events into its structs
// with the same tables, without a document tree in between. Described records,
// vectors and values read from one scalar stream; members are taken in the order
// they appear (Order::document), each at most once, unknown ones are skipped but
// may not repeat either, and any refusal fails the whole text (no reason given).

namespace detail {
template <class T>
inline constexpr bool kScalar = !Described<T>;
template <class T>
inline constexpr bool kScalar<std::vector<T>> = false;
template <class K, class T>
inline constexpr bool kScalar<std::map<K, T>> = false;
template <class T>
inline constexpr bool kScalar<std::optional<T>> = kScalar<T>;
template <class T>
inline constexpr bool kVector = false;
template <class T>
inline constexpr bool kVector<std::vector<T>> = true;
}  // namespace detail

template <class T>
constexpr bool streams() {
  if constexpr (detail::kScalar<T>) {
    return true;
  } else if constexpr (detail::kVector<T>) {
    return streams<typename T::value_type>();
  } else if constexpr (Described<T>) {
    for (const auto& m : kFieldsOf<T>.members) {
      if (!m.streams) return false;
    }
    return kFieldsOf<T>.order == Order::document && kFieldsOf<T>.members.size() <= 64;
  } else {
    return false;
  }
}

// What a frame does with the events of the value it reads. Object frames use
// `row` and `required`; array frames ignore the row index.
struct StreamOps {
  // The row named `name`, looked for from the row after `last` on: members
  // are usually written in table order, so the first compare mostly matches.
  int (*row)(std::string_view name, int last);
  std::uint64_t required;
  bool (*scalar)(void* target, int row, Value& v);
  bool (*nested)(void* target, int row, bool object, StreamFrame& child);
};

// One open object or array. No ops: a value nobody reads, skipped.
struct StreamFrame {
  const StreamOps* ops = nullptr;
  void* target = nullptr;
  bool object = false;
  int pending = -1;  // object: the row whose value comes next; -1 an unknown member
  int last = -1;     // object: the last row matched
  std::uint64_t seen = 0;
  std::vector<std::string> unknown;  // names of skipped members, for repeats
};

namespace detail {
template <class R>
inline constexpr StreamOps
    kObjectOps{[](std::string_view name, int last) {
                 const auto& rows = kFieldsOf<R>.members;
                 const std::size_t n = rows.size();
                 for (std::size_t k = 0, i = static_cast<std::size_t>(last + 1); k < n; ++k, ++i) {
                   if (i == n) i = 0;
                   if (rows[i].name == name) return static_cast<int>(i);
                 }
                 return -1;
               },
               [] {
                 std::uint64_t mask = 0;
                 for (std::size_t i = 0; i < kFieldsOf<R>.members.size(); ++i) {
                   if (kFieldsOf<R>.members[i].presence == Presence::required)
                     mask |= std::uint64_t{1} << i;
                 }
                 return mask;
               }(),
               [](void* target, int row, Value& v) {
                 return kFieldsOf<R>.members[static_cast<std::size_t>(row)]
          .decode(v, *static_cast<R*>(target))
          .has_value();
               },
               [](void* target, int row, bool object, StreamFrame& child) {
                 return kFieldsOf<R>.members[static_cast<std::size_t>(row)].nested(
                     *static_cast<R*>(target), object, child);
               }};

template <class T>
inline constexpr StreamOps kArrayOps{
    nullptr, 0,
    [](void* target, int, Value& v) {
      return Codec<T>::decode(v, static_cast<std::vector<T>*>(target)->emplace_back()).has_value();
    },
    [](void* target, int, bool object, StreamFrame& child) {
      return open_nested(static_cast<std::vector<T>*>(target)->emplace_back(), object, child);
    }};
}  // namespace detail

template <class T>
bool open_nested(T& target, bool object, StreamFrame& child) {
  if constexpr (detail::kVector<T>) {
    if (object) return false;
    target.clear();
    child.ops = &detail::kArrayOps<typename T::value_type>;
    child.target = &target;
    return true;
  } else if constexpr (Described<T> && !detail::kScalar<T>) {
    if (!object) return false;
    child.ops = &detail::kObjectOps<T>;
    child.target = &target;
    return true;
  } else {
    return false;  // a scalar member given an object or array
  }
}

// The parser's handler filling one R; use with strict_parse.
template <Described R>
class StreamDecoder {
  static_assert(streams<R>(), "every member must stream and be read in document order");

 public:
  explicit StreamDecoder(R& out) : out_(out) {}
  // The whole top-level object was read.
  bool done() const noexcept { return done_; }

  bool Null() { return scalar(Value(nullptr)); }
  bool Bool(bool b) { return scalar(Value(b)); }
  bool Int(int i) { return scalar(Value(i)); }
  bool Uint(unsigned u) { return scalar(Value(u)); }
  bool Int64(std::int64_t i) { return scalar(Value(i)); }
  bool Uint64(std::uint64_t u) { return scalar(Value(u)); }
  bool Double(double d) { return scalar(Value(d)); }
  bool RawNumber(const char*, unsigned, bool) { return false; }
  bool String(const char* s, unsigned len, bool) { return scalar(Value(std::string(s, len))); }
  bool StartObject() { return open(true); }
  bool StartArray() { return open(false); }
  bool EndObject(unsigned) { return close(); }
  bool EndArray(unsigned) { return close(); }

  bool Key(const char* s, unsigned len, bool) {
    StreamFrame& f = stack_.back();
    const std::string_view name(s, len);
    if (f.ops != nullptr) {
      if (const int i = f.ops->row(name, f.last); i >= 0) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        if ((f.seen & bit) != 0) return false;
        f.seen |= bit;
        f.pending = i;
        f.last = i;
        return true;
      }
    }
    for (const std::string& u : f.unknown) {
      if (u == name) return false;
    }
    f.unknown.emplace_back(name);
    f.pending = -1;
    return true;
  }

 private:
  // Whether the frame's next value is read (not an unknown member, not skipped).
  static bool reads(const StreamFrame& f) {
    return f.ops != nullptr && !(f.object && f.pending < 0);
  }

  bool scalar(Value v) {
    if (stack_.empty()) return false;  // the top level must be an object
    StreamFrame& f = stack_.back();
    return !reads(f) || f.ops->scalar(f.target, f.pending, v);
  }

  bool open(bool object) {
    StreamFrame child;
    child.object = object;
    if (stack_.empty()) {
      if (!object || done_) return false;
      child.ops = &detail::kObjectOps<R>;
      child.target = &out_;
    } else if (StreamFrame& f = stack_.back(); reads(f)) {
      if (!f.ops->nested(f.target, f.pending, object, child)) return false;
    }
    stack_.push_back(std::move(child));
    return true;
  }

  bool close() {
    const StreamFrame& f = stack_.back();
    const bool complete =
        f.ops == nullptr || !f.object || (f.seen & f.ops->required) == f.ops->required;
    stack_.pop_back();
    if (stack_.empty()) done_ = true;
    return complete;
  }

  R& out_;
  std::vector<StreamFrame> stack_;
  bool done_ = false;
};

}  // namespace wf::json
