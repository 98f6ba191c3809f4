/*
 * Checks the settings at three levels: their JSON text, the repair of out-of-range values, and the
 * store that keeps a copy in memory beside the file. Parsing is strict and leaves odd numbers as
 * they are; loading a file repairs them afterwards. An update changes the settings, writes the
 * file and then takes into memory what reads back, so the file can hold a raw value while memory
 * holds the repaired one. The later tests follow that path through its failures: broken files,
 * failed writes, a poisoned lock and competing threads.
 */
#include "wf/app/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "fsio/temp_dir.hpp"
#include "wf/vault/error.hpp"
#include "wf/vault/fsio_test_hooks.hpp"

namespace wf::app {
namespace {

using testutil::read_text;
using testutil::TempDir;
using testutil::write_text;
using vault::test_hooks::IoFaultPlan;
using vault::test_hooks::ScopedIoFaults;

// Sorts before kIdB. The tests insert kIdB first, so sorted output cannot come from insertion
// order.
const std::string kIdA = "0123456789abcdef0123456789abcdef";
const std::string kIdB = "fedcba9876543210fedcba9876543210";

// Every member away from its default.
Settings busy_settings() {
  Settings s;
  // This value, the clipboard time and the quick unlock days all lie within the permitted ranges,
  // so normalise() leaves them alone. Tests that compare an updated store with busy_settings()
  // depend on that.
  s.auto_lock_secs = 900;
  s.lock_on_blur = true;
  s.clipboard_clear_secs = 45;
  s.keep_password_history = false;
  s.breach_check_enabled = true;
  // The second number is the largest 64-bit unsigned value. A parser that went through double or a
  // signed integer would not return it exactly.
  s.seen_index_version = {{kIdB, 7}, {kIdA, 18446744073709551615ull}};
  s.update_check_enabled = true;
  s.biometric_enrolled = true;
  // Each entry has one member set and the other absent, so both states are covered for both
  // members; -5 shows that times may be negative.
  s.backup_log = {{kIdB, {std::nullopt, -5}}, {kIdA, {1700000000000, std::nullopt}}};
  s.quick_unlock_days = 30;
  s.last_password_unlock_at = 1700000000001;
  s.ssh_agent_keys["0123456789abcdef0123456789abcdef"] = {"k1", "k2"};
  s.browser_pairings = {{kIdA, "Chromium", "S2V5", 1700000000002, 1700000000003}};
  return s;
}

TEST(SettingsJson, WritesMembersInOrderWithSortedVaultKeys) {
  // The defaults write the empty maps as {}, but leave browserPairings out altogether while there
  // are none.
  EXPECT_EQ(json::to_string(to_json(Settings{})),
            R"({"autoLockSecs":300,"lockOnBlur":false,"clipboardClearSecs":20,)"
            R"("keepPasswordHistory":true,"breachCheckEnabled":false,"seenIndexVersion":{},)"
            R"("updateCheckEnabled":false,"biometricEnrolled":false,"backupLog":{},)"
            R"("quickUnlockDays":14,"lastPasswordUnlockAt":null,"sshAgentKeys":{}})");
  EXPECT_EQ(json::to_string(to_json(busy_settings())),
            R"({"autoLockSecs":900,"lockOnBlur":true,"clipboardClearSecs":45,)"
            R"("keepPasswordHistory":false,"breachCheckEnabled":true,"seenIndexVersion":{)"
            R"("0123456789abcdef0123456789abcdef":18446744073709551615,)"
            R"("fedcba9876543210fedcba9876543210":7},"updateCheckEnabled":true,)"
            R"("biometricEnrolled":true,"backupLog":{"0123456789abcdef0123456789abcdef":)"
            R"({"lastBackupAt":1700000000000,"snoozedUntil":null},)"
            R"("fedcba9876543210fedcba9876543210":{"lastBackupAt":null,"snoozedUntil":-5}},)"
            R"("quickUnlockDays":30,"lastPasswordUnlockAt":1700000000001,)"
            R"("sshAgentKeys":{"0123456789abcdef0123456789abcdef":["k1","k2"]},)"
            R"("browserPairings":[{"id":"0123456789abcdef0123456789abcdef","name":"Chromium",)"
            R"("publicKey":"S2V5","pairedMs":1700000000002,"lastUsedMs":1700000000003}]})");
}

TEST(SettingsJson, RoundTripsThroughTheFileForm) {
  const auto s = busy_settings();
  // Uses the indented form because that is what the store writes to disk.
  auto back = parse_settings(json::to_pretty_string(to_json(s)));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, s);
}

// A member that is absent keeps its default, and unknown ones are skipped at both levels: "extra"
// inside a backup entry still creates that entry, with both times absent.
TEST(SettingsJson, ReadsMembersIndependentlyAndIgnoresUnknownOnes) {
  struct Case {
    const char* text;
    Settings expected;
  };
  Settings blur;
  blur.lock_on_blur = true;
  blur.auto_lock_secs = 60;
  Settings huge;
  huge.auto_lock_secs = 18446744073709551615ull;  // normalised later, not refused
  Settings empty_log;
  empty_log.backup_log[kIdA] = {};
  empty_log.seen_index_version[kIdB] = 0;
  const Case cases[] = {
      {"{}", Settings{}},
      {" \n\t{}\r\n ", Settings{}},
      {R"({"theme":"dark","lockOnBlur":true,"future":{"x":[1,2]},"autoLockSecs":60})", blur},
      {R"({"autoLockSecs":18446744073709551615})", huge},
      {R"({"autoLockSecs":-0})",
       [] {
         // The default is 300, so a zero here shows that -0 was read as a number and not passed
         // over.
         Settings s;
         s.auto_lock_secs = 0;
         return s;
       }()},
      {R"({"backupLog":{"0123456789abcdef0123456789abcdef":{"extra":1}},)"
       R"("seenIndexVersion":{"fedcba9876543210fedcba9876543210":0}})",
       empty_log},
  };
  for (const auto& c : cases) {
    auto s = parse_settings(c.text);
    ASSERT_TRUE(s.has_value()) << c.text << ": " << s.error();
    EXPECT_EQ(*s, c.expected) << c.text;
  }
}

// One bad member is enough to lose the good ones too; nothing is taken over in part. Whole numbers
// must also be written as such, so 300.0 is refused, and a repeated key is refused at any depth
// tried here. 9223372036854775808 is one more than a signed 64-bit time can hold.
TEST(SettingsJson, RefusesTheWholeTextOnAnyBadMember) {
  const char* cases[] = {
      "",
      "not json",
      "[]",
      "null",
      "{} x",
      "{}{}",
      R"({"lockOnBlur":true,"lockOnBlur":false})",
      R"({"autoLockSecs":-1})",
      R"({"autoLockSecs":1.5})",
      R"({"autoLockSecs":300.0})",
      R"({"autoLockSecs":"300"})",
      R"({"autoLockSecs":null})",
      R"({"clipboardClearSecs":true})",
      R"({"lockOnBlur":1})",
      R"({"keepPasswordHistory":"true"})",
      R"({"breachCheckEnabled":null})",
      R"({"updateCheckEnabled":0})",
      R"({"biometricEnrolled":[]})",
      R"({"seenIndexVersion":[]})",
      R"({"seenIndexVersion":null})",
      R"({"seenIndexVersion":{"a":-1}})",
      R"({"seenIndexVersion":{"a":2.5}})",
      R"({"seenIndexVersion":{"a":1,"a":2}})",
      R"({"backupLog":[]})",
      R"({"backupLog":{"a":null}})",
      R"({"backupLog":{"a":5}})",
      R"({"backupLog":{"a":{"lastBackupAt":1.5}}})",
      R"({"backupLog":{"a":{"snoozedUntil":"soon"}}})",
      R"({"backupLog":{"a":{"lastBackupAt":9223372036854775808}}})",
      R"({"backupLog":{"a":{"lastBackupAt":1,"lastBackupAt":2}}})",
      R"({"browserPairings":{}})",
      R"({"browserPairings":[{"id":"a","name":"b"}]})",
      R"({"browserPairings":[{"id":"a","name":"b","publicKey":1}]})",
      R"({"browserPairings":[{"id":"a","name":"b","publicKey":"k","pairedMs":"1"}]})",
  };
  for (const char* c : cases) EXPECT_FALSE(parse_settings(c).has_value()) << c;
}

// The members are repaired in different ways. An auto-lock time that is not one of the permitted
// steps falls back to 300, so both 45 and 7200 become 300, while 0 is kept. The clipboard time is
// clamped to 5 to 300 and the days to 1 to 365, so 301 becomes 300 and 366 becomes 365.
TEST(SettingsNormalise, KeepsAllowedValuesAndRepairsOthers) {
  struct Case {
    std::uint64_t auto_lock, clipboard, auto_lock_after, clipboard_after;
    // Rows about the other two members can leave these out, as 30 is in range and stays 30.
    std::uint64_t days = 30, days_after = 30;
  };
  const Case cases[] = {
      {0, 0, 0, 5, 0, 1},
      {60, 4, 60, 5, 1, 1},
      {300, 5, 300, 5, 14, 14},
      {900, 120, 900, 120, 365, 365},
      {1800, 300, 1800, 300, 366, 365},
      {3600, 301, 3600, 300},
      {7200, 18446744073709551615ull, 300, 300, 18446744073709551615ull, 365},
      {45, 20, 300, 20},
      {1, 20, 300, 20},
  };
  for (const auto& c : cases) {
    Settings s = busy_settings();
    s.auto_lock_secs = c.auto_lock;
    s.clipboard_clear_secs = c.clipboard;
    s.quick_unlock_days = c.days;
    normalise(s);
    EXPECT_EQ(s.auto_lock_secs, c.auto_lock_after) << c.auto_lock;
    EXPECT_EQ(s.clipboard_clear_secs, c.clipboard_after) << c.clipboard;
    EXPECT_EQ(s.quick_unlock_days, c.days_after) << c.days;
    // Puts the three repaired members back, so that the comparison below is about all the rest.
    s.auto_lock_secs = busy_settings().auto_lock_secs;
    s.clipboard_clear_secs = busy_settings().clipboard_clear_secs;
    s.quick_unlock_days = busy_settings().quick_unlock_days;
    EXPECT_EQ(s, busy_settings()) << "other members untouched";
  }
}

TEST(SettingsLoad, ReportsMissingUnreadableAndLoaded) {
  TempDir dir;
  const auto file = dir / "settings.json";

  auto missing = load_settings(file);
  EXPECT_EQ(missing.status, SettingsStatus::missing);
  EXPECT_EQ(missing.settings, Settings{});
  EXPECT_FALSE(missing.raw.has_value());

  // Valid JSON with two values out of range: the status is still loaded, and the values arrive
  // repaired.
  write_text(file, "{\"autoLockSecs\": 7200, \"clipboardClearSecs\": 1}");
  auto loaded = load_settings(file);
  EXPECT_EQ(loaded.status, SettingsStatus::loaded);
  EXPECT_EQ(loaded.settings.auto_lock_secs, 300u);
  EXPECT_EQ(loaded.settings.clipboard_clear_secs, 5u);
  EXPECT_FALSE(loaded.raw.has_value());

  // The explicit length carries the string past the embedded NUL, where a plain C string would
  // end. The raw bytes must come back with the NUL and what follows it.
  const std::string junk("{\"autoLockSecs\": 60,\0 oops", 25);
  write_text(file, junk);
  auto bad = load_settings(file);
  EXPECT_EQ(bad.status, SettingsStatus::unreadable);
  EXPECT_EQ(bad.settings, Settings{});
  EXPECT_EQ(bad.raw, junk);

  // Exists but cannot be read as a file: no bytes to keep.
  std::filesystem::remove(file);
  // A directory in the file's place exists but gives no content. That must not count as missing,
  // or the store would treat the path as a first start.
  std::filesystem::create_directory(file);
  auto unreadable = load_settings(file);
  EXPECT_EQ(unreadable.status, SettingsStatus::unreadable);
  EXPECT_EQ(unreadable.settings, Settings{});
  EXPECT_FALSE(unreadable.raw.has_value());
}

// Opening only reads: the directory stays empty until the first update.
TEST(SettingsStartup, NoFileGivesDefaultsAndCreatesNothing) {
  TempDir dir;
  auto [store, unreadable] = SettingsStore::open_at_startup(dir.path());
  EXPECT_FALSE(unreadable);
  EXPECT_EQ(store->snapshot(), Settings{});
  EXPECT_EQ(store->file(), dir / "settings.json");
  EXPECT_TRUE(testutil::entries(dir.path()).empty());
}

TEST(SettingsStartup, KeepsTheFirstUnreadableVersionOnce) {
  TempDir dir;
  const auto file = dir / "settings.json";
  // The copy beside the settings file is made at start-up, when the text cannot be parsed.
  const auto kept = dir / "settings.json.unreadable";
  write_text(file, "first broken version");

  auto [store, unreadable] = SettingsStore::open_at_startup(dir.path());
  EXPECT_TRUE(unreadable);
  EXPECT_EQ(store->snapshot(), Settings{});
  EXPECT_EQ(read_text(kept), "first broken version");
  EXPECT_EQ(read_text(file), "first broken version") << "not rewritten at start-up";

  // A second, different broken text. The copy that already exists wins, so the earliest contents
  // are not lost to a later start.
  write_text(file, "{\"second\": broken");
  auto [again, still_unreadable] = SettingsStore::open_at_startup(dir.path());
  EXPECT_TRUE(still_unreadable);
  EXPECT_EQ(read_text(kept), "first broken version");
  EXPECT_EQ(testutil::entries(dir.path()),
            (std::set<std::string>{"settings.json", "settings.json.unreadable"}));

  // The next update replaces the bad file with the default-based settings.
  auto updated = again->update([](Settings& s) { s.lock_on_blur = true; });
  ASSERT_TRUE(updated.has_value());
  Settings expected;
  expected.lock_on_blur = true;
  EXPECT_EQ(*updated, expected);
  EXPECT_EQ(load_settings(file).settings, expected);

  // With a readable file in place the flag is clear again, even though the kept copy is still
  // there.
  auto [healthy, flag] = SettingsStore::open_at_startup(dir.path());
  EXPECT_FALSE(flag);
  EXPECT_EQ(healthy->snapshot(), expected);
}

TEST(SettingsUpdate, WritesTheIndentedFileAndMirrorsIt) {
  TempDir dir;
  // The "data" directory does not exist yet, so the update has to create it.
  const auto file = dir.path() / "data" / "settings.json";
  SettingsStore store(file);
  auto r = store.update([](Settings& s) { s = busy_settings(); });
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, busy_settings());
  EXPECT_EQ(store.snapshot(), busy_settings());

  const auto text = read_text(file);
  EXPECT_EQ(text, json::to_pretty_string(to_json(busy_settings())));
  // The first 24 characters run up to the comma after 900 and fix the indent at two spaces.
  EXPECT_EQ(text.substr(0, 24), "{\n  \"autoLockSecs\": 900,");
  EXPECT_NE(text.back(), '\n');
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits. What remains must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A patch member left unset means the default, not "keep": the five user members go back to their
// defaults. A caller that wants to keep one has to put its current value in the patch. Versions,
// backups, pairings and the other members are not touched.
TEST(SettingsUpdate, EmptyPatchResetsOnlyTheUserMembers) {
  TempDir dir;
  SettingsStore store(dir / "settings.json", busy_settings());
  auto r = store.update([](Settings& s) { apply_patch(s, SettingsPatch{}); });
  ASSERT_TRUE(r.has_value());
  Settings expected = busy_settings();
  expected.auto_lock_secs = 300;
  expected.lock_on_blur = false;
  expected.clipboard_clear_secs = 20;
  expected.keep_password_history = true;
  expected.quick_unlock_days = 14;
  EXPECT_EQ(*r, expected);
}

// Out-of-range values are stored as given; memory holds what reads back.
TEST(SettingsUpdate, ReloadNormalisesMemoryButNotTheFile) {
  struct Case {
    std::uint64_t auto_lock, clipboard, auto_lock_read, clipboard_read;
  };
  const Case cases[] = {
      {45, 2, 300, 5},
      {0, 0, 0, 5},
      {3600, 301, 3600, 300},
      {7200, 120, 300, 120},
  };
  TempDir dir;
  const auto file = dir / "settings.json";
  SettingsStore store(file);
  // The same store serves every row, so each update also starts from the values the previous row
  // left in memory.
  for (const auto& c : cases) {
    auto r = store.update([&](Settings& s) {
      SettingsPatch patch;
      patch.auto_lock_secs = c.auto_lock;
      patch.clipboard_clear_secs = c.clipboard;
      apply_patch(s, patch);
    });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->auto_lock_secs, c.auto_lock_read);
    EXPECT_EQ(r->clipboard_clear_secs, c.clipboard_read);
    EXPECT_EQ(store.snapshot(), *r);
    // parse_settings does not repair anything, so this shows what was really stored: in the first
    // row 45 on disk against 300 in memory.
    auto raw = parse_settings(read_text(file));
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->auto_lock_secs, c.auto_lock);
    EXPECT_EQ(raw->clipboard_clear_secs, c.clipboard);
  }
}

TEST(SettingsUpdate, AFailedWriteChangesNeitherFileNorMemory) {
  TempDir dir;
  const auto file = dir / "settings.json";
  SettingsStore store(file);
  // A first good update gives the failed ones something to damage, both on disk and in memory.
  ASSERT_TRUE(store.update([](Settings& s) { s.breach_check_enabled = true; }).has_value());
  const auto before_text = read_text(file);
  const auto before = store.snapshot();

  // Each pass lets the write get one operation further before it fails.
  for (std::size_t step = 0; step < 4; ++step) {  // open, chmod, write, sync of the temporary
    ScopedIoFaults fault(IoFaultPlan{step, ENOSPC, 0});
    auto r = store.update([](Settings& s) { s.auto_lock_secs = 60; });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text,
              vault::VaultError::storage(std::error_code(ENOSPC, std::generic_category())).text());
  }
  EXPECT_EQ(read_text(file), before_text);
  EXPECT_EQ(store.snapshot(), before);
  // No temporary file may be left behind, whichever step failed.
  EXPECT_EQ(testutil::entries(dir.path()), std::set<std::string>{"settings.json"});
}

TEST(SettingsUpdate, AFileThatDoesNotReadBackLeavesDefaultsInMemory) {
  TempDir dir;
  const auto file = dir / "settings.json";
  SettingsStore store(file, busy_settings());
  // A key that is not UTF-8 is written as given but refused when read back.
  auto r = store.update([](Settings& s) { s.seen_index_version["\xff"] = 1; });
  ASSERT_TRUE(r.has_value());
  // The write itself succeeded, so the update reports success, but its result comes from reading
  // the file back. The busy values the store began with are gone from memory too.
  EXPECT_EQ(*r, Settings{});
  EXPECT_EQ(store.snapshot(), Settings{});
}

// Once poisoned, the store no longer shows the settings it was given. An update fails before it
// calls the function, and the file never appears, because constructing the store does not write
// it.
TEST(SettingsStore, PoisonedLockGivesDefaultsAndRefusesUpdates) {
  TempDir dir;
  const auto file = dir / "settings.json";
  SettingsStore store(file, busy_settings());
  store.guarded_for_test().poison();
  EXPECT_EQ(store.snapshot(), Settings{});
  bool called = false;
  auto r = store.update([&](Settings&) { called = true; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "settings state is unavailable");
  EXPECT_FALSE(called);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Each thread counts under its own key, so a lost update shows either as a missing key or as a
// count below 15. Snapshots are taken between the updates so that reads compete with writes.
TEST(SettingsStore, ConcurrentUpdatesLoseNothing) {
  TempDir dir;
  const auto file = dir / "settings.json";
  SettingsStore store(file);
  constexpr int kThreads = 6;
  constexpr std::uint64_t kRounds = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      // 31 zeros and one letter from a to f give 32 hex digits, the same form as kIdA.
      const std::string id = std::string(31, '0') + static_cast<char>('a' + t);
      for (std::uint64_t i = 0; i < kRounds; ++i) {
        // A new key starts at zero, so the first round brings it to 1.
        EXPECT_TRUE(store.update([&](Settings& s) { s.seen_index_version[id] += 1; }).has_value());
        (void)store.snapshot();
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto s = store.snapshot();
  ASSERT_EQ(s.seen_index_version.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [id, n] : s.seen_index_version) EXPECT_EQ(n, kRounds) << id;
  // The last write to disk must be the state in memory; two updates writing in a different order
  // than they changed memory would show here.
  EXPECT_EQ(load_settings(file).settings, s);
}

}  // namespace
}  // namespace wf::app
