// Runs a program directly (no shell), its arguments passed as given.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wf::app {

struct ProcessResult {
  int exit_status = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
  bool success() const noexcept { return exit_status == 0; }
};

// Nothing when the program could not be started at all.
std::optional<ProcessResult> run_process(const std::vector<std::string>& argv,
                                         bool search_path = false);

}  // namespace wf::app
