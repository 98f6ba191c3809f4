// vault_status's permission report: only an absent path is skipped; one that
// cannot be examined makes the report "unknown", never "private".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "commands/permissions.hpp"

namespace wf::app::commands {
namespace {

namespace fs = std::filesystem;

class PermissionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("wf-perm-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    fs::permissions(dir_, fs::perms::owner_all);
    for (const char* name : {"vault.json", "index.wfi"}) {
      std::ofstream(dir_ / name) << "x";
      fs::permissions(dir_ / name, fs::perms::owner_read | fs::perms::owner_write);
    }
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

// The stat failure injected for one path name ending; others are real.
thread_local const char* g_failing_suffix = nullptr;
thread_local int g_errno = 0;
int faulty_stat(const char* path, struct stat* st) {
  const std::string p(path);
  const std::string suffix(g_failing_suffix);
  if (p.size() >= suffix.size() &&
      p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0) {
    errno = g_errno;
    return -1;
  }
  return ::stat(path, st);
}

TEST_F(PermissionsTest, AbsentIsSkippedOtherFailuresAreUnknown) {
  EXPECT_EQ(permissions_of(dir_), "private");
  fs::remove(dir_ / "index.wfi");
  EXPECT_EQ(permissions_of(dir_), "private");

  struct Case {
    const char* suffix;
    int error;
    std::string_view want;
  };
  for (const Case& c :
       {Case{"vault.json", ENOENT, "private"}, Case{"vault.json", EACCES, "unknown"},
        Case{"vault.json", EIO, "unknown"}, Case{"index.wfi", EACCES, "unknown"}}) {
    g_failing_suffix = c.suffix;
    g_errno = c.error;
    EXPECT_EQ(permissions_of(dir_, &faulty_stat), c.want) << c.suffix << " " << c.error;
  }
  // A path known to be open to others is reported whatever else could not be seen.
  fs::permissions(dir_ / "vault.json", fs::perms::group_read, fs::perm_options::add);
  g_failing_suffix = "index.wfi";
  g_errno = EACCES;
  EXPECT_EQ(permissions_of(dir_, &faulty_stat), "wide");
}

TEST_F(PermissionsTest, AFolderThatCannotBeSearchedIsNotPrivate) {
  if (geteuid() == 0) GTEST_SKIP() << "root searches any folder; the injected failure covers it";
  fs::permissions(dir_, fs::perms::none);
  EXPECT_EQ(permissions_of(dir_), "unknown");
}

}  // namespace
}  // namespace wf::app::commands
