// A local socket for programs of the same user: the control socket and the
// SSH agent both sit on it. It owns the private runtime folder, the socket
// file, the peer check (same uid only, everything else closed unanswered),
// the peer's description, connection limits and the framing: a 4-byte
// big-endian length, then the payload (the ssh-agent's framing).
//
// One thread polls every connection; nothing a client does (sending slowly,
// never reading, holding a connection open) blocks that thread or the caller's.
// A connection has at most one request in flight: its next frame is read only
// after the handler's answer, so answers keep the order of the requests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wf/crypto/secret.hpp"

namespace wf::app::local {

// The program at the other end, as the kernel and /proc describe it when it connected.
struct Peer {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string exe;               // /proc/PID/exe; empty when it could not be read
  std::optional<pid_t> session;  // the session id, from /proc/PID/stat
  // The controlling terminal's device number (0: none) and its name ("/dev/pts/3").
  std::uint32_t tty_nr = 0;
  std::string tty;
  // When the process started, in clock ticks after boot (/proc/PID/stat field
  // 22; 0: unknown). With the pid it names this process and no later one
  // that reuses its pid.
  std::uint64_t start_time = 0;
};

// Reads what /proc says about a process; uid and gid are left for the caller.
Peer describe_process(pid_t pid);

// The terminal's path for a device number from /proc/PID/stat; empty for none.
std::string terminal_name(std::uint32_t tty_nr);

// $XDG_RUNTIME_DIR/wrenfold, created 0700 when missing. Refused when it (or the
// runtime folder) is unset, a symlink, not a folder, or owned by another user;
// a folder of ours that others may enter is closed to them.
std::expected<std::filesystem::path, std::string> runtime_folder();
// The same checks for a given folder (its parent must exist).
std::expected<std::filesystem::path, std::string> private_folder(const std::filesystem::path& dir);

class ListenerState;

// Where a handler answers one frame, from any thread, now or later. Copies
// refer to the same request. Calls after the connection or the listener has
// gone do nothing.
class Responder {
 public:
  // Sends one frame and lets the connection's next request in. Only the first
  // answer counts; false when the connection has gone.
  bool reply(std::span<const std::uint8_t> payload) const;
  // Sends one frame (when given) and closes the connection once it is written.
  void close(std::span<const std::uint8_t> last = {}) const;
  // Whether the connection is still in the listener's table: once false, on_close
  // has named it or is about to.
  bool open() const;
  const Peer& peer() const noexcept { return *peer_; }
  // Unique in this process, across listeners; on_close names it when it goes.
  std::uint64_t connection() const noexcept { return id_; }

 private:
  friend class ListenerState;
  Responder(std::weak_ptr<ListenerState> state, std::uint64_t id, std::shared_ptr<const Peer> peer,
            std::uint64_t request)
      : state_(std::move(state)), id_(id), request_(request), peer_(std::move(peer)) {}
  std::weak_ptr<ListenerState> state_;
  std::uint64_t id_;
  std::uint64_t request_;
  std::shared_ptr<const Peer> peer_;
};

struct ListenerOptions {
  std::filesystem::path socket_path;  // its folder must pass private_folder()
  std::size_t max_frame = 256 * 1024;
  std::size_t max_connections = 64;
  // A connection that neither sends a whole frame nor reads its answer for this
  // long is closed; one waiting for its handler's answer is not. Bytes of a
  // frame not yet whole do not count: dripping bytes keeps nothing open, and
  // neither does reading an answer a little at a time.
  std::chrono::milliseconds idle_limit = std::chrono::seconds(30);
  // A frame once started must be whole within this long, or the connection is
  // closed; so must an answer the client has stopped reading.
  std::chrono::milliseconds frame_limit = std::chrono::seconds(5);
  // Connections one process (by SO_PEERCRED's pid) may hold at once; more are
  // closed unanswered.
  std::size_t max_per_process = 8;
  // With every slot taken, a newcomer takes the place of a connection that only
  // waits (nothing in flight, nothing to write, no whole frame for this long),
  // one of the process holding the most first, then the longest waiting; so
  // another program's idle or half-sent connections never lock a client out,
  // however fast it opens them. A client that connects alone and asks at once
  // is the last to be chosen.
  std::chrono::milliseconds reclaim_after{0};
  // Sent before closing a connection whose frame is longer than max_frame; empty: none.
  std::vector<std::uint8_t> oversize_reply;
};

struct ListenerHandlers {
  // Called on the listener's thread for each whole frame; must not block.
  // The payload is wiped when the handler lets it go.
  std::function<void(Responder, crypto::SecretBytes payload)> on_frame;
  // Called on the listener's thread when a connection has gone (optional).
  std::function<void(std::uint64_t connection)> on_close;
  // A same-user peer may still be refused (optional): false closes it unanswered.
  std::function<bool(const Peer&)> admit;
};

class Listener {
 public:
  // Binds the socket (0600; a stale socket file is replaced) and starts the thread.
  static std::expected<std::unique_ptr<Listener>, std::string> start(ListenerOptions options,
                                                                     ListenerHandlers handlers);
  // Closes every connection, stops the thread and removes the socket file.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  const std::filesystem::path& path() const noexcept;
  std::size_t connections() const;

 private:
  explicit Listener(std::shared_ptr<ListenerState> state) : state_(std::move(state)) {}
  std::shared_ptr<ListenerState> state_;
};

// Frames for a client: the 4-byte big-endian length, then the payload.
void append_frame(crypto::SecretBytes& out, std::span<const std::uint8_t> payload);
// A blocking client connection; the CLI and tests use it.
class FrameClient {
 public:
  static std::expected<FrameClient, std::string> connect(const std::filesystem::path& socket);
  FrameClient(FrameClient&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FrameClient& operator=(FrameClient&&) = delete;
  ~FrameClient();
  bool send(std::span<const std::uint8_t> payload);
  // One whole frame, or nothing when the connection ended or the frame is over max.
  std::optional<crypto::SecretBytes> receive(std::size_t max_frame);
  int fd() const noexcept { return fd_; }

 private:
  explicit FrameClient(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace wf::app::local
