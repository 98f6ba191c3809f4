// The system calls of fsio.cpp for writers that stream (blobs, exports): they
// go through the same fault-injection steps as atomic_replace, so tests can
// fail any one of them. Each answers 0 or an errno, except io_open, which
// answers the descriptor or -1 with errno set.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <utility>

namespace wf::vault::detail {

int io_open(const std::filesystem::path& p, int flags, mode_t mode);  // step open_temp
int io_write_all(int fd, std::span<const std::uint8_t> bytes);        // steps write
int io_sync(int fd);                                                  // step sync_temp
int io_close(int fd);                                                 // step close_temp
int io_rename(const std::filesystem::path& from, const std::filesystem::path& to);  // rename
int io_sync_dir(const std::filesystem::path& dir);   // steps open_dir, sync_dir
int io_make_dirs(const std::filesystem::path& dir);  // step make_dirs

// The calling thread's injected faults, handed to a thread that does its I/O
// for it, so that a test's plan counts those steps too. Opaque here.
void* io_fault_scope() noexcept;
void set_io_fault_scope(void* scope) noexcept;

// Owns a descriptor; closed on destruction (errors of that close are moot: used
// for reading, or released first to close through io_close).
class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Reads until `out` is full or the file ends: the count, or an errno. From
// `offset` when given, else from the file position.
inline std::expected<std::size_t, int> read_fill(int fd, std::span<std::uint8_t> out,
                                                 std::int64_t offset = -1) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = offset < 0
                          ? ::read(fd, out.data() + got, out.size() - got)
                          : ::pread(fd, out.data() + got, out.size() - got,
                                    static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace wf::vault::detail
