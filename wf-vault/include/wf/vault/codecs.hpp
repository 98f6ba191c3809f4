// How the member tables read identifiers.
#pragma once

#include "wf/json/members.hpp"
#include "wf/vault/id.hpp"

namespace wf::json {

// 32 hex digits; the reason of a malformed one is the identifier error's text.
template <>
struct Codec<vault::Id> {
  static Decoded decode(Value& v, vault::Id& out) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    auto id = vault::parse_id(v.as_string());
    if (!id) return std::unexpected(id.error().text());
    out = *id;
    return {};
  }
};

}  // namespace wf::json
