// Fault injection for the durable-write code: tests make one system call of
// atomic_replace / durable_remove fail, or cut every write short, to check
// that no step can leave a half-written or stray file. Applies to the
// current thread only, while a ScopedIoFaults object lives.
#pragma once

#include <cerrno>
#include <cstddef>
#include <optional>
#include <vector>

namespace wf::vault::test_hooks {

enum class IoStep {
  make_dirs,   // creating the parent and its missing ancestors
  open_temp,   // creating the temporary file
  chmod_temp,  // setting its mode to 0600
  write,       // one write call (a write may take several)
  sync_temp,   // fsync of the temporary file
  close_temp,  // closing it
  rename,      // moving it over the target
  unlink,      // durable_remove's unlink
  open_dir,    // opening a directory to sync it
  sync_dir,    // fsync of that directory
};

struct IoFaultPlan {
  // Index (from 0) of the step that fails; none: nothing fails.
  std::optional<std::size_t> fail_at;
  // errno of the injected failure; EINTR exercises the retry paths.
  int error = EIO;
  // When non-zero, every write call transfers at most this many bytes.
  std::size_t max_write = 0;
};

class ScopedIoFaults {
 public:
  explicit ScopedIoFaults(IoFaultPlan plan);
  ~ScopedIoFaults();
  ScopedIoFaults(const ScopedIoFaults&) = delete;
  ScopedIoFaults& operator=(const ScopedIoFaults&) = delete;

  // Every step attempted so far, in order, including the injected failure.
  const std::vector<IoStep>& steps() const noexcept { return steps_; }

  // Used by the I/O code: records the step and answers the errno to inject (0: none).
  int on_step(IoStep s);
  std::size_t max_write() const noexcept { return plan_.max_write; }

 private:
  IoFaultPlan plan_;
  std::vector<IoStep> steps_;
  ScopedIoFaults* previous_;
};

}  // namespace wf::vault::test_hooks
