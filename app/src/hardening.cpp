#include "wf/app/hardening.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace wf::app {

std::expected<void, std::string> harden_process() noexcept {
#ifdef WF_DEBUGGABLE
  // Development builds configured with -DWF_DEBUGGABLE=ON: a debugger may attach
  // to the running program and a crash leaves a core file. Starting the program
  // under a debugger works without it (an existing tracer stays attached).
  return {};
#else
  try {
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_CORE, &none) != 0) {
      return std::unexpected(std::string("core file limit: ") + std::strerror(errno));
    }
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
      return std::unexpected(std::string("not dumpable: ") + std::strerror(errno));
    }
    return {};
  } catch (...) {
    return std::unexpected(std::string());
  }
#endif
}

}  // namespace wf::app
