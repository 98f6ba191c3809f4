// Keeps the process's secrets out of core files and away from other processes
// of the same user. Both programs call it first thing in main, before any
// thread starts and before any secret exists.
#pragma once

#include <expected>
#include <string>

namespace wf::app {

// Sets the core file limit (soft and hard) to 0 and marks the process not
// dumpable: no core file, no ptrace attach and no /proc/PID/mem for the user's
// other processes. Built with WF_DEBUGGABLE (development only) it does neither.
std::expected<void, std::string> harden_process() noexcept;

}  // namespace wf::app
