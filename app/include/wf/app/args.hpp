// Command arguments. Each command declares its argument record once: a struct
// and its member table (wf/json/members.hpp). One decoder reads the request's
// args into it, with the bridge's exact texts:
// "command {name} missing required key {key}" and
// "invalid args `{key}` for command `{name}`: {reason}".
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "wf/app/errors.hpp"
#include "wf/json.hpp"
#include "wf/json/members.hpp"
#include "wf/vault/codecs.hpp"

namespace wf::app {

CommandError missing_arg(std::string_view command, std::string_view key);
CommandError invalid_arg(std::string_view command, std::string_view key, std::string_view reason);

// Reads the arguments of `command`; anything but an object reads as no arguments.
template <json::Described A>
std::expected<A, CommandError> decode_args(std::string_view command, json::Value& args) {
  A out{};
  auto r = json::decode_members(args, out);
  if (!r) {
    const json::MemberError& e = r.error();
    return std::unexpected(e.missing ? missing_arg(command, e.member)
                                     : invalid_arg(command, e.member, e.reason));
  }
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
