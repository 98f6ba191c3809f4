// The SSH agent the running app serves: ssh and ssh-add reach the vault's
// offered SSH keys through $XDG_RUNTIME_DIR/wrenfold/ssh-agent.sock. The socket
// stays while the app runs, so SSH_AUTH_SOCK stays valid; while the vault is
// locked it lists no keys and signs nothing.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "wf/app/runtime.hpp"
#include "wf/app/state.hpp"

namespace wf::app {

namespace agent {
class VaultKeys;
}
namespace local {
class Listener;
}

inline constexpr std::string_view kSshAgentSocketName = "ssh-agent.sock";

class SshAgentServer {
 public:
  // The state and runtime outlive the server. An empty path means the default
  // place in the runtime folder.
  static std::expected<std::unique_ptr<SshAgentServer>, std::string> start(
      AppState& state, TaskRuntime& runtime, std::filesystem::path socket = {});
  ~SshAgentServer();
  SshAgentServer(const SshAgentServer&) = delete;
  SshAgentServer& operator=(const SshAgentServer&) = delete;

  const std::filesystem::path& path() const noexcept;

 private:
  SshAgentServer() = default;
  std::shared_ptr<agent::VaultKeys> keys_;
  std::unique_ptr<local::Listener> listener_;
};

}  // namespace wf::app
