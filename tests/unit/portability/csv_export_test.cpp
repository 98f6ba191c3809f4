// Saving the CSV export where the user chose: whole or not at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "fsio/temp_dir.hpp"
#include "portability/export.hpp"
#include "wf/vault/fsio_test_hooks.hpp"

namespace wf::app::portability {
namespace {

using testutil::entries;
using testutil::read_text;
using testutil::TempDir;
using testutil::write_text;
using vault::test_hooks::IoFaultPlan;
using vault::test_hooks::IoStep;
using vault::test_hooks::ScopedIoFaults;

const std::string kCsv =
    "name,username,password,url,notes,totp,folder,tags\nMail,me,hunter2,,,,,\n";

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

void expect_refused(const std::expected<void, CommandError>& r) {
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "storage_error");
  EXPECT_EQ(r.error().message(), "The export could not be written.");
}

TEST(CsvExportSave, ReplacesAFileWithAPrivateWholeOne) {
  TempDir dir;
  const auto out = dir / "out.csv";
  write_text(out, std::string(500, 'o'));
  ::chmod(out.c_str(), 0644);
  ASSERT_TRUE(save_csv_export(out, kCsv).has_value());
  EXPECT_EQ(read_text(out), kCsv);  // no tail of the longer file it replaced
  EXPECT_EQ(mode_of(out), 0600u);
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out.csv"});
}

TEST(CsvExportSave, AMissingFolderIsNotCreated) {
  TempDir dir;
  expect_refused(save_csv_export(dir / "no-such-dir/out.csv", kCsv));
  EXPECT_TRUE(entries(dir.path()).empty());
}

// A disk that fails at any one step, a write in the middle of the file
// included: no partial export at the destination, an older file there as it
// was, and no temporary left beside it.
TEST(CsvExportSave, AFailureAtAnyStepLeavesNoPartialFile) {
  for (const bool existing : {false, true}) {
    TempDir dir;
    const auto out = dir / "out.csv";
    std::vector<IoStep> steps;
    {
      ScopedIoFaults count(IoFaultPlan{std::nullopt, EIO, 9});  // short writes: many of them
      ASSERT_TRUE(save_csv_export(out, kCsv).has_value());
      steps = count.steps();
    }
    ASSERT_GT(std::count(steps.begin(), steps.end(), IoStep::write), 3);
    const auto rename_at = std::find(steps.begin(), steps.end(), IoStep::rename) - steps.begin();
    for (std::ptrdiff_t i = 0; i <= rename_at; ++i) {
      SCOPED_TRACE(::testing::Message() << "existing " << existing << ", failing step " << i);
      std::filesystem::remove(out);
      if (existing) {
        write_text(out, "older export");
        ::chmod(out.c_str(), 0640);
      }
      {
        ScopedIoFaults fault(IoFaultPlan{static_cast<std::size_t>(i), EIO, 9});
        expect_refused(save_csv_export(out, kCsv));
      }
      if (existing) {
        EXPECT_EQ(read_text(out), "older export");
        EXPECT_EQ(mode_of(out), 0640u);
        EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out.csv"});
      } else {
        EXPECT_TRUE(entries(dir.path()).empty());
      }
    }
  }
}

}  // namespace
}  // namespace wf::app::portability
