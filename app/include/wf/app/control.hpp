// The control socket: programs of the same user (wrenfold-cli) use the
// unlocked vault through the running app. Requests are frames holding
// {"v": 1, "cmd": name, "args": {...}}; answers {"v": 1, "ok": value} or
// {"v": 1, "error": {"code", "message"[, "matches"]}}. The socket has its own
// small table of commands: nothing of the page's table is reachable from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "wf/app/errors.hpp"
#include "wf/app/listener.hpp"
#include "wf/app/runtime.hpp"
#include "wf/app/state.hpp"
#include "wf/crypto/secret.hpp"
#include "wf/json.hpp"

namespace wf::app {

inline constexpr std::uint64_t kControlVersion = 1;
// Far above any request (an item's name and a few switches), far below harm.
inline constexpr std::size_t kMaxControlFrame = 64 * 1024;

struct ControlRequest {
  std::string cmd;
  json::Value args;  // an object
};

// One request frame. The error is the answer to send; it never quotes the frame.
std::expected<ControlRequest, CommandError> parse_control_request(
    std::span<const std::uint8_t> frame);
// An ambiguous name's answer lists the candidates (`matches`).
crypto::SecretBytes encode_control_reply(const Outcome& outcome,
                                         const json::Value& matches = json::Value());

// The control socket's commands by name, for tests: whether the name is served.
bool is_control_command(std::string_view name);

class ControlState;

class ControlServer {
 public:
  // Listens on `socket`, by default $XDG_RUNTIME_DIR/wrenfold/control.sock.
  // The state and runtime outlive the server.
  static std::expected<std::unique_ptr<ControlServer>, std::string> start(
      AppState& state, TaskRuntime& runtime, std::filesystem::path socket = {});
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  ControlServer() = default;
  std::shared_ptr<ControlState> state_;
  std::unique_ptr<local::Listener> listener_;  // goes first: no frame arrives after
  std::filesystem::path path_;
};

}  // namespace wf::app
