// Decoding of a command's named arguments, with the bridge's exact texts:
// "command {name} missing required key {key}" and
// "invalid args `{key}` for command `{name}`: {reason}".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "wf/app/errors.hpp"
#include "wf/crypto/secret.hpp"
#include "wf/json.hpp"

namespace wf::app {

class Args {
 public:
  Args(std::string_view command, const json::Value& object) : command_(command), object_(object) {}

  // The raw value of a required key.
  std::expected<const json::Value*, CommandError> required(std::string_view key) const;
  std::expected<std::string, CommandError> string(std::string_view key) const;
  std::expected<crypto::SecretString, CommandError> secret(std::string_view key) const;
  // String or null: absent, null or a string.
  std::expected<std::optional<std::string>, CommandError> optional_string(std::string_view key) const;
  std::expected<std::optional<crypto::SecretString>, CommandError> optional_secret(
      std::string_view key) const;
  std::expected<bool, CommandError> boolean(std::string_view key) const;
  std::expected<std::uint32_t, CommandError> u32(std::string_view key) const;
  std::expected<std::uint64_t, CommandError> u64(std::string_view key) const;
  std::expected<const json::Value*, CommandError> object(std::string_view key) const;

  CommandError missing(std::string_view key) const;
  CommandError invalid(std::string_view key, std::string_view reason) const;

 private:
  std::string_view command_;
  const json::Value& object_;
};

// The serde-style reason for a value of the wrong type: "invalid type: integer `5`, expected a string".
std::string invalid_type(const json::Value& got, std::string_view expected);
// Unsigned integer of at most max; reason text when it is not one.
std::expected<std::uint64_t, std::string> decode_unsigned(const json::Value& v, std::uint64_t max,
                                                          std::string_view expected);

}  // namespace wf::app
