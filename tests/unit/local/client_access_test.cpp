/*
 * Checks which peers a granted allowance covers and what ends it. The tests build peers by hand,
 * grant one at a fixed moment, then ask again with a different peer, lock count or time. Both
 * clocks are passed in as plain numbers, so ten minutes pass without waiting. The number between
 * peer and time is the lock count: an allowance granted at 7 is gone once the caller passes 8.
 */
#include "wf/app/client_access.hpp"

#include <gtest/gtest.h>

namespace {

using wf::app::AccessTime;
using wf::app::ClientAccess;
using wf::app::kAllowanceIdleMs;
using wf::app::local::Peer;

Peer terminal_peer(pid_t session, std::uint32_t tty) {
  Peer p;
  p.exe = "/usr/bin/wrenfold-cli";
  p.session = session;
  p.tty_nr = tty;
  // The low byte of the number gives the path, so a tty ending in 1 becomes /dev/pts/1, the text
  // the report test expects.
  p.tty = "/dev/pts/" + std::to_string(tty & 0xff);
  return p;
}

constexpr AccessTime kStart{1'000'000, 5'000};

// The wall offset is signed because one case sets that clock back; the monotonic one only moves
// forward.
AccessTime after(std::int64_t wall, std::uint64_t mono) {
  return AccessTime{kStart.wall_ms + wall, kStart.mono_ms + mono};
}

TEST(ClientAccess, AnAllowanceCoversItsProgramInItsTerminalOnly) {
  ClientAccess access;
  const Peer mine = terminal_peer(100, (136u << 8) | 1);
  access.grant(mine, 7, kStart);
  struct Case {
    const char* name;
    Peer peer;
    bool allowed;
  };
  Peer other_exe = mine;
  other_exe.exe = "/usr/bin/python3";
  Peer unnamed = mine;
  unnamed.exe.clear();
  Peer no_terminal = mine;
  // Session and tty path stay as granted, so the zero number alone must cause the refusal.
  no_terminal.tty_nr = 0;
  const Case cases[] = {
      {"same program, same session", mine, true},
      {"another session", terminal_peer(101, (136u << 8) | 1), false},
      {"another terminal", terminal_peer(100, (136u << 8) | 2), false},
      {"another program", other_exe, false},
      {"a program that cannot be named", unnamed, false},
      {"the same program without a terminal", no_terminal, false},
  };
  for (const auto& c : cases) EXPECT_EQ(access.allowed(c.peer, 7, kStart), c.allowed) << c.name;
}

TEST(ClientAccess, WithoutATerminalAnAllowanceCoversThatProcessOnly) {
  Peer mine;
  mine.exe = "/usr/bin/wrenfold-cli";
  mine.pid = 4321;
  mine.start_time = 987654;
  ClientAccess access;
  access.grant(mine, 7, kStart);
  Peer another_process = mine;
  another_process.pid = 4322;
  another_process.start_time = 987700;
  Peer pid_reused = mine;
  pid_reused.start_time = 990000;
  // Session 4321 equals the granted pid on purpose: a session number must not match as if it were
  // a process id.
  Peer in_a_terminal = terminal_peer(4321, (136u << 8) | 1);
  struct Case {
    const char* name;
    Peer peer;
    bool allowed;
  };
  const Case cases[] = {
      {"the same process", mine, true},
      {"another process of the same program", another_process, false},
      {"a new process with the same pid", pid_reused, false},
      {"the same program in a terminal", in_a_terminal, false},
  };
  for (const auto& c : cases) EXPECT_EQ(access.allowed(c.peer, 7, kStart), c.allowed) << c.name;
  // A process whose start time could not be read cannot be named: never remembered.
  Peer unknown_start = mine;
  unknown_start.pid = 5000;
  unknown_start.start_time = 0;
  EXPECT_FALSE(ClientAccess::can_remember(unknown_start));
  access.grant(unknown_start, 7, kStart);
  EXPECT_FALSE(access.allowed(unknown_start, 7, kStart));
  // The list names the process the allowance covers.
  auto report = access.report(7, kStart);
  // This is a reference into report, which therefore has to stay a named local. A size of 1 also
  // shows that the grant for the unknown start time left no entry.
  const auto& allowances = report.find("allowances")->as_array();
  ASSERT_EQ(allowances.size(), 1u);
  EXPECT_EQ(allowances[0].find("terminal")->as_string(), "none (process 4321)");
}

TEST(ClientAccess, EndsOnLockOrTenIdleMinutesOnEitherClock) {
  const Peer p = terminal_peer(100, (136u << 8) | 1);
  struct Case {
    const char* name;
    std::uint64_t lock_count;
    AccessTime at;
    bool allowed;
  };
  const std::int64_t idle = kAllowanceIdleMs;
  // Each clock reaches the limit alone in its own row, so either one suffices, and the limit
  // itself already counts as expired.
  const Case cases[] = {
      {"just before ten minutes", 7, after(idle - 1, kAllowanceIdleMs - 1), true},
      {"ten minutes on the wall clock", 7, after(idle, 0), false},
      {"ten minutes on the monotonic clock", 7, after(0, kAllowanceIdleMs), false},
      {"the wall clock set back", 7, after(-1, 0), false},
      {"a lock since", 8, kStart, false},
  };
  for (const auto& c : cases) {
    // A fresh object per case, since a successful check restarts the idle time and would shift the
    // next case.
    ClientAccess access;
    access.grant(p, 7, kStart);
    EXPECT_EQ(access.allowed(p, c.lock_count, c.at), c.allowed) << c.name;
  }
  // Use moves the ten minutes on.
  ClientAccess access;
  access.grant(p, 7, kStart);
  ASSERT_TRUE(access.allowed(p, 7, after(idle - 1, kAllowanceIdleMs - 1)));
  // This lies idle - 1 after the previous check but well past idle since the grant, so it passes
  // only if that check renewed both clocks.
  EXPECT_TRUE(access.allowed(p, 7, after(2 * idle - 2, 2 * kAllowanceIdleMs - 2)));
}

TEST(ClientAccess, ReportRevokeAndABoundedLog) {
  ClientAccess access;
  access.grant(terminal_peer(100, (136u << 8) | 1), 1, kStart);
  const auto report = access.report(1, kStart);
  const auto& allowances = report.find("allowances")->as_array();
  ASSERT_EQ(allowances.size(), 1u);
  EXPECT_EQ(allowances[0].find("terminal")->as_string(), "/dev/pts/1, session 100");
  EXPECT_TRUE(access.revoke(allowances[0].find("id")->as_uint()));
  // Same lock count and time as the grant, so only the revoke can explain the refusal.
  EXPECT_FALSE(access.allowed(terminal_peer(100, (136u << 8) | 1), 1, kStart));
  for (int i = 0; i < 250; ++i) {
    access.record(ClientAccess::Access{"cli", "item " + std::to_string(i), "password", "shown", i});
  }
  // Copied by value, because the report is a temporary that is gone after this statement.
  const auto log = access.report(1, kStart).find("accessLog")->as_array();
  ASSERT_EQ(log.size(), wf::app::kAccessLogLength);
  EXPECT_EQ(log.front().find("item")->as_string(), "item 249");  // newest first
}

}  // namespace
