// The instance lock: an flock held on `.lock` for the life of the process, so
// two copies can never both write the vault. The file also names the holder's
// process id for people to read; its content decides nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "wf/app/state.hpp"

namespace wf::app {

namespace fs = std::filesystem;

namespace {

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool same_file(int fd, const fs::path& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

void InstanceLockFile::release() noexcept {
  if (fd_ < 0) return;
  // Removed while still locked, and only if the name is still ours; a copy that
  // opened the old file meanwhile finds it unlinked and tries again.
  if (same_file(fd_, path_)) ::unlink(path_.c_str());
  ::close(std::exchange(fd_, -1));
}

InstanceLockFile::~InstanceLockFile() {
  release();
}

InstanceLockFile& InstanceLockFile::operator=(InstanceLockFile&& o) noexcept {
  if (this != &o) {
    release();
    status_ = o.status_;
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

InstanceLockFile::InstanceLockFile(InstanceLockFile&& o) noexcept
    : status_(o.status_), fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

InstanceLockFile acquire_instance_lock(const fs::path& vault_dir) {
  InstanceLockFile out;
  std::error_code ec;
  fs::create_directories(vault_dir, ec);
  if (ec) return out;  // storage error
  const fs::path file = vault_dir / ".lock";
  // A holder may unlink the file between our open and our flock; a few rounds
  // settle that race.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // O_NOFOLLOW: a symlink planted at this name is refused, never written through.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return out;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) out.status_ = InstanceLock::held_elsewhere;
      return out;
    }
    if (!same_file(fd, file)) {
      ::close(fd);
      continue;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd, 0600) != 0 ||
        ::ftruncate(fd, 0) != 0 || !write_all(fd, std::to_string(::getpid()))) {
      ::close(fd);
      return out;
    }
    out.status_ = InstanceLock::taken;
    out.fd_ = fd;
    out.path_ = file;
    return out;
  }
  return out;
}

}  // namespace wf::app
