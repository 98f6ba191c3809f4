// How the member tables read and write identifiers.
#pragma once

#include "wf/json/members.hpp"
#include "wf/vault/id.hpp"

namespace wf::json {

// 32 hex digits; the reason of a malformed one is the identifier error's text.
template <>
struct Codec<vault::Id> {
  static bool encode(Out& o, const vault::Id& in) {
    char buf[32];
    crypto::hex_into(buf, in.bytes);
    return o.string(std::string_view(buf, sizeof buf));
  }
  static Decoded decode(Value& v, vault::Id& out) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    auto id = vault::parse_id(v.as_string());
    if (!id) return std::unexpected(id.error().text());
    out = *id;
    return {};
  }
};

}  // namespace wf::json
