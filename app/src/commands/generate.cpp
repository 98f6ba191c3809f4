// Password and passphrase generation.
#include <limits>

#include "commands/commands.hpp"
#include "wf/crypto/generate.hpp"

namespace wf::app::commands {

namespace {

constexpr std::string_view kUnsatisfiable =
    "Those options cannot be satisfied together. Try a longer password or fewer requirements.";

// Field decoding with serde-style reasons ("missing field `length`").
class Fields {
 public:
  explicit Fields(const json::Value& v) : v_(v) {}

  std::expected<std::uint32_t, std::string> u32(std::string_view key,
                                                std::optional<std::uint32_t> fallback) const {
    const json::Value* m = v_.find(key);
    if (m == nullptr) {
      if (fallback) return *fallback;
      return std::unexpected(missing(key));
    }
    auto n = decode_unsigned(*m, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!n) return std::unexpected(n.error());
    return static_cast<std::uint32_t>(*n);
  }
  std::expected<bool, std::string> boolean(std::string_view key,
                                           std::optional<bool> fallback) const {
    const json::Value* m = v_.find(key);
    if (m == nullptr) {
      if (fallback) return *fallback;
      return std::unexpected(missing(key));
    }
    if (!m->is_bool()) return std::unexpected(invalid_type(*m, "a boolean"));
    return m->as_bool();
  }
  std::expected<std::string, std::string> string(std::string_view key,
                                                 std::optional<std::string> fallback) const {
    const json::Value* m = v_.find(key);
    if (m == nullptr) {
      if (fallback) return *fallback;
      return std::unexpected(missing(key));
    }
    if (!m->is_string()) return std::unexpected(invalid_type(*m, "a string"));
    return m->as_string();
  }

 private:
  static std::string missing(std::string_view key) {
    return "missing field `" + std::string(key) + "`";
  }
  const json::Value& v_;
};

std::expected<crypto::PasswordRequest, std::string> decode_password_request(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct PasswordRequest"));
  Fields f(v);
  crypto::PasswordRequest r{};
  auto length = f.u32("length", std::nullopt);
  if (!length) return std::unexpected(length.error());
  r.length = *length;
  struct {
    std::string_view key;
    bool* out;
  } classes[] = {{"lowercase", &r.lowercase},
                 {"uppercase", &r.uppercase},
                 {"digits", &r.digits},
                 {"symbols", &r.symbols}};
  for (auto& c : classes) {
    auto b = f.boolean(c.key, std::nullopt);
    if (!b) return std::unexpected(b.error());
    *c.out = *b;
  }
  auto exclude = f.string("exclude", std::string());
  if (!exclude) return std::unexpected(exclude.error());
  r.exclude = std::move(*exclude);
  auto avoid = f.boolean("avoidAmbiguous", false);
  if (!avoid) return std::unexpected(avoid.error());
  r.avoid_ambiguous = *avoid;
  struct {
    std::string_view key;
    std::uint32_t* out;
  } minimums[] = {{"minUppercase", &r.min_uppercase},
                  {"minDigits", &r.min_digits},
                  {"minSymbols", &r.min_symbols}};
  for (auto& m : minimums) {
    auto n = f.u32(m.key, 0u);
    if (!n) return std::unexpected(n.error());
    *m.out = *n;
  }
  return r;
}

std::expected<crypto::PassphraseRequest, std::string> decode_passphrase_request(
    const json::Value& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct PassphraseRequest"));
  Fields f(v);
  crypto::PassphraseRequest r{};
  auto words = f.u32("words", std::nullopt);
  if (!words) return std::unexpected(words.error());
  r.words = *words;
  auto sep = f.string("separator", std::nullopt);
  if (!sep) return std::unexpected(sep.error());
  r.separator = std::move(*sep);
  auto cap = f.boolean("capitalize", false);
  if (!cap) return std::unexpected(cap.error());
  r.capitalize = *cap;
  auto number = f.boolean("includeNumber", false);
  if (!number) return std::unexpected(number.error());
  r.include_number = *number;
  return r;
}

Outcome to_outcome(std::expected<crypto::GeneratedSecret, crypto::Unsatisfiable> generated) {
  if (!generated) return std::unexpected(CommandError::record("unsatisfiable", kUnsatisfiable));
  return json::Value::object({{"value", generated->value.str()},
                              {"entropyBits", generated->entropy_bits}});
}

}  // namespace

Outcome generate_password(Context&, const Args& args) {
  auto raw = args.required("request");
  if (!raw) return std::unexpected(raw.error());
  auto request = decode_password_request(**raw);
  if (!request) return std::unexpected(args.invalid("request", request.error()));
  return to_outcome(crypto::generate_password(*request));
}

Outcome generate_passphrase(Context&, const Args& args) {
  auto raw = args.required("request");
  if (!raw) return std::unexpected(raw.error());
  auto request = decode_passphrase_request(**raw);
  if (!request) return std::unexpected(args.invalid("request", request.error()));
  return to_outcome(crypto::generate_passphrase(*request));
}

}  // namespace wf::app::commands
