// Encrypted file content. The first byte picks what the rest is: raw bytes of
// a blob file, or the plaintext of a real blob that is then damaged (a byte
// flipped, cut short, bytes appended); a damaged blob must never read back.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "fuzz_util.hpp"
#include "wf/vault/blob.hpp"

using namespace wf;

namespace {

// Collects the chunks as read_blob hands them over. If it fails part way, what was collected is
// dropped and only the error is returned, so a caller never takes a partial read for a success.
std::expected<crypto::SecretBytes, vault::VaultError> read_all(const crypto::Key& key,
                                                               const std::filesystem::path& file) {
  crypto::SecretBytes out;
  auto r = vault::read_blob(
      key, file,
      [&](std::span<const std::uint8_t> chunk) -> std::expected<bool, vault::VaultError> {
        out.insert(out.end(), chunk.begin(), chunk.end());
        return true;
      });
  if (!r) return std::unexpected(r.error());
  // The count read_blob reports must match the bytes it delivered.
  WF_FUZZ_CHECK(*r == out.size());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const crypto::Key key = fuzz::fixed_key(fuzz::kBlobKey);
  static const std::filesystem::path file = fuzz::scratch() / "content.wfb";
  if (size < 1) return 0;
  const std::uint8_t mode = data[0] % 4;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  // Raw bytes may or may not form a valid blob, so both results are ignored; only the count check
  // in read_all applies.
  if (mode == 0) {
    fuzz::write_file(file, rest);
    (void)read_all(key, file);
    (void)vault::blob_opens_with(key, file);
    return 0;
  }
  if (rest.size() < 3) return 0;
  // Low byte first: 0x2C, 0x01 gives 300.
  const std::size_t where = rest[0] | (std::size_t{rest[1]} << 8);
  // Setting the lowest bit keeps the mask from being 0, which would leave the byte unchanged and
  // make the final check fail on an intact blob.
  const std::uint8_t mask = static_cast<std::uint8_t>(rest[2] | 1);
  const std::span<const std::uint8_t> plain = rest.subspan(3);

  const int source = ::memfd_create("plain", MFD_CLOEXEC);
  WF_FUZZ_CHECK(source >= 0);
  WF_FUZZ_CHECK(::write(source, plain.data(), plain.size()) == static_cast<ssize_t>(plain.size()));
  WF_FUZZ_CHECK(::lseek(source, 0, SEEK_SET) == 0);
  auto written = vault::write_blob(key, source, file);
  ::close(source);
  WF_FUZZ_CHECK(written.has_value() && written->size == plain.size());
  // The undamaged blob has to read back exactly first; otherwise the refusal at the end would
  // prove nothing about the damage.
  auto back = read_all(key, file);
  WF_FUZZ_CHECK(back && std::equal(back->begin(), back->end(), plain.begin(), plain.end()));

  const auto file_size = std::filesystem::file_size(file);
  if (mode == 1) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    WF_FUZZ_CHECK(fd >= 0);
    std::uint8_t b = 0;
    const auto at = static_cast<off_t>(where % file_size);
    WF_FUZZ_CHECK(::pread(fd, &b, 1, at) == 1);
    b ^= mask;
    WF_FUZZ_CHECK(::pwrite(fd, &b, 1, at) == 1);
    ::close(fd);
  } else if (mode == 2) {
    // The remainder is below file_size, so the file always loses at least one byte.
    std::filesystem::resize_file(file, where % file_size);
  } else {
    // The stream closes at the end of this block, which flushes the one or two extra bytes before
    // the file is read again. rest holds at least three, so the write stays in bounds.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(rest.data()),
              static_cast<std::streamsize>(1 + where % 2));
  }
  WF_FUZZ_CHECK(!read_all(key, file).has_value());
  return 0;
}
