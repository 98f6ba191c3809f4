// Which programs may use the vault through the control socket, and what they
// took. Held in memory only: nothing here is ever written to disk.
//
// A program is named by its executable and, when it runs in a terminal, by that
// terminal's session, so an allowance given to one shell does not carry over to
// another. A program without a terminal is named by its process (pid and start
// time): another process of the same executable, a relay such as the browser
// host included, is asked again. An allowance ends when the vault locks or after
// ten minutes unused, whichever comes first.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wf/app/clock.hpp"
#include "wf/app/dialogs.hpp"
#include "wf/app/listener.hpp"
#include "wf/json.hpp"

namespace wf::app {

inline constexpr std::uint64_t kAllowanceIdleMs = 10 * 60 * 1000;
inline constexpr std::size_t kAccessLogLength = 200;

// When something happens, on both clocks: the wall clock may be shifted by
// tests, the monotonic one stands still during sleep; either one passing the
// idle limit ends an allowance.
struct AccessTime {
  std::int64_t wall_ms = 0;
  std::uint64_t mono_ms = 0;
};

inline AccessTime access_time(const Clock& clock) {
  return AccessTime{clock.wall_ms(), clock.monotonic_ms().value_or(0)};
}

// "/dev/pts/3, session 4242"; for a program without a terminal the process an
// allowance would cover, "none (process 4242)".
std::string describe_terminal(const local::Peer& peer);

class ClientAccess {
 public:
  struct Allowance {
    std::uint64_t id = 0;
    std::string program;
    std::string terminal;
    std::optional<pid_t> session;  // for terminal clients only
    std::uint32_t tty_nr = 0;
    pid_t pid = 0;                 // for clients without a terminal only
    std::uint64_t start_time = 0;  // with pid
    std::uint64_t lock_count = 0;  // the vault's lock count when granted
    std::int64_t granted_ms = 0;
    AccessTime last_used;
  };
  struct Access {
    std::string program;
    std::string item;
    std::string field;
    std::string action;  // "shown", "copied", "code"
    std::int64_t at_ms = 0;
  };

  // Whether an allowance for the peer can name it: its executable is known,
  // and so is its start time when it has no terminal.
  static bool can_remember(const local::Peer& peer);
  // Whether the peer holds a live allowance; a live one counts as used now.
  bool allowed(const local::Peer& peer, std::uint64_t lock_count, AccessTime now);
  void grant(const local::Peer& peer, std::uint64_t lock_count, AccessTime now);
  bool revoke(std::uint64_t id);
  void record(Access access);
  // {"allowances": [...], "accessLog": [...]}: the live allowances and the log, newest first.
  json::Value report(std::uint64_t lock_count, AccessTime now);

  // The approval dialogs clients' requests raise, whichever socket they came by.
  DialogGate dialogs;

 private:
  void prune(std::uint64_t lock_count, AccessTime now);  // under mu_
  std::mutex mu_;
  std::vector<Allowance> allowances_;
  std::deque<Access> log_;
  std::uint64_t next_id_ = 1;
};

}  // namespace wf::app
