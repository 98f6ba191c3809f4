// Runs a program directly (no shell), its arguments passed as given.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace wf::app {

struct ProcessResult {
  int exit_status = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
  bool out_overflow = false;  // the program wrote more than max_out; the rest was dropped
  bool timed_out = false;     // killed at the time limit; out and err hold what came before
  bool success() const noexcept { return exit_status == 0 && !timed_out; }
};

// Nothing when the program could not be started at all. At most max_out bytes
// of standard output and of standard error are kept: a peer cannot make the
// caller hold more than it is going to accept. With a time limit, a program
// still running when it passes is killed with everything it started (it runs in
// a process group of its own) and reaped before the answer.
std::optional<ProcessResult> run_process(
    const std::vector<std::string>& argv, bool search_path = false, std::size_t max_out = 1 << 20,
    std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// The time limit of our own for a network request (curl's --max-time aside): a
// curl that never ends must not leave its command unanswered.
inline constexpr std::chrono::milliseconds kNetworkTimeLimit{15000};
// The limit in force: kNetworkTimeLimit, unless the test harness set a shorter one.
std::chrono::milliseconds network_time_limit() noexcept;
void set_network_time_limit_for_tests(std::chrono::milliseconds limit) noexcept;

}  // namespace wf::app
