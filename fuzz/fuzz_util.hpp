// What the fuzz targets share: the input as text, fixed keys, a scratch
// directory for the readers that take a path, and the check that stops a run.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "wf/crypto/secret.hpp"

namespace wf::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return as_text(bytes.data(), bytes.size());
}

// A key whose bytes all equal `fill`: fixed so that a saved input replays.
inline crypto::Key fixed_key(std::uint8_t fill) {
  crypto::Key k;
  for (std::size_t i = 0; i < k.size(); ++i) k.data()[i] = static_cast<std::uint8_t>(fill + i);
  return k;
}

// The fill of each target's key (seeds.cpp seals the corpus with the same).
inline constexpr std::uint8_t kRecordKey = 0x10, kIndexKey = 0x20, kFileWrapKey = 0x30,
                              kSealedKey = 0x40, kBlobKey = 0x50, kBackupKey = 0x60;

// A property of the reader that must hold whatever the input: abort so that
// libFuzzer keeps the input as a crash.
#define WF_FUZZ_CHECK(cond)                                                               \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

// One directory per process under /dev/shm (memory, where it exists), removed
// at exit.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/wf-fuzz-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

inline const std::filesystem::path& scratch() {
  static ScratchDir dir;
  return dir.path();
}

inline void write_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

}  // namespace wf::fuzz
