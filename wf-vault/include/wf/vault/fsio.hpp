// Durable file writes. Every vault, settings and backup file goes through
// atomic_replace, so a crash or a failing disk leaves either the old file or
// the new one, never a mixture.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "wf/crypto/secret.hpp"
#include "wf/vault/error.hpp"

namespace wf::vault {

// Whether atomic_replace makes a missing parent folder: the vault's own files
// get theirs; a copy written where the user chose goes only into a folder that
// exists.
enum class Parents { create, must_exist };

// Writes bytes to a temporary file beside the target (mode 0600), syncs it,
// renames it over the target and syncs the parent directory. Unless told
// must_exist, a missing parent and its ancestors are created as by make_private_dirs. A target that
// names no file ("", "/", "a/..") is refused with corrupted; every other failure is storage. The
// target is never truncated or partly written, and a failure before the rename removes the
// temporary file.
std::expected<void, VaultError> atomic_replace(const std::filesystem::path& target,
                                               std::span<const std::uint8_t> bytes,
                                               Parents parents = Parents::create);
std::expected<void, VaultError> atomic_replace(const std::filesystem::path& target,
                                               std::string_view bytes,
                                               Parents parents = Parents::create);

// Unlinks the target; a missing file counts as success (without a sync).
// After a real unlink the parent directory is synced. Failures are storage.
std::expected<void, VaultError> durable_remove(const std::filesystem::path& target);

// The one whole-file reader: every byte of the file, or the system's error
// (a missing file is no_such_file_or_directory). Callers map it to their kind.
std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(
    const std::filesystem::path& file);
// The same for a file that holds secrets in the clear (an export to import):
// read into wiping memory, and more than max_bytes is file_too_large.
std::expected<crypto::SecretBytes, std::error_code> read_whole_secret_file(
    const std::filesystem::path& file, std::uint64_t max_bytes);

// A descriptor owned by its holder, closed when it goes.
class OwnedFd {
 public:
  OwnedFd() noexcept = default;
  explicit OwnedFd(int fd) noexcept : fd_(fd) {}
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.release()) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();
  int get() const noexcept { return fd_; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens a file the user chose (a pick, a drop, a restore or import source) for
// reading. The open never blocks: a FIFO, a device or a directory answers
// std::errc::not_supported, checked with fstat on the opened descriptor so the
// path cannot be swapped between the check and the read.
std::expected<OwnedFd, std::error_code> open_regular_file(const std::filesystem::path& file);

// Creates dir and its missing ancestors, each with mode 0700 from the start,
// and syncs the parents of the new ones. Failures are storage.
std::expected<void, VaultError> make_private_dirs(const std::filesystem::path& dir);

// The temporary path of write number n: the target's extension E becomes
// "E.<pid>-<n>.tmp" ("wf" stands in for a missing extension).
std::filesystem::path temp_path_for(const std::filesystem::path& target, std::uint64_t n);

}  // namespace wf::vault
