// The start-of-process hardening, in a child so the test runner stays debuggable.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "wf/app/hardening.hpp"

namespace wf::app {
namespace {

TEST(ProcessHardening, NoCoreFileAndNotDumpable) {
#ifdef WF_DEBUGGABLE
  GTEST_SKIP() << "built with WF_DEBUGGABLE: hardening is off on purpose";
#endif
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit status bits: 1 the call failed, 2 still dumpable, 4 a core limit left.
    int status = harden_process() ? 0 : 1;
    if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) status |= 2;
    rlimit core{};
    if (getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0) {
      status |= 4;
    }
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: failed, 2: dumpable, 4: core limit";
}

}  // namespace
}  // namespace wf::app
