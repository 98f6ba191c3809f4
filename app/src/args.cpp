#include "wf/app/args.hpp"

#include <limits>

namespace wf::app {

std::string invalid_type(const json::Value& got, std::string_view expected) {
  return "invalid type: " + got.describe() + ", expected " + std::string(expected);
}

std::expected<std::uint64_t, std::string> decode_unsigned(const json::Value& v, std::uint64_t max,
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

CommandError Args::missing(std::string_view key) const {
  return CommandError::plain("command " + std::string(command_) + " missing required key " +
                             std::string(key));
}

CommandError Args::invalid(std::string_view key, std::string_view reason) const {
  return CommandError::plain("invalid args `" + std::string(key) + "` for command `" +
                             std::string(command_) + "`: " + std::string(reason));
}

std::expected<const json::Value*, CommandError> Args::required(std::string_view key) const {
  const json::Value* v = object_.find(key);
  if (v == nullptr) return std::unexpected(missing(key));
  return v;
}

std::expected<std::string, CommandError> Args::string(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) return std::unexpected(invalid(key, invalid_type(**v, "a string")));
  return (*v)->as_string();
}

std::expected<crypto::SecretString, CommandError> Args::secret(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) return std::unexpected(invalid(key, invalid_type(**v, "a string")));
  return crypto::SecretString((*v)->as_string());
}

std::expected<std::optional<std::string>, CommandError> Args::optional_string(
    std::string_view key) const {
  const json::Value* v = object_.find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(invalid(key, invalid_type(*v, "a string")));
  return std::optional<std::string>(v->as_string());
}

std::expected<std::optional<crypto::SecretString>, CommandError> Args::optional_secret(
    std::string_view key) const {
  const json::Value* v = object_.find(key);
  if (v == nullptr || v->is_null()) return std::optional<crypto::SecretString>();
  if (!v->is_string()) return std::unexpected(invalid(key, invalid_type(*v, "a string")));
  return std::optional<crypto::SecretString>(crypto::SecretString(v->as_string()));
}

std::expected<bool, CommandError> Args::boolean(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_bool()) return std::unexpected(invalid(key, invalid_type(**v, "a boolean")));
  return (*v)->as_bool();
}

std::expected<std::uint32_t, CommandError> Args::u32(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  auto n = decode_unsigned(**v, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return std::unexpected(invalid(key, n.error()));
  return static_cast<std::uint32_t>(*n);
}

std::expected<std::uint64_t, CommandError> Args::u64(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  auto n = decode_unsigned(**v, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!n) return std::unexpected(invalid(key, n.error()));
  return *n;
}

std::expected<const json::Value*, CommandError> Args::object(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_object()) {
    return std::unexpected(invalid(key, invalid_type(**v, "a map")));
  }
  return *v;
}

}  // namespace wf::app
