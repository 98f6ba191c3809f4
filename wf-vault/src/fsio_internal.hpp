// The system calls of fsio.cpp for writers that stream (blobs, exports): they
// go through the same fault-injection steps as atomic_replace, so tests can
// fail any one of them. Each answers 0 or an errno, except io_open, which
// answers the descriptor or -1 with errno set.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>

namespace wf::vault::detail {

int io_open(const std::filesystem::path& p, int flags, mode_t mode);  // step open_temp
int io_write_all(int fd, std::span<const std::uint8_t> bytes);         // steps write
int io_sync(int fd);                                                   // step sync_temp
int io_close(int fd);                                                  // step close_temp
int io_rename(const std::filesystem::path& from, const std::filesystem::path& to);  // rename
int io_sync_dir(const std::filesystem::path& dir);  // steps open_dir, sync_dir
int io_make_dirs(const std::filesystem::path& dir);  // step make_dirs

}  // namespace wf::vault::detail
