// The 2 GiB limit with sparse sources. Slow (it writes and verifies a 2 GiB
// blob), so it runs as its own test, labelled slow, outside the unit run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "fsio/temp_dir.hpp"
#include "store/store_util.hpp"
#include "wf/vault/files.hpp"

namespace wf::vault {
namespace {

std::filesystem::path sparse(const testutil::TempDir& dir, const char* name, std::uint64_t size) {
  const auto p = dir / name;
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
  return p;
}

TEST(FileStoreSlow, ExactlyTwoGibIsAcceptedAndOneByteMoreRefused) {
  testutil::TempDir tmp;
  Vault v = testing::unlocked_vault(tmp / "vault");
  std::int64_t clock = 1;
  const NowFn now = [&] { return ++clock; };

  auto over = store_new_file(v, sparse(tmp, "over.bin", kMaxFileBytes + 1), "over.bin",
                             std::nullopt, now);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), VaultError::Kind::too_large);
  EXPECT_FALSE(std::filesystem::exists(tmp / "vault" / "blobs"));

  const auto source = sparse(tmp, "exact.bin", kMaxFileBytes);
  auto id = store_new_file(v, source, "exact.bin", std::nullopt, now);
  ASSERT_TRUE(id.has_value()) << id.error().text();
  std::filesystem::remove(source);
  EXPECT_EQ(v.session->index.find_file(*id)->size, kMaxFileBytes);
  EXPECT_EQ(std::filesystem::file_size(blob_path(v.dir, *id)),
            27 + 8192 * (kBlobChunkBytes + 16) + 16);
  // A source that grows past the limit while it is read is refused too.
  const auto grown = sparse(tmp, "grown.bin", kMaxFileBytes + 1);
  const int fd = ::open(grown.c_str(), O_RDONLY);
  auto r = write_blob(load_key_record(v, *id)->fck, fd, tmp / "grown.wfb");
  ::close(fd);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), VaultError::Kind::too_large);
}

}  // namespace
}  // namespace wf::vault
