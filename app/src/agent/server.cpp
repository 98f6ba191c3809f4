#include <utility>

#include "agent/protocol.hpp"
#include "agent/vault_keys.hpp"
#include "wf/app/client_access.hpp"
#include "wf/app/listener.hpp"
#include "wf/app/ssh_agent.hpp"

namespace wf::app {

namespace {

// The question the window asks before a key signs, through the dialog gate:
// a process with a question open already is refused, and a question whose
// connection closed is withdrawn.
void ask_user(AppState& state, const agent::ApprovalAsk& ask,
              std::function<void(agent::Approval)> done) {
  ApprovalRequest req;
  req.title = "Use SSH key?";
  req.program = ask.who.program.empty() ? "an unknown program" : dialog_path(ask.who.program);
  req.terminal = ask.who.terminal;
  req.action =
      "sign in with the SSH key \xe2\x80\x9c" + dialog_text(ask.key_name, 80) + "\xe2\x80\x9d";
  req.offer_both = true;
  auto answer = std::make_shared<std::function<void(agent::Approval)>>(std::move(done));
  const bool asked = state.clients.dialogs.ask(
      state.platform(), std::move(req),
      DialogAsker{ask.who.pid, ask.who.start_time, ask.who.connection, ask.who.open},
      DialogKind::approval, [answer](ApprovalAnswer a) {
        switch (a) {
          case ApprovalAnswer::allow:
            return (*answer)(agent::Approval::once);
          case ApprovalAnswer::allow_until_lock:
            return (*answer)(agent::Approval::until_lock);
          case ApprovalAnswer::deny:
            break;
        }
        (*answer)(agent::Approval::deny);
      });
  if (!asked) (*answer)(agent::Approval::deny);
}

}  // namespace

std::expected<std::unique_ptr<SshAgentServer>, std::string> SshAgentServer::start(
    AppState& state, TaskRuntime& runtime, std::filesystem::path socket) {
  if (socket.empty()) {
    auto folder = local::runtime_folder();
    if (!folder) return std::unexpected(folder.error());
    socket = *folder / kSshAgentSocketName;
  }
  std::unique_ptr<SshAgentServer> server(new SshAgentServer());
  server->keys_ = agent::VaultKeys::make(
      state, [&state](const agent::ApprovalAsk& ask, std::function<void(agent::Approval)> done) {
        ask_user(state, ask, std::move(done));
      });

  local::ListenerOptions options;
  options.socket_path = std::move(socket);
  options.max_frame = agent::kMaxMessage;
  options.oversize_reply = agent::encode_status(agent::kFailure);
  local::ListenerHandlers handlers;
  // The listener's thread must not wait: reading keys may wait for the session
  // lock and for a passphrase's key derivation, so each request runs as a task.
  handlers.on_frame = [keys = server->keys_, &runtime](local::Responder r,
                                                       crypto::SecretBytes payload) {
    const local::Peer& peer = r.peer();
    agent::Requester who{peer.exe,       describe_terminal(peer),
                         peer.pid,       peer.start_time,
                         peer.session,   peer.tty_nr,
                         r.connection(), [r] { return r.open(); }};
    auto job = [keys, r, who = std::move(who), payload = std::move(payload)]() mutable {
      agent::handle(payload, who, *keys,
                    [r](std::vector<std::uint8_t> answer) { r.reply(answer); });
    };
    if (!runtime.spawn(std::move(job))) r.reply(agent::encode_status(agent::kFailure));
  };
  // A question whose connection has gone is withdrawn.
  handlers.on_close = [&state](std::uint64_t connection) {
    state.clients.dialogs.connection_closed(connection);
  };
  auto listener = local::Listener::start(std::move(options), std::move(handlers));
  if (!listener) return std::unexpected(listener.error());
  server->listener_ = std::move(*listener);
  return server;
}

SshAgentServer::~SshAgentServer() = default;

const std::filesystem::path& SshAgentServer::path() const noexcept {
  return listener_->path();
}

}  // namespace wf::app
