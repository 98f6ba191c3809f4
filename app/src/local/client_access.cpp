/*
 * Remembers which local programs the user has let use the vault and logs what they took. A caller
 * asks allowed first and calls grant after the user agrees, passing the same peer and lock count.
 * Allowances end with a change of that count or with idleness, and are pruned whenever the list is
 * consulted. One mutex guards allowances and log.
 */
#include "wf/app/client_access.hpp"

#include <algorithm>

namespace wf::app {

namespace {

// On a terminal, every process of the program in that session shares the allowance. Without one it
// belongs to a single process; the start time is compared because process ids are reused.
bool same_client(const ClientAccess::Allowance& a, const local::Peer& p) {
  if (a.program != p.exe || a.tty_nr != p.tty_nr) return false;
  if (p.tty_nr != 0) return a.session == p.session;
  return a.pid == p.pid && a.start_time == p.start_time;
}

bool expired(const ClientAccess::Allowance& a, std::uint64_t lock_count, AccessTime now) {
  if (a.lock_count != lock_count) return true;
  // A wall clock set back counts as idle, which also keeps the subtraction from going negative
  // before the cast.
  const bool wall_idle =
      now.wall_ms < a.last_used.wall_ms ||
      static_cast<std::uint64_t>(now.wall_ms - a.last_used.wall_ms) >= kAllowanceIdleMs;
  // The second clock is checked separately, so that changing the wall clock cannot stretch an
  // allowance.
  const bool mono_idle = now.mono_ms - a.last_used.mono_ms >= kAllowanceIdleMs;
  return wall_idle || mono_idle;
}

}  // namespace

std::string describe_terminal(const local::Peer& peer) {
  if (peer.tty_nr == 0) return "none (process " + std::to_string(peer.pid) + ")";
  std::string out = peer.tty;
  if (peer.session) out += ", session " + std::to_string(*peer.session);
  return out;
}

void ClientAccess::prune(std::uint64_t lock_count, AccessTime now) {
  std::erase_if(allowances_, [&](const Allowance& a) { return expired(a, lock_count, now); });
}

bool ClientAccess::can_remember(const local::Peer& peer) {
  return !peer.exe.empty() && (peer.tty_nr != 0 || peer.start_time != 0);
}

bool ClientAccess::allowed(const local::Peer& peer, std::uint64_t lock_count, AccessTime now) {
  if (!can_remember(peer)) return false;  // a client we cannot name is asked each time
  std::lock_guard lk(mu_);
  prune(lock_count, now);
  for (Allowance& a : allowances_) {
    if (same_client(a, peer)) {
      // Each use restarts the idle time.
      a.last_used = now;
      return true;
    }
  }
  return false;
}

void ClientAccess::grant(const local::Peer& peer, std::uint64_t lock_count, AccessTime now) {
  if (!can_remember(peer)) return;
  std::lock_guard lk(mu_);
  prune(lock_count, now);
  // A new grant replaces the client's old one and gets a fresh id, so revoking an id ends one
  // grant.
  std::erase_if(allowances_, [&](const Allowance& a) { return same_client(a, peer); });
  Allowance a;
  a.id = next_id_++;
  a.program = peer.exe;
  a.terminal = describe_terminal(peer);
  if (peer.tty_nr != 0) {
    a.session = peer.session;
  } else {
    a.pid = peer.pid;
    a.start_time = peer.start_time;
  }
  a.tty_nr = peer.tty_nr;
  a.lock_count = lock_count;
  a.granted_ms = now.wall_ms;
  a.last_used = now;
  allowances_.push_back(std::move(a));
}

bool ClientAccess::revoke(std::uint64_t id) {
  std::lock_guard lk(mu_);
  return std::erase_if(allowances_, [&](const Allowance& a) { return a.id == id; }) > 0;
}

void ClientAccess::record(Access access) {
  std::lock_guard lk(mu_);
  // Newest first, so the entry dropped at the limit is the oldest.
  log_.push_front(std::move(access));
  if (log_.size() > kAccessLogLength) log_.pop_back();
}

json::Value ClientAccess::report(std::uint64_t lock_count, AccessTime now) {
  std::lock_guard lk(mu_);
  prune(lock_count, now);
  json::Array allowances;
  for (const Allowance& a : allowances_) {
    allowances.push_back(json::Value::object({
        {"id", a.id},
        {"program", a.program},
        {"terminal", a.terminal.empty() ? json::Value() : json::Value(a.terminal)},
        {"grantedAt", a.granted_ms},
        {"lastUsedAt", a.last_used.wall_ms},
    }));
  }
  json::Array log;
  for (const Access& e : log_) {
    log.push_back(json::Value::object({{"program", e.program},
                                       {"item", e.item},
                                       {"field", e.field},
                                       {"action", e.action},
                                       {"at", e.at_ms}}));
  }
  return json::Value::object({{"allowances", json::Value(std::move(allowances))},
                              {"accessLog", json::Value(std::move(log))}});
}

}  // namespace wf::app
