// Command arguments. Each command declares its argument record once: a struct
// and its member table (wf/json/members.hpp). One decoder reads the request's
// args into it, with the bridge's exact texts:
// "command {name} missing required key {key}" and
// "invalid args `{key}` for command `{name}`: {reason}".
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "wf/app/errors.hpp"
#include "wf/json.hpp"
#include "wf/json/members.hpp"
#include "wf/vault/codecs.hpp"
#include "wf/vault/id.hpp"

namespace wf::app {

CommandError missing_arg(std::string_view command, std::string_view key);
CommandError invalid_arg(std::string_view command, std::string_view key, std::string_view reason);

namespace detail {
// Set while decode_args reads a record: where read_id notes a malformed id.
inline thread_local bool* malformed_id = nullptr;
}  // namespace detail

// An id argument (json::field<&A::id, read_id>): a string, refused like any
// other argument when it is not one. Its form is judged only once every
// argument has decoded, and then as the vault judges it (bad_identifier), so a
// body receives a parsed id and no command touches the vault with a bad one.
inline json::Decoded read_id(json::Value& v, vault::Id& out) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string"));
  auto id = vault::parse_id(v.as_string());
  if (id) {
    out = *id;
  } else if (detail::malformed_id != nullptr) {
    *detail::malformed_id = true;
  }
  return {};
}

// Null or an id.
inline json::Decoded read_optional_id(json::Value& v, std::optional<vault::Id>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  vault::Id id;
  if (auto r = read_id(v, id); !r) return r;
  out = id;
  return {};
}

// Reads the arguments of `command`; anything but an object reads as no arguments.
template <json::Described A>
std::expected<A, CommandError> decode_args(std::string_view command, json::Value& args) {
  A out{};
  bool malformed = false;
  bool* const outer = std::exchange(detail::malformed_id, &malformed);
  auto r = json::decode_members(args, out);
  detail::malformed_id = outer;
  if (!r) {
    const json::MemberError& e = r.error();
    return std::unexpected(e.missing ? missing_arg(command, e.member)
                                     : invalid_arg(command, e.member, e.reason));
  }
  if (malformed)
    return std::unexpected(CommandError::from(vault::VaultError::Kind::bad_identifier));
  return out;
}

struct NoArgs {};
constexpr auto fields_of(json::Tag<NoArgs>) {
  return json::record<NoArgs>("NoArgs", json::Order::declared);
}

// A position in a list: any non-negative integer, named usize in reasons.
inline json::Decoded read_usize(json::Value& v, std::size_t& out) {
  auto n = json::decode_unsigned(v, std::numeric_limits<std::size_t>::max(), "usize");
  if (!n) return std::unexpected(std::move(n.error()));
  out = static_cast<std::size_t>(*n);
  return {};
}

}  // namespace wf::app
