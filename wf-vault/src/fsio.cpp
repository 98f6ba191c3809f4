#include "wf/vault/fsio.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "fsio_internal.hpp"
#include "wf/vault/fsio_test_hooks.hpp"

namespace wf::vault {

namespace hooks = test_hooks;
using hooks::IoStep;

namespace {

thread_local hooks::ScopedIoFaults* t_faults = nullptr;

std::atomic<std::uint64_t> g_write_counter{0};

// Returns the errno a test wants this step to fail with, or 0.
int injected(IoStep s) {
  return t_faults != nullptr ? t_faults->on_step(s) : 0;
}

std::unexpected<VaultError> storage(int err) {
  return std::unexpected(VaultError::storage(std::error_code(err, std::generic_category())));
}

// The directory whose entry for the target must be synced; a bare relative
// name lives in the working directory.
std::filesystem::path parent_of(const std::filesystem::path& target) {
  auto parent = target.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

bool names_a_file(const std::filesystem::path& target) {
  const auto name = target.filename();
  return !name.empty() && name != "." && name != "..";
}

// The system calls below go through these wrappers so tests can fail any one.
int sys_open(const std::filesystem::path& p, int flags, mode_t mode, IoStep step) {
  if (int e = injected(step)) {
    errno = e;
    return -1;
  }
  return ::open(p.c_str(), flags | O_CLOEXEC, mode);
}

int sys_call(IoStep step, auto&& call) {
  if (int e = injected(step)) {
    errno = e;
    return -1;
  }
  return call();
}

// fsync, retried when interrupted.
int sync_fd(int fd, IoStep step) {
  for (;;) {
    if (sys_call(step, [fd] { return ::fsync(fd); }) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Syncs a directory so that entries created, renamed or removed in it survive a crash.
int sync_dir(const std::filesystem::path& dir) {
  int fd = -1;
  for (;;) {
    fd = sys_open(dir, O_RDONLY | O_DIRECTORY, 0, IoStep::open_dir);
    if (fd >= 0 || errno != EINTR) break;
  }
  if (fd < 0) return errno;
  const int err = sync_fd(fd, IoStep::sync_dir);
  ::close(fd);
  return err;
}

// Creates dir and its missing ancestors with mode 0700 from the start (never
// wider, whatever the umask), then syncs the parent of each new directory so the
// new entries are as durable as the file written into them.
int make_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::vector<std::filesystem::path> missing;
  for (auto p = dir; !p.empty(); p = p.parent_path()) {
    if (std::filesystem::exists(p, ec)) {
      if (!std::filesystem::is_directory(p, ec)) return ENOTDIR;
      break;
    }
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  if (missing.empty()) return 0;
  if (int e = injected(IoStep::make_dirs)) return e;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), S_IRWXU) != 0) {
      struct stat st {};
      // Made meanwhile by someone else: fine if it is a directory.
      if (errno == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return errno;
    }
    // A umask that takes the owner's own bits leaves a directory we cannot use;
    // give them back (group and others never had any).
    struct stat st {};
    if (::stat(it->c_str(), &st) == 0 && (st.st_mode & 07777) != S_IRWXU &&
        ::chmod(it->c_str(), S_IRWXU) != 0) {
      return errno;
    }
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (int e = sync_dir(parent_of(*it))) return e;
  }
  return 0;
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t chunk = bytes.size() - done;
    if (t_faults != nullptr && t_faults->max_write() != 0 && chunk > t_faults->max_write()) {
      chunk = t_faults->max_write();
    }
    ssize_t n = -1;
    if (int e = injected(IoStep::write)) {
      errno = e;
    } else {
      n = ::write(fd, bytes.data() + done, chunk);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress on a regular file: give up rather than spin
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Create, fill, sync and close the temporary file; 0 or the errno of the failure.
int write_temp(const std::filesystem::path& temp, std::span<const std::uint8_t> bytes) {
  int fd = -1;
  for (;;) {
    fd = sys_open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600, IoStep::open_temp);
    if (fd >= 0 || errno != EINTR) break;
  }
  if (fd < 0) return errno;
  int err = 0;
  // The creation mode is filtered by the umask and ignored for an existing file.
  if (sys_call(IoStep::chmod_temp, [fd] { return ::fchmod(fd, 0600); }) != 0) err = errno;
  if (err == 0) err = write_all(fd, bytes);
  if (err == 0) err = sync_fd(fd, IoStep::sync_temp);
  if (err != 0) {
    ::close(fd);
    return err;
  }
  // Linux releases the descriptor even when close is interrupted, and the data
  // is already synced, so only a real error counts.
  if (sys_call(IoStep::close_temp, [fd] { return ::close(fd); }) != 0 && errno != EINTR) {
    return errno;
  }
  return 0;
}

}  // namespace

std::expected<void, VaultError> make_private_dirs(const std::filesystem::path& dir) {
  if (int e = make_dirs(dir)) return storage(e);
  return {};
}

std::filesystem::path temp_path_for(const std::filesystem::path& target, std::uint64_t n) {
  const auto ext = target.extension().string();
  const std::string e = ext.empty() ? std::string("wf") : ext.substr(1);
  auto temp = target;
  temp.replace_extension(e + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp");
  return temp;
}

std::expected<void, VaultError> atomic_replace(const std::filesystem::path& target,
                                               std::span<const std::uint8_t> bytes,
                                               Parents parents) {
  if (!names_a_file(target)) return std::unexpected(VaultError(VaultError::Kind::corrupted));
  const auto parent = parent_of(target);
  if (parents == Parents::create) {
    if (int e = make_dirs(parent)) return storage(e);
  }

  const auto temp = temp_path_for(target, g_write_counter.fetch_add(1, std::memory_order_relaxed));
  if (int e = write_temp(temp, bytes)) {
    ::unlink(temp.c_str());
    return storage(e);
  }
  if (sys_call(IoStep::rename, [&] { return ::rename(temp.c_str(), target.c_str()); }) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return storage(e);
  }
  if (int e = sync_dir(parent)) return storage(e);
  return {};
}

std::expected<void, VaultError> atomic_replace(const std::filesystem::path& target,
                                               std::string_view bytes, Parents parents) {
  return atomic_replace(
      target, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
      parents);
}

std::expected<void, VaultError> durable_remove(const std::filesystem::path& target) {
  while (sys_call(IoStep::unlink, [&] { return ::unlink(target.c_str()); }) != 0) {
    if (errno == ENOENT) return {};
    if (errno != EINTR) return storage(errno);
  }
  if (int e = sync_dir(parent_of(target))) return storage(e);
  return {};
}

namespace detail {

int io_open(const std::filesystem::path& p, int flags, mode_t mode) {
  for (;;) {
    const int fd = sys_open(p, flags, mode, IoStep::open_temp);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int io_write_all(int fd, std::span<const std::uint8_t> bytes) {
  return write_all(fd, bytes);
}

int io_sync(int fd) {
  return sync_fd(fd, IoStep::sync_temp);
}

int io_close(int fd) {
  if (sys_call(IoStep::close_temp, [fd] { return ::close(fd); }) != 0 && errno != EINTR) {
    return errno;
  }
  return 0;
}

int io_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (sys_call(IoStep::rename, [&] { return ::rename(from.c_str(), to.c_str()); }) != 0) {
    return errno;
  }
  return 0;
}

int io_sync_dir(const std::filesystem::path& dir) {
  return sync_dir(dir);
}

int io_make_dirs(const std::filesystem::path& dir) {
  return make_dirs(dir);
}

void* io_fault_scope() noexcept {
  return t_faults;
}

void set_io_fault_scope(void* scope) noexcept {
  t_faults = static_cast<hooks::ScopedIoFaults*>(scope);
}

}  // namespace detail

namespace test_hooks {

ScopedIoFaults::ScopedIoFaults(IoFaultPlan plan) : plan_(plan), previous_(t_faults) {
  t_faults = this;
}

ScopedIoFaults::~ScopedIoFaults() {
  t_faults = previous_;
}

int ScopedIoFaults::on_step(IoStep s) {
  const std::size_t index = steps_.size();
  steps_.push_back(s);
  return plan_.fail_at == index ? plan_.error : 0;
}

}  // namespace test_hooks

namespace {

// Reads every byte into `out`, refusing (EFBIG) a file of more than max_bytes
// whatever its metadata said. The bounce buffer is wiped: it may hold secrets.
template <class Bytes>
std::expected<Bytes, std::error_code> read_all(const std::filesystem::path& file,
                                               std::uint64_t max_bytes, bool regular_only) {
  int fd = -1;
  if (regular_only) {
    auto opened = open_regular_file(file);
    if (!opened) return std::unexpected(opened.error());
    fd = opened->release();
  } else {
    do {
      fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  Bytes out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0 &&
      static_cast<std::uint64_t>(st.st_size) <= max_bytes) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  std::uint8_t buf[1 << 16];
  std::error_code ec;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = std::error_code(errno, std::generic_category());
      break;
    }
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      ec = std::make_error_code(std::errc::file_too_large);
      break;
    }
    out.insert(out.end(), buf, buf + n);
  }
  sodium_memzero(buf, sizeof buf);
  ::close(fd);
  if (ec) return std::unexpected(ec);
  return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(
    const std::filesystem::path& file) {
  return read_all<std::vector<std::uint8_t>>(file, UINT64_MAX, false);
}

std::expected<crypto::SecretBytes, std::error_code> read_whole_secret_file(
    const std::filesystem::path& file, std::uint64_t max_bytes) {
  return read_all<crypto::SecretBytes>(file, max_bytes, true);
}

OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<OwnedFd, std::error_code> open_regular_file(const std::filesystem::path& file) {
  int fd = -1;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  do {
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  OwnedFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_supported));
  // Reads of a regular file never block; clear the flag for the readers that follow.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return owned;
}

}  // namespace wf::vault
