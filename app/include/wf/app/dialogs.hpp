// The approval dialogs that requests through a local socket raise: the control
// socket's approvals, browser pairings and the SSH agent's signatures all pass
// one gate, and every text they show from a request passes one helper.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "wf/app/platform.hpp"

namespace wf::app {

// Text from a request as a dialog may show it: valid UTF-8 whatever the bytes
// (each ill-formed part one U+FFFD), control characters, bidirectional
// controls and line separators as visible escapes ("\n", "\x1b", "\u202e"; a
// backslash as "\\", so an escape cannot be faked), and cut after max_chars
// characters with an ellipsis. Nothing in it can start a line or reorder one.
std::string dialog_text(std::string_view text, std::size_t max_chars);

// A program's path in a dialog: the same, decoded lossily, never cut.
std::string dialog_path(std::string_view path);

// Who a dialog is for: the asking process, named as a listener's peer is, and
// the connection that carried the request.
struct DialogAsker {
  pid_t pid = 0;
  std::uint64_t start_time = 0;
  std::uint64_t connection = 0;  // 0: none that can close
  // Whether the connection is still there (none: assumed so). Asked once the
  // dialog is registered: a connection that closed before that is not
  // announced again, so its dialog would never be withdrawn.
  std::function<bool()> open = nullptr;
};

enum class DialogKind { approval, pairing };

// At most one open dialog per asking process, and one pairing at a time; a
// dialog whose connection has closed is withdrawn. A request that finds its
// process's dialog (or another pairing) open is refused at once: a flood
// raises one dialog and queues nothing.
class DialogGate {
 public:
  DialogGate();
  ~DialogGate();
  DialogGate(const DialogGate&) = delete;
  DialogGate& operator=(const DialogGate&) = delete;

  // Shows the dialog unless the gate refuses it (false; `done` is not called).
  // `done` is called exactly once otherwise: the user's answer, or deny when
  // the dialog is withdrawn.
  bool ask(Platform& platform, ApprovalRequest request, const DialogAsker& who, DialogKind kind,
           std::function<void(ApprovalAnswer)> done);
  // Whether ask would refuse now: for a request that must not start its work
  // (a pending pairing) before it may ask. ask still decides.
  bool busy(const DialogAsker& who, DialogKind kind) const;
  // The connection has closed: its open dialogs are withdrawn and answered deny.
  // Calling it again for the same connection does nothing more.
  void connection_closed(std::uint64_t connection);
  // Withdraws the open dialogs of this kind (the pairing whose time ran out).
  void withdraw(DialogKind kind);
  std::size_t open() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace wf::app
