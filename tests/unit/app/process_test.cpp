// run_process's own time limit: a program that does not end in time is killed
// with what it started and reaped; one that ends keeps its answer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "wf/app/process.hpp"

namespace wf::app {
namespace {

using namespace std::chrono_literals;

// Whether any process runs with `mark` in its command line.
bool running_with(const std::string& mark) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream f(e.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(f)), {});
    if (line.find(mark) != std::string::npos) return true;
  }
  return false;
}

// A kill takes effect when the kernel next runs the process, which on a busy
// machine can be after run_process has reaped the shell: allow it that long.
bool gone_soon(const std::string& mark) {
  for (int i = 0; i < 500; ++i) {
    if (!running_with(mark)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ProcessTimeLimit, KillsWhatDoesNotEndAndKeepsWhatDoes) {
  struct Case {
    const char* name;
    std::string script;
    bool timed_out;
  };
  // The sleeps' odd lengths mark them among the processes.
  for (const Case& c : {Case{"output open", "echo partial; sleep 4243.25", true},
                        Case{"output closed", "exec >&- 2>&-; sleep 4243.5", true},
                        Case{"ends in time", "echo done", false}}) {
    auto r = run_process({"/bin/sh", "-c", c.script}, false, 1 << 20, 300ms);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->timed_out, c.timed_out) << c.name;
    EXPECT_EQ(r->success(), !c.timed_out) << c.name;
    if (!c.timed_out) {
      EXPECT_EQ(r->out, "done\n");
    }
  }
  EXPECT_TRUE(gone_soon("4243.25"));
  EXPECT_TRUE(gone_soon("4243.5"));
  // Without a limit nothing changes.
  auto r = run_process({"/bin/sh", "-c", "exit 3"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_status, 3);
  EXPECT_FALSE(r->timed_out);
}

}  // namespace
}  // namespace wf::app
