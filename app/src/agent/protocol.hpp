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

// Who sent a request: the program and terminal the approval shows, and what an
// allowance until the lock is bound to, which is that program in that terminal
// session or, for a program without a terminal, that one process.
struct Requester {
  std::string program;
  std::string terminal;
  pid_t pid = 0;
  std::uint64_t start_time = 0;  // clock ticks after boot; 0 when it could not be read
  std::optional<pid_t> session = std::nullopt;
  std::uint32_t tty_nr = 0;              // the controlling terminal's device; 0 for none
  std::uint64_t connection = 0;          // for the dialog gate
  std::function<bool()> open = nullptr;  // whether that connection is still there
};

// Whether an allowance given to `allowed` covers a request from `who`. A program
// that could not be named, or a process whose start is unknown, is never covered.
bool same_requester(const Requester& allowed, const Requester& who) noexcept;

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
