/*
 * Exercises the replacing and removing of files in real temporary directories, with injected
 * faults standing in for a failing device. A ScopedIoFaults object records the steps taken while
 * it lives and can make the step at a chosen index fail with a chosen errno, or cap the size of
 * each write. The sweeping tests first record a run without faults, then repeat the operation once
 * for each index of that list. After each outcome the target must hold one whole version, old or
 * new, and no temporary file may remain beside it.
 */
#include "wf/vault/fsio.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "fsio/temp_dir.hpp"
#include "wf/vault/fsio_test_hooks.hpp"

namespace wf::vault {
namespace {

using test_hooks::IoFaultPlan;
using test_hooks::IoStep;
using test_hooks::ScopedIoFaults;
using testutil::entries;
using testutil::read_text;
using testutil::TempDir;
using testutil::write_text;

// Differs from kNew in both length and letters, so a truncated or mixed file cannot equal either
// of them.
const std::string kOld = "old contents of the file, which must survive every failed write";
const std::string kNew(100, 'n');

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits together with setuid, setgid and
  // sticky.
  return st.st_mode & 07777;
}

// The steps a successful replace of an existing file in an existing directory takes.
std::vector<IoStep> steps_of_replace(const std::filesystem::path& target, std::size_t max_write) {
  // With no index to fail, the EIO is never used, but the write cap still applies, so the list has
  // as many write steps as a later faulty run with the same cap.
  ScopedIoFaults count(IoFaultPlan{std::nullopt, EIO, max_write});
  EXPECT_TRUE(atomic_replace(target, kNew).has_value());
  return count.steps();
}

TEST(FsioTempPath, ReplacesTheExtensionWithANumberedTemporaryOne) {
  const std::string pid = std::to_string(::getpid());
  struct Case {
    const char* target;
    std::uint64_t n;
    std::string expected;
  };
  // The name is extended, not cut: process id and number follow the existing extension. A name
  // without one first gets ".wf", and ".lock" counts as such a name because std::filesystem treats
  // a leading dot as part of the stem.
  const Case cases[] = {
      {"data/settings.json", 0, "data/settings.json." + pid + "-0.tmp"},
      {"v/records/0123.wfr", 41, "v/records/0123.wfr." + pid + "-41.tmp"},
      {"data/settings.json.unreadable", 7, "data/settings.json.unreadable." + pid + "-7.tmp"},
      {"v/noext", 3, "v/noext.wf." + pid + "-3.tmp"},
      {"v/.lock", 2, "v/.lock.wf." + pid + "-2.tmp"},
      {"/abs/b.tar.wfbak", 18446744073709551615ull,
       "/abs/b.tar.wfbak." + pid + "-18446744073709551615.tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(temp_path_for(c.target, c.n).string(), c.expected);
}

TEST(FsioAtomicReplace, WritesAPrivateFileAndLeavesNoTemporary) {
  TempDir dir;
  const auto target = dir / "settings.json";
  write_text(target, kOld);
  ::chmod(target.c_str(), 0644);

  ASSERT_TRUE(atomic_replace(target, std::string_view("short")).has_value());
  EXPECT_EQ(read_text(target), "short");  // shorter than the old text: no stale tail
  // The old file was set to 0644, so 0600 shows that the mode belongs to the new file and is not
  // taken over from the one it replaces.
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"settings.json"});

  const std::vector<std::uint8_t> binary = {0, 1, 0xff, 0, 'x'};
  ASSERT_TRUE(atomic_replace(target, std::span<const std::uint8_t>(binary)).has_value());
  // The length is given because the data contains zero bytes, at which a plain C string would
  // stop.
  EXPECT_EQ(read_text(target), std::string("\0\1\xff\0x", 5));

  ASSERT_TRUE(atomic_replace(target, std::string_view()).has_value());
  EXPECT_EQ(read_text(target), "");
}

TEST(FsioAtomicReplace, CreatesMissingAncestors) {
  TempDir dir;
  const auto target = dir.path() / "vaults" / "default" / "records" / "a.wfr";
  ASSERT_TRUE(atomic_replace(target, kNew).has_value());
  EXPECT_EQ(read_text(target), kNew);
  EXPECT_EQ(entries(target.parent_path()), std::set<std::string>{"a.wfr"});
}

TEST(FsioAtomicReplace, RefusesATargetThatNamesNoFile) {
  TempDir dir;
  // None of these ends in a usable file name. The directory "sub" is never created, so the final
  // emptiness check also proves that the refusal comes before any parent directory is made.
  const std::filesystem::path cases[] = {"", "/", dir.path() / "sub" / "..",
                                         dir.path() / "sub" / "."};
  for (const auto& target : cases) {
    auto r = atomic_replace(target, kNew);
    ASSERT_FALSE(r.has_value()) << target;
    EXPECT_EQ(r.error().kind(), VaultError::Kind::corrupted) << target;
  }
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(FsioAtomicReplace, ADirectoryInTheWayIsAStorageErrorAndLeavesNoTemporary) {
  TempDir dir;
  const auto target = dir / "index.wfi";
  std::filesystem::create_directory(target);
  // Gives the directory some content, so that the last check can tell an untouched directory from
  // one removed and made anew.
  std::filesystem::create_directory(target / "inner");
  auto r = atomic_replace(target, kNew);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), VaultError::Kind::storage);
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"index.wfi"});
  EXPECT_TRUE(std::filesystem::is_directory(target / "inner"));
}

// A device that fails at any one step: before the rename the old file stays
// byte-identical; after it the new file is complete. Never a temporary left.
TEST(FsioAtomicReplace, AFailureAtEveryStepKeepsOneWholeVersion) {
  TempDir dir;
  const auto target = dir / "index.wfi";
  write_text(target, kOld);
  const auto steps = steps_of_replace(target, 7);  // short writes: many write steps
  // Writing 100 bytes at most 7 at a time takes 15 writes, 14 of 7 and one of 2, so the sweep also
  // fails in the middle of the data.
  ASSERT_GT(std::count(steps.begin(), steps.end(), IoStep::write), 10);
  const auto rename_at = std::find(steps.begin(), steps.end(), IoStep::rename) - steps.begin();
  // If no rename was recorded, find returns the end and the offset equals the size, which this
  // catches before the loop relies on it.
  ASSERT_LT(static_cast<std::size_t>(rename_at), steps.size());

  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("failing step " + std::to_string(i));
    // Restored in each round, because a failure after the rename leaves the new contents in place.
    write_text(target, kOld);
    ::chmod(target.c_str(), 0600);
    {
      ScopedIoFaults fault(IoFaultPlan{i, EIO, 7});
      auto r = atomic_replace(target, kNew);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), VaultError::Kind::storage);
      EXPECT_EQ(r.error().io_error().value(), EIO);
      // The failing step is the last one recorded. Removal of the temporary is therefore not
      // counted as a step, though the listing below shows that it happened.
      EXPECT_EQ(fault.steps().size(), i + 1) << "no step may follow a failure";
    }
    // A failure of the rename itself still leaves the old file, hence <= and not <. If the rename
    // were step 18, failing 18 would keep kOld and failing 19 would show kNew, although the call
    // reports an error in both cases.
    EXPECT_EQ(read_text(target), static_cast<std::ptrdiff_t>(i) <= rename_at ? kOld : kNew);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"index.wfi"});
  }
}

TEST(FsioAtomicReplace, FailuresWhileCreatingTheParentAreStorageErrors) {
  TempDir dir;
  const auto target = dir.path() / "a" / "b" / "settings.json";
  ScopedIoFaults count(IoFaultPlan{});
  ASSERT_TRUE(atomic_replace(target, kNew).has_value());
  const auto steps = count.steps();
  ASSERT_EQ(steps.front(), IoStep::make_dirs);
  // The steps before the temporary is opened are those that prepare the parent directories, so
  // this offset bounds the sweep.
  const auto open_temp = std::find(steps.begin(), steps.end(), IoStep::open_temp) - steps.begin();
  for (std::size_t i = 0; i < static_cast<std::size_t>(open_temp); ++i) {
    SCOPED_TRACE("failing step " + std::to_string(i));
    // Takes away what the previous round created; with the parents still present the call would
    // not go through the same steps.
    std::filesystem::remove_all(dir.path() / "a");
    ScopedIoFaults fault(IoFaultPlan{i, ENOSPC, 0});
    auto r = atomic_replace(target, kNew);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VaultError::Kind::storage);
    EXPECT_EQ(r.error().io_error().value(), ENOSPC);
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

TEST(FsioAtomicReplace, InterruptedAndShortWritesAreRetried) {
  TempDir dir;
  const auto target = dir / "blob.wfb";
  const auto steps = steps_of_replace(target, 3);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Calls that Linux may interrupt; the others never report EINTR.
    if (steps[i] == IoStep::chmod_temp || steps[i] == IoStep::rename) continue;
    SCOPED_TRACE("interrupting step " + std::to_string(i));
    write_text(target, kOld);
    {
      // Only one step is interrupted, so the call must repeat it and carry on to success, neither
      // losing nor doubling the bytes of a partial write.
      ScopedIoFaults fault(IoFaultPlan{i, EINTR, 3});
      ASSERT_TRUE(atomic_replace(target, kNew).has_value());
    }
    EXPECT_EQ(read_text(target), kNew);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"blob.wfb"});
  }
}

TEST(FsioAtomicReplace, ConcurrentWritersNeverMixTheirBytes) {
  TempDir dir;
  const auto target = dir / "vault.json";
  constexpr int kThreads = 6;
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  // Each thread touches only its own slot, and the slots are read after the joins, so no lock is
  // needed.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Length and letter both identify the writer: thread 2 writes 4098 times 'c'. The final size
      // thus names the thread, and every byte must then match its letter.
      const std::string text(4096 + static_cast<std::size_t>(t), static_cast<char>('a' + t));
      for (int i = 0; i < kRounds; ++i) {
        if (!atomic_replace(target, text)) ++failures[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::count(failures.begin(), failures.end(), 0), kThreads);
  const auto text = read_text(target);
  // Guards the unsigned subtraction below, which would wrap to a huge number for a shorter file.
  ASSERT_GE(text.size(), 4096u);
  const std::size_t writer = text.size() - 4096;
  ASSERT_LT(writer, static_cast<std::size_t>(kThreads));
  EXPECT_EQ(text, std::string(text.size(), static_cast<char>('a' + writer)));
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"vault.json"});
}

TEST(FsioDurableRemove, RemovesAndSyncsTheDirectory) {
  TempDir dir;
  const auto target = dir / "a.wfk";
  write_text(target, kOld);
  ScopedIoFaults count(IoFaultPlan{});
  ASSERT_TRUE(durable_remove(target).has_value());
  EXPECT_FALSE(std::filesystem::exists(target));
  // The directory is synced after the unlink, since the removal is a change to the directory and
  // is not durable until that reaches the disk.
  EXPECT_EQ(count.steps(),
            (std::vector<IoStep>{IoStep::unlink, IoStep::open_dir, IoStep::sync_dir}));
}

TEST(FsioDurableRemove, AMissingFileIsSuccessWithoutSync) {
  TempDir dir;
  ScopedIoFaults count(IoFaultPlan{});
  EXPECT_TRUE(durable_remove(dir / "never-there.wfb").has_value());
  EXPECT_TRUE(durable_remove(dir.path() / "no-dir" / "x.wfb").has_value());
  // One unlink for each call and nothing after it: where no entry was removed, whether the file or
  // its whole directory is absent, there is nothing to sync.
  EXPECT_EQ(count.steps(), (std::vector<IoStep>{IoStep::unlink, IoStep::unlink}));
}

TEST(FsioDurableRemove, FailuresAreStorageErrors) {
  TempDir dir;
  const auto target = dir / "a.wfk";
  struct Case {
    std::size_t fail_at;
    bool file_remains;
  };
  // Step 0 is the unlink, so its failure leaves the file. Steps 1 and 2 open and sync the
  // directory; by then the file is gone, and the error means only that its removal may not be
  // durable.
  for (const Case c : {Case{0, true}, Case{1, false}, Case{2, false}}) {
    SCOPED_TRACE("failing step " + std::to_string(c.fail_at));
    write_text(target, kOld);
    ScopedIoFaults fault(IoFaultPlan{c.fail_at, EIO, 0});
    auto r = durable_remove(target);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VaultError::Kind::storage);
    EXPECT_EQ(std::filesystem::exists(target), c.file_remains);
  }

  // A directory cannot be removed by this call; unlike a missing file it is reported as an error,
  // and it stays in place.
  const auto sub = dir / "subdir";
  std::filesystem::create_directory(sub);
  auto r = durable_remove(sub);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), VaultError::Kind::storage);
  EXPECT_TRUE(std::filesystem::is_directory(sub));
}

}  // namespace
}  // namespace wf::vault
