// Runs a program directly (no shell), its arguments passed as given.
#pragma once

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
  bool success() const noexcept { return exit_status == 0; }
};

// Nothing when the program could not be started at all. At most max_out bytes
// of standard output and of standard error are kept: a peer cannot make the
// caller hold more than it is going to accept.
std::optional<ProcessResult> run_process(const std::vector<std::string>& argv,
                                         bool search_path = false, std::size_t max_out = 1 << 20);

}  // namespace wf::app
