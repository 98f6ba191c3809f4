/*
 * Turns JSON text into Value trees and back, and writes values described by member tables as
 * compact bytes, indented text or a tree. Parsing runs strict_parse over a Builder, which keeps
 * the open containers on an explicit stack and leaves the finished tree in its root. Writing walks
 * a Value recursively through emit into a RapidJSON writer, whatever stream lies behind it. The
 * table-driven half hands a body an Out, so one body can drive a text writer or the tree
 * collector. Writer stacks and string buffers use the wiping allocator, and a Value wipes its own
 * string when it is overwritten, moved from or destroyed.
 */
#include "wf/json.hpp"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "wf/crypto/secret.hpp"
#include "wf/json/members.hpp"
#include "wf/json/strict_reader.hpp"

namespace wf::json {

namespace {

using WipingAllocator = json::WipingRapidJsonAllocator;

using Buffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, WipingAllocator>;

// One container still open during a parse. pending_key holds the name announced by Key until the
// value for it is complete, which for a nested container is only at its end.
struct Frame {
  Value container;
  std::string pending_key;
  std::unordered_set<std::string> keys;  // filled once an object grows past a few members
};

// Collects reader events bottom up: a scalar goes straight into the top frame, and a container is
// pushed as a frame and added to its parent when it closes. Returning false from an event stops
// the reader, and failure then says why.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  Value root;
  std::string failure;

  bool Null() { return add(Value(nullptr)); }
  bool Bool(bool b) { return add(Value(b)); }
  bool Int(int i) { return add(Value(i)); }
  bool Uint(unsigned u) { return add(Value(u)); }
  bool Int64(int64_t i) { return add(Value(i)); }
  bool Uint64(uint64_t u) { return add(Value(u)); }
  bool Double(double d) { return add(Value(d)); }
  bool String(const char* s, rapidjson::SizeType len, bool) {
    return add(Value(std::string(s, len)));
  }
  bool StartObject() {
    stack_.push_back(Frame{Value(Object{}), {}, {}});
    return true;
  }
  // Refuses a repeated name before its value is read. Small objects are scanned. When the 17th
  // name arrives, 16 members are stored and the set is still empty, so those 16 names are loaded
  // first and the failed insert of a repeat reveals it.
  bool Key(const char* s, rapidjson::SizeType len, bool) {
    Frame& f = stack_.back();
    std::string key(s, len);
    const Object& members = f.container.as_object();
    bool dup = false;
    if (members.size() < kSetThreshold) {
      for (const auto& m : members) dup = dup || m.first == key;
    } else {
      if (f.keys.empty()) {
        for (const auto& m : members) f.keys.insert(m.first);
      }
      dup = !f.keys.insert(key).second;
    }
    if (dup) {
      failure = "duplicate member \"" + key + "\"";
      return false;
    }
    f.pending_key = std::move(key);
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() {
    stack_.push_back(Frame{Value(Array{}), {}, {}});
    return true;
  }
  bool EndArray(rapidjson::SizeType) { return close(); }

 private:
  static constexpr size_t kSetThreshold = 16;

  // The container is moved out before the pop destroys its frame. After the pop the parent is on
  // top, so add places the container there, or in root when none is left.
  bool close() {
    Value v = std::move(stack_.back().container);
    stack_.pop_back();
    return add(std::move(v));
  }
  bool add(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    Frame& f = stack_.back();
    if (f.container.is_array()) {
      f.container.as_array().push_back(std::move(v));
    } else {
      Object& members = f.container.as_object();
      if (!f.keys.empty()) f.keys.insert(f.pending_key);
      members.emplace_back(std::move(f.pending_key), std::move(v));
      // A moved-from string has an unspecified content, so it is reset before the next name is
      // assigned.
      f.pending_key.clear();
    }
    return true;
  }

  std::vector<Frame> stack_;
};

// Writes the tree depth first and stops at the first event the writer refuses, such as a NaN or
// infinity under RapidJSON's default flags. It recurses once per nesting level; values from parse
// are bounded by kMaxDepth.
template <class Writer>
bool emit(Writer& w, const Value& v) {
  switch (v.type()) {
    case Type::null:
      return w.Null();
    case Type::boolean:
      return w.Bool(v.as_bool());
    case Type::integer:
      // The unsigned form needs its own call: 18446744073709551615 would come out as -1 through
      // Int64.
      return v.is_uint() ? w.Uint64(v.as_uint()) : w.Int64(v.as_int());
    case Type::number:
      return w.Double(v.as_double());
    case Type::string: {
      const auto& s = v.as_string();
      return w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
    }
    case Type::array: {
      if (!w.StartArray()) return false;
      for (const auto& item : v.as_array()) {
        if (!emit(w, item)) return false;
      }
      return w.EndArray();
    }
    case Type::object: {
      if (!w.StartObject()) return false;
      for (const auto& [key, member] : v.as_object()) {
        if (!w.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()))) return false;
        if (!emit(w, member)) return false;
      }
      return w.EndObject();
    }
  }
  return false;
}

}  // namespace

// The old string is wiped first, because the variant assignment may free its buffer or overwrite
// only part of it. Without the self check, the wipe would destroy the very text about to be
// copied.
Value& Value::operator=(const Value& o) {
  if (this != &o) {
    wipe_string();
    v_ = o.v_;
  }
  return *this;
}

// Moving a short string usually copies characters out of its inline buffer and can leave them
// behind, so the source is wiped after the move.
Value::Value(Value&& o) noexcept : v_(std::move(o.v_)) {
  o.wipe_string();
}

Value& Value::operator=(Value&& o) noexcept {
  if (this != &o) {
    wipe_string();
    v_ = std::move(o.v_);
    o.wipe_string();
  }
  return *this;
}

Value::~Value() {
  wipe_string();
}

// Covers the whole capacity, not just the length, since a string that was shortened can still hold
// old characters past its end. Arrays and objects need nothing here: the Values inside them wipe
// themselves when destroyed.
void Value::wipe_string() noexcept {
  if (auto* s = std::get_if<std::string>(&v_)) {
    crypto::wipe(s->data(), s->capacity());
    s->clear();
  }
}

// The case numbers are positions in the variant v_, so reordering or adding alternatives there
// means changing this switch too. Positions 2 and 3 are the two integer forms, told apart by
// is_uint.
Type Value::type() const noexcept {
  switch (v_.index()) {
    case 0:
      return Type::null;
    case 1:
      return Type::boolean;
    case 2:
    case 3:
      return Type::integer;
    case 4:
      return Type::number;
    case 5:
      return Type::string;
    case 6:
      return Type::array;
    default:
      return Type::object;
  }
}

// Unsigned values above the int64 maximum wrap to negative ones, so emit and describe ask is_uint
// first. A value that is no integer throws std::bad_variant_access.
std::int64_t Value::as_int() const {
  if (auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<std::int64_t>(*u);
  return std::get<std::int64_t>(v_);
}

// Integers are accepted too, but beyond 2^53 they may round: 9007199254740993 becomes
// 9007199254740992.
double Value::as_double() const {
  if (auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*u);
  if (auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  return std::get<double>(v_);
}

// A linear scan in member order. Null means either that the key is absent or that this value is
// not an object. The pointer leads into the member list, so adding members can invalidate it.
const Value* Value::find(std::string_view key) const noexcept {
  const auto* members = std::get_if<Object>(&v_);
  if (members == nullptr) return nullptr;
  for (const auto& m : *members) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

// Appends without looking for an existing member of that name. After two calls with the same key,
// find still answers the first.
void Value::set(std::string key, Value v) {
  as_object().emplace_back(std::move(key), std::move(v));
}

// Words a value for messages: 1.5 gives "floating point `1.5`", and a string appears quoted and
// escaped as JSON, with its full content. Containers are named only by kind.
std::string Value::describe() const {
  switch (type()) {
    case Type::null:
      return "null";
    case Type::boolean:
      return as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::integer:
      return "integer `" + (is_uint() ? std::to_string(as_uint()) : std::to_string(as_int())) + "`";
    case Type::number:
      return "floating point `" + to_string(*this) + "`";
    case Type::string:
      return "string " + to_string(*this);
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
  }
  return "value";
}

bool operator==(const Value& a, const Value& b) noexcept {
  return a.v_ == b.v_;
}

std::expected<Value, ParseError> parse(std::string_view text) {
  // The reader treats NUL as end of input; a raw NUL is never valid JSON anyway.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(ParseError{"invalid character at offset " + std::to_string(nul), nul});
  }
  Builder builder;
  const char* refused = nullptr;
  rapidjson::ParseResult r = strict_parse(text, builder, &refused);
  if (r.IsError()) {
    // A handler that returns false leaves RapidJSON with only a generic termination error. The
    // specific reason is therefore looked up first in the strict wrapper (depth, surrogates,
    // numbers), then in the builder (duplicates), and RapidJSON's own message serves for plain
    // syntax errors.
    std::string why = refused != nullptr         ? std::string(refused)
                      : !builder.failure.empty() ? builder.failure
                                                 : rapidjson::GetParseError_En(r.Code());
    return std::unexpected(
        ParseError{why + " at offset " + std::to_string(r.Offset()), r.Offset()});
  }
  // root is a member of a local, so it is not moved implicitly; without std::move the whole tree
  // would be copied.
  return std::move(builder.root);
}

// The working buffer is wiped when freed, but the result is an ordinary std::string. append_to
// keeps the text in wiping memory instead.
std::string to_string(const Value& v) {
  Buffer buf;
  rapidjson::Writer<Buffer, rapidjson::UTF8<>, rapidjson::UTF8<>, WipingAllocator> w(buf);
  emit(w, v);
  return std::string(buf.GetString(), buf.GetSize());
}

namespace {

// A RapidJSON output stream straight into the wiping text: no intermediate
// buffer holds the serialised form.
// The text grows by doubling and is cut to its length at the end, so a
// character costs a store rather than a string append.
class WipingTextStream {
 public:
  using Ch = char;
  // Starts behind whatever the text already holds. From here until finish, the size of out_ acts
  // as capacity and used_ marks the real end, never beyond that size.
  explicit WipingTextStream(crypto::WipingText& out) : out_(out), used_(out.size()) {}
  void Put(char c) {
    if (used_ == out_.size()) grow(1);
    out_.data()[used_++] = c;
  }
  // Has no bounds check: a Reserve covering this character must have come before.
  void PutUnsafe(char c) { out_.data()[used_++] = c; }
  void Reserve(std::size_t n) {
    if (out_.size() - used_ < n) grow(n);
  }
  void Flush() {}
  // Must run after the last write, or the unused tail from grow stays in the text.
  void finish() { out_.resize(used_); }

 private:
  // The extra 256 gets an empty text going: the first Put asks for 1 and gets max(0, 0 + 1 + 256)
  // = 257 bytes. Once large, doubling wins: a full 514 grows to 1028 rather than 771.
  void grow(std::size_t n) { out_.resize(std::max(out_.size() * 2, used_ + n + 256)); }
  crypto::WipingText& out_;
  std::size_t used_;
};

}  // namespace
}  // namespace wf::json

namespace rapidjson {
// The writer reserves before writing a string or number, then puts unchecked.
template <>
inline void PutReserve(wf::json::WipingTextStream& s, size_t count) {
  s.Reserve(count);
}
// Both specialisations must be declared before append_to instantiates the writer. RapidJSON's
// generic versions would ignore the reservation and send each character through the checked Put.
template <>
inline void PutUnsafe(wf::json::WipingTextStream& s, char c) {
  s.PutUnsafe(c);
}
}  // namespace rapidjson

namespace wf::json {

void append_to(crypto::WipingText& out, const Value& v) {
  WipingTextStream stream(out);
  rapidjson::Writer<WipingTextStream, rapidjson::UTF8<>, rapidjson::UTF8<>, WipingAllocator> w(
      stream);
  emit(w, v);
  stream.finish();
}

std::string to_pretty_string(const Value& v) {
  Buffer buf;
  rapidjson::PrettyWriter<Buffer, rapidjson::UTF8<>, rapidjson::UTF8<>, WipingAllocator> w(buf);
  w.SetIndent(' ', 2);
  emit(w, v);
  return std::string(buf.GetString(), buf.GetSize());
}

// ---- Writing from the member tables ----

namespace {

// The encoders' events on a RapidJSON writer.
template <class W>
class WriterOut final : public Out {
 public:
  explicit WriterOut(W& w) : w_(w) {}
  bool null() override { return w_.Null(); }
  bool boolean(bool b) override { return w_.Bool(b); }
  bool int64(std::int64_t n) override { return w_.Int64(n); }
  bool uint64(std::uint64_t n) override { return w_.Uint64(n); }
  bool string(std::string_view s) override { return w_.String(s.data(), size(s)); }
  bool key(std::string_view k) override { return w_.Key(k.data(), size(k)); }
  bool begin_object() override { return w_.StartObject(); }
  bool end_object() override { return w_.EndObject(); }
  bool begin_array() override { return w_.StartArray(); }
  bool end_array() override { return w_.EndArray(); }

 private:
  // RapidJSON's SizeType is 32 bits wide by default, so lengths have to stay below 2^32.
  static rapidjson::SizeType size(std::string_view s) {
    return static_cast<rapidjson::SizeType>(s.size());
  }
  W& w_;
};

// The least a RapidJSON writer needs of an output stream. With no specialisations of its own,
// reservations do nothing and each character is appended singly to the caller's bytes.
struct SecretBytesStream {
  using Ch = char;
  crypto::SecretBytes& out;
  void Put(char c) { out.push_back(static_cast<std::uint8_t>(c)); }
  void Flush() {}
};

// The events as a value tree.
class ValueOut final : public Out {
 public:
  // Moves the tree out, so it is meant to be called once, after the outermost value is complete.
  Value take() { return std::move(root_); }
  bool null() override { return add(Value(nullptr)); }
  bool boolean(bool b) override { return add(Value(b)); }
  bool int64(std::int64_t n) override { return add(Value(n)); }
  bool uint64(std::uint64_t n) override { return add(Value(n)); }
  bool string(std::string_view s) override { return add(Value(s)); }
  bool key(std::string_view k) override {
    key_ = k;
    return true;
  }
  bool begin_object() override { return open(Value(Object{})); }
  bool end_object() override { return close(); }
  bool begin_array() override { return open(Value(Array{})); }
  bool end_array() override { return close(); }

 private:
  struct Open {
    Value container;
    std::string key;  // the container's own member name in its parent
  };
  // Sets the pending name aside, because members inside the new container will overwrite key_. For
  // {"a":{"b":1}}, opening the inner object stores "a", "b" is used for 1, and close brings "a"
  // back before adding the inner object to the outer one.
  bool open(Value container) {
    stack_.push_back(Open{std::move(container), std::move(key_)});
    key_.clear();
    return true;
  }
  bool close() {
    Open top = std::move(stack_.back());
    stack_.pop_back();
    key_ = std::move(top.key);
    return add(std::move(top.container));
  }
  // Unlike Builder, this does not check for duplicate names; members are kept in the order the
  // body sends them.
  bool add(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (Value& c = stack_.back().container; c.is_array()) {
      c.as_array().push_back(std::move(v));
    } else {
      c.set(std::move(key_), std::move(v));
      key_.clear();
    }
    return true;
  }
  std::vector<Open> stack_;
  std::string key_;
  Value root_;
};

}  // namespace

namespace detail {

// The encoding check is a template flag, hence two writer types. With it, a string or key that is
// not valid UTF-8 makes the writer answer false, which a body can pass on. Bytes written before a
// refusal stay in out.
bool write_compact(crypto::SecretBytes& out, bool check_utf8, Body body, const void* value) {
  SecretBytesStream stream{out};
  if (check_utf8) {
    rapidjson::Writer<SecretBytesStream, rapidjson::UTF8<>, rapidjson::UTF8<>, WipingAllocator,
                      rapidjson::kWriteValidateEncodingFlag>
        w(stream);
    WriterOut o(w);
    return body(o, value);
  }
  rapidjson::Writer<SecretBytesStream, rapidjson::UTF8<>, rapidjson::UTF8<>, WipingAllocator> w(
      stream);
  WriterOut o(w);
  return body(o, value);
}

std::string write_indented(Body body, const void* value) {
  Buffer buf;
  rapidjson::PrettyWriter<Buffer, rapidjson::UTF8<>, rapidjson::UTF8<>, WipingAllocator> w(buf);
  w.SetIndent(' ', 2);
  WriterOut o(w);
  body(o, value);
  return std::string(buf.GetString(), buf.GetSize());
}

// Runs the body against the tree collector directly, so no JSON text is produced and parsed again
// on the way.
Value write_value(Body body, const void* value) {
  ValueOut o;
  body(o, value);
  return o.take();
}

}  // namespace detail

}  // namespace wf::json
