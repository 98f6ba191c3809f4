// The ssh-agent protocol's messages, without their length prefix (the listener
// frames them), and the handler that answers them. Nothing here touches the
// vault: the keys and the user's approval come through KeySource.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace wf::app::agent {

inline constexpr std::uint8_t kFailure = 5;
inline constexpr std::uint8_t kSuccess = 6;
inline constexpr std::uint8_t kRequestIdentities = 11;
inline constexpr std::uint8_t kIdentitiesAnswer = 12;
inline constexpr std::uint8_t kSignRequest = 13;
inline constexpr std::uint8_t kSignResponse = 14;
inline constexpr std::uint8_t kExtension = 27;

// The largest message a client may send; OpenSSH's agent has the same bound.
inline constexpr std::size_t kMaxMessage = 256 * 1024;

struct RequestIdentities {};
struct SignRequest {
  std::vector<std::uint8_t> key_blob;
  std::vector<std::uint8_t> data;
  std::uint32_t flags = 0;
};
struct Extension {
  std::string name;
  bool well_formed = false;  // the contents parse as the named extension defines
};
// Anything else: adding, removing, locking, smartcards, unknown numbers, and
// known numbers whose contents do not parse.
struct Unsupported {
  std::uint8_t type = 0;
};
using Request = std::variant<RequestIdentities, SignRequest, Extension, Unsupported>;

Request decode_request(std::span<const std::uint8_t> message);

struct Identity {
  std::vector<std::uint8_t> blob;
  std::string comment;
};

std::vector<std::uint8_t> encode_identities(const std::vector<Identity>& ids);
std::vector<std::uint8_t> encode_sign_response(std::span<const std::uint8_t> signature);
std::vector<std::uint8_t> encode_status(std::uint8_t type);  // kSuccess or kFailure

// Who sent a request, as the approval shows it.
struct Requester {
  std::string program;
  std::string terminal;
  // The process and the connection, for the dialog gate.
  pid_t pid = 0;
  std::uint64_t start_time = 0;
  std::uint64_t connection = 0;
};

// The keys the user offered to the agent and the signing behind the approval.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // The offered keys; none while the vault is locked.
  virtual std::vector<Identity> identities() = 0;
  // Asks the user, then signs. `done` is called exactly once, from any thread,
  // possibly before this returns: the signature blob, or nothing when the key
  // is not offered, the user refused, or the vault locked meanwhile.
  virtual void sign(SignRequest request, const Requester& who,
                    std::function<void(std::optional<std::vector<std::uint8_t>>)> done) = 0;
};

// Answers one message through `reply` (called exactly once, maybe later).
void handle(std::span<const std::uint8_t> message, const Requester& who, KeySource& keys,
            std::function<void(std::vector<std::uint8_t>)> reply);

}  // namespace wf::app::agent
