/*
 * Turns one unframed agent message into a typed request and answers it through the reply callback.
 * handle decodes first, then settles key lists and extensions itself, while a signature request
 * goes on to the KeySource, whose callback may answer later. Input that does not parse becomes
 * Unsupported and ends as a failure status, so the client still gets an answer. No state is kept
 * here between messages.
 */
#include "agent/protocol.hpp"

#include <algorithm>
#include <memory>

#include "wf/crypto/ssh_wire.hpp"

namespace wf::app::agent {

namespace {

using crypto::ssh::as_text;
using crypto::ssh::put_string;
using crypto::ssh::put_u32;
using crypto::ssh::WireReader;

constexpr std::string_view kSessionBind = "session-bind@openssh.com";

// session-bind: the host key, the session identifier, the host's signature
// over it, and whether the connection is forwarded.
bool session_bind_parses(WireReader& r) {
  // Evaluation runs left to right and stops at the first field that is missing; done() then
  // refuses trailing bytes.
  return r.string() && r.string() && r.string() && r.u8() && r.done();
}

}  // namespace

Request decode_request(std::span<const std::uint8_t> message) {
  WireReader r(message);
  auto type = r.u8();
  // An empty message has no type byte, so it is reported as type 0.
  if (!type) return Unsupported{0};
  switch (*type) {
    case kRequestIdentities:
      if (!r.done()) break;
      return RequestIdentities{};
    case kSignRequest: {
      auto blob = r.string();
      auto data = r.string();
      auto flags = r.u32();
      if (!blob || !data || !flags || !r.done()) break;
      return SignRequest{{blob->begin(), blob->end()}, {data->begin(), data->end()}, *flags};
    }
    case kExtension: {
      auto name = r.string();
      if (!name) break;
      Extension ext{std::string(as_text(*name)), false};
      // Contents of other extensions stay unread and well_formed stays false, which handle answers
      // with a failure.
      if (ext.name == kSessionBind) ext.well_formed = session_bind_parses(r);
      return ext;
    }
    default:
      break;
  }
  // A known type with bad contents also lands here: type 11 followed by one extra byte gives
  // Unsupported{11}.
  return Unsupported{*type};
}

std::vector<std::uint8_t> encode_identities(const std::vector<Identity>& ids) {
  std::vector<std::uint8_t> out{kIdentitiesAnswer};
  // The count must match the pairs that follow; with no keys the answer is five bytes, the type
  // and a zero count.
  put_u32(out, static_cast<std::uint32_t>(ids.size()));
  for (const auto& id : ids) {
    put_string(out, id.blob);
    put_string(out, id.comment);
  }
  return out;
}

std::vector<std::uint8_t> encode_sign_response(std::span<const std::uint8_t> signature) {
  std::vector<std::uint8_t> out{kSignResponse};
  put_string(out, signature);
  return out;
}

std::vector<std::uint8_t> encode_status(std::uint8_t type) {
  return {type};
}

bool same_requester(const Requester& allowed, const Requester& who) noexcept {
  if (allowed.program.empty() || allowed.program != who.program) return false;
  if (allowed.tty_nr != who.tty_nr) return false;
  // With a terminal the pid is ignored, so a second run of the program in that session is covered.
  // Two absent sessions do not match.
  if (allowed.tty_nr != 0) return allowed.session.has_value() && allowed.session == who.session;
  // The start time tells a process from a later one that was given the same pid.
  return allowed.pid > 0 && allowed.start_time != 0 && allowed.pid == who.pid &&
         allowed.start_time == who.start_time;
}

void handle(std::span<const std::uint8_t> message, const Requester& who, KeySource& keys,
            std::function<void(std::vector<std::uint8_t>)> reply) {
  if (message.size() > kMaxMessage) return reply(encode_status(kFailure));
  Request req = decode_request(message);
  if (std::holds_alternative<RequestIdentities>(req)) {
    return reply(encode_identities(keys.identities()));
  }
  if (auto* ext = std::get_if<Extension>(&req)) {
    // Binding to a session is accepted: this agent forwards nowhere and signs
    // only after the user has seen the request.
    const bool ok = ext->name == kSessionBind && ext->well_formed;
    return reply(encode_status(ok ? kSuccess : kFailure));
  }
  auto* sign = std::get_if<SignRequest>(&req);
  if (sign == nullptr) return reply(encode_status(kFailure));
  // A key that is not offered is refused before anyone is asked.
  const auto ids = keys.identities();
  const bool offered = std::any_of(ids.begin(), ids.end(),
                                   [&](const Identity& id) { return id.blob == sign->key_blob; });
  if (!offered) return reply(encode_status(kFailure));
  // The request and reply are moved away here, so neither may be used afterwards; the callback
  // owns reply because it can outlive this call.
  keys.sign(std::move(*sign), who,
            [reply = std::move(reply)](std::optional<std::vector<std::uint8_t>> sig) {
              reply(sig ? encode_sign_response(*sig) : encode_status(kFailure));
            });
}

}  // namespace wf::app::agent
