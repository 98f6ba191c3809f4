/*
 * Runs a program and captures its two output streams under an optional time limit. The child is
 * spawned with its output on pipes, the parent polls both until they close or time runs out, then
 * reaps the child. No result means the program could not be started; a timeout is flagged in the
 * result instead. The network time limit is a separate process-wide value that callers read and
 * pass in themselves if they want it.
 */
#include "wf/app/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace wf::app {

namespace {

// Owns both ends of a pipe and closes whatever is still open, so every early return releases its
// descriptors.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) close(f);
    }
  }
  // Close-on-exec keeps the original descriptors out of the child; the copies made by dup2 onto 1
  // and 2 do not carry the flag and survive.
  bool open() { return pipe2(fd, O_CLOEXEC) == 0; }
  void close_end(int i) {
    if (fd[i] >= 0) close(fd[i]);
    // Marked closed so that the destructor does not close a number that may have been reused by
    // then.
    fd[i] = -1;
  }
};

std::atomic<std::int64_t> g_network_limit_ms{kNetworkTimeLimit.count()};

// The steady clock is used so that a change of the system time cannot stretch or shorten a
// deadline.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void kill_group(pid_t pid) {
  // A negative pid addresses the whole process group, whose id equals the child's pid because the
  // spawn asks for group 0.
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);  // in case the group could not be made
}

}  // namespace

std::chrono::milliseconds network_time_limit() noexcept {
  return std::chrono::milliseconds(g_network_limit_ms.load(std::memory_order_relaxed));
}

void set_network_time_limit_for_tests(std::chrono::milliseconds limit) noexcept {
  g_network_limit_ms.store(limit.count(), std::memory_order_relaxed);
}

std::optional<ProcessResult> run_process(const std::vector<std::string>& argv, bool search_path,
                                         std::size_t max_out,
                                         std::optional<std::chrono::milliseconds> time_limit) {
  if (argv.empty()) return std::nullopt;
  Pipe out, err;
  if (!out.open() || !err.open()) return std::nullopt;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A group of its own, so a kill at the time limit reaches whatever it started too.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The argument array must end in a null pointer. The pointers before it borrow from argv, which
  // outlives the spawn call.
  args.push_back(nullptr);

  pid_t pid = 0;
  int rc = search_path ? posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ)
                       : posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::nullopt;
  // The parent's write ends must go, or the reads below would never see end of file.
  out.close_end(1);
  err.close_end(1);

  ProcessResult result;
  pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  char buf[4096];
  const std::int64_t deadline = time_limit ? now_ms() + time_limit->count() : 0;
  while (open_fds > 0) {
    int wait_ms = -1;
    if (time_limit) {
      const std::int64_t left = deadline - now_ms();
      if (left <= 0) {
        // Killed, not waited for: its output so far is no answer. Its pipes may stay
        // open in a grandchild that left the group, so reading stops here too.
        kill_group(pid);
        result.timed_out = true;
        break;
      }
      // Capped at a minute so the value fits an int; a longer limit simply takes several rounds of
      // the loop.
      wait_ms = static_cast<int>(std::min<std::int64_t>(left, 60000));
    }
    const int ready = poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        const std::size_t got = static_cast<std::size_t>(n);
        // Output past the cap is read and thrown away, so the child does not block on a full pipe.
        // With a cap of 10 and 8 bytes stored, a read of 5 keeps 2 and, on standard output, sets
        // the overflow flag.
        const std::size_t room = max_out - std::min(max_out, sinks[i]->size());
        sinks[i]->append(buf, std::min(got, room));
        if (got > room && i == 0) result.out_overflow = true;
      } else if (n == 0 || errno != EINTR) {
        // poll ignores negative descriptors, so the finished stream drops out while the other goes
        // on.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  // A program that closed its output may still run on: the limit covers the wait too.
  int status = 0;
  for (;;) {
    // Once the child has been killed, or when there is no limit, the wait may block; otherwise it
    // checks every 10 ms so the deadline can still be enforced.
    const bool bounded = time_limit && !result.timed_out;
    const pid_t r = waitpid(pid, &status, bounded ? WNOHANG : 0);
    if (r == pid) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      return result;
    }
    if (now_ms() >= deadline) {
      kill_group(pid);
      result.timed_out = true;
    } else {
      usleep(10'000);
    }
  }
  if (result.timed_out) return result;
  // posix_spawn reports a missing program as exit status 127 from the child.
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
    // Status 127 counts as "could not start" only if the given path is not executable; a program
    // that exits with 127 itself still yields a result.
    if (result.exit_status == 127 && !search_path && access(argv[0].c_str(), X_OK) != 0) {
      return std::nullopt;
    }
  }
  return result;
}

}  // namespace wf::app
