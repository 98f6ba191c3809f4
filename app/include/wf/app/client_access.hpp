// Which programs may use the vault through the control socket, and what they
// took. Held in memory only: nothing here is ever written to disk.
//
// A program is named by its executable and, when it runs in a terminal, by that
// terminal's session, so an allowance given to one shell does not carry over to
// another. An allowance ends when the vault locks or after ten minutes unused,
// whichever comes first.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wf/app/clock.hpp"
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

// "/dev/pts/3, session 4242", or empty for a program without a terminal.
std::string describe_terminal(const local::Peer& peer);

class ClientAccess {
 public:
  struct Allowance {
    std::uint64_t id = 0;
    std::string program;
    std::string terminal;
    std::optional<pid_t> session;  // for terminal clients only
    std::uint32_t tty_nr = 0;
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

  // Whether the peer holds a live allowance; a live one counts as used now.
  bool allowed(const local::Peer& peer, std::uint64_t lock_count, AccessTime now);
  void grant(const local::Peer& peer, std::uint64_t lock_count, AccessTime now);
  bool revoke(std::uint64_t id);
  void record(Access access);
  // {"allowances": [...], "accessLog": [...]}: the live allowances and the log, newest first.
  json::Value report(std::uint64_t lock_count, AccessTime now);

 private:
  void prune(std::uint64_t lock_count, AccessTime now);  // under mu_
  std::mutex mu_;
  std::vector<Allowance> allowances_;
  std::deque<Access> log_;
  std::uint64_t next_id_ = 1;
};

}  // namespace wf::app
