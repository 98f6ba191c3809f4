/*
 * Drives the application state through the same dispatcher and lock functions the program uses,
 * over a fake platform and a clock that can be shifted. The fixture starts a state in its own
 * directory; tests then place a vault straight into the session slot, issue commands or lock_vault
 * calls, and look at the answers, the slot and the recorded events. Further tests cover the task
 * runtime, the command table, the opt-in switches and the instance lock file. The session slot is
 * shared and guarded by a lock that becomes poisoned when its holder throws.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <stdexcept>

#include "fake_platform.hpp"
#include "wf/app/dispatch.hpp"
#include "wf/app/state.hpp"

namespace wf::app {
namespace {

namespace fs = std::filesystem;

// A started state in a fresh data directory, over platform P.
template <class P>
class Started : public ::testing::Test {
 protected:
  // The process id and the test name keep tests that run side by side out of each other's
  // directory. What an earlier run left behind is removed first, so settings start from their
  // defaults.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("wf-state-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    auto s = start_up_in(dir_, platform_, clock_);
    ASSERT_TRUE(s) << s.error().message;
    state_ = std::move(*s);
  }
  // The order matters: the runtime stops first so that no task still uses the state, then the
  // state goes, and only then the directory its files are in.
  void TearDown() override {
    runtime_.shutdown();
    state_.reset();
    fs::remove_all(dir_);
  }

  // Members are destroyed in reverse order, so state_ goes before the platform and the clock it
  // was started with.
  fs::path dir_;
  P platform_;
  Clock clock_;
  TaskRuntime runtime_;
  std::unique_ptr<AppState> state_;
};

class StateTest : public Started<testing::FakePlatform> {
 protected:
  // For commands that answer before dispatch returns: got is a local captured by reference and is
  // read straight afterwards. The double dereference takes off the optional and then the Outcome.
  json::Value call(std::string_view name, json::Value args = json::Value(json::Object{})) {
    Dispatcher d(*state_, runtime_);
    std::optional<Outcome> got;
    EXPECT_TRUE(d.dispatch(name, std::move(args), [&](Outcome o) { got = std::move(o); }));
    EXPECT_TRUE(got.has_value());
    EXPECT_TRUE(got->has_value());
    return got->has_value() ? **got : json::Value();
  }

  // Fills the slot directly, with no vault files and no key derivation. An emplaced session is
  // what makes the vault unlocked; its index has version 5 and three entries, numbers the rollback
  // and item count test relies on.
  void put_vault(bool unlocked, std::int64_t deadline = 0) {
    vault::Vault v;
    v.dir = state_->vault_dir();
    v.header.vault_id = std::string(32, 'a');
    v.lockout_deadline = deadline;
    if (unlocked) {
      v.session.emplace();
      v.session->index.version = 5;
      v.session->index.entries.resize(3);
    }
    *state_->session.lock() = std::move(v);
  }
};

// With 1201 ms to go at the start, a call that takes up to 200 ms still sees between 1001 and 1201
// ms left. That rounds up to 2 seconds, where rounding down would give 1.
TEST_F(StateTest, LockOutRoundsUpAndEndsExactlyAtTheDeadline) {
  const std::int64_t now = clock_.wall_ms();
  clock_.set_wall_offset_ms(0);
  put_vault(false, now + 1001 + 200);  // some slack for the time the call takes
  const json::Value status = call("vault_status");
  const json::Value* retry = status.find("retryAfterSecs");
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(retry->as_uint(), 2u);
  // Freeze "now" at the deadline through the wall-clock offset: the member is left out.
  put_vault(false, now);
  clock_.set_wall_offset_ms(1000);
  EXPECT_EQ(call("vault_status").find("retryAfterSecs"), nullptr);
}

// The vault stays locked throughout, so the report does not need a session. One bit is changed at
// a time: the group read bit on the index alone gives "wide", then the index is put back to 0600
// so that the second "wide" can only come from the directory's 0755.
TEST_F(StateTest, PermissionsLookAtDirectoryHeaderAndIndex) {
  const fs::path vd = state_->vault_dir();
  put_vault(false);
  ::chmod(vd.c_str(), 0700);
  std::ofstream(vd / "vault.json") << "{}";
  ::chmod((vd / "vault.json").c_str(), 0600);
  EXPECT_EQ(call("vault_status").find("permissions")->as_string(), "private");  // no index: skipped
  std::ofstream(vd / "index.wfi") << "x";
  ::chmod((vd / "index.wfi").c_str(), 0640);
  EXPECT_EQ(call("vault_status").find("permissions")->as_string(), "wide");
  ::chmod((vd / "index.wfi").c_str(), 0600);
  ::chmod(vd.c_str(), 0755);
  EXPECT_EQ(call("vault_status").find("permissions")->as_string(), "wide");
}

TEST_F(StateTest, ItemCountAndRollbackOnlyWhileUnlocked) {
  // The key equals the vault id that put_vault sets; with another key the seen version would not
  // apply to this vault.
  ASSERT_TRUE(state_->settings().update(
      [](Settings& s) { s.seen_index_version[std::string(32, 'a')] = 9; }));
  // Locked, the index cannot be consulted, so the answer is 0 items and no rollback even though a
  // newer version is on record.
  put_vault(false);
  json::Value locked = call("vault_status");
  EXPECT_EQ(locked.find("itemCount")->as_uint(), 0u);
  EXPECT_FALSE(locked.find("possibleRollback")->as_bool());
  put_vault(true);
  json::Value open = call("vault_status");
  EXPECT_TRUE(open.find("unlocked")->as_bool());
  EXPECT_EQ(open.find("itemCount")->as_uint(), 3u);
  EXPECT_TRUE(open.find("possibleRollback")->as_bool());  // index 5 < seen 9
}

// The unlocked vault is still in the slot, but a poisoned lock makes its content count as absent.
// Status therefore answers as if there were no vault, and lock_vault sends no event.
TEST_F(StateTest, PoisonedSessionLockReadsAsAnEmptySlot) {
  put_vault(true);
  state_->session.poison();
  json::Value status = call("vault_status");
  EXPECT_FALSE(status.find("unlocked")->as_bool());
  EXPECT_EQ(status.find("permissions")->as_string(), "unknown");
  lock_vault(*state_, LockReason::manual);  // a no-op apart from the staged rows
  EXPECT_TRUE(platform_.events().empty());
}

// Unwinding destroys the guard while the exception is in flight, and that poisons the lock. Poison
// belongs to one lock, so the one for the pending reason stays usable.
TEST_F(StateTest, ExceptionWhileHoldingALockPoisonsIt) {
  try {
    auto slot = state_->session.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state_->session.lock().poisoned());
  EXPECT_FALSE(state_->pending_reason.lock().poisoned());
}

// No vault is placed here, so there is no session to end. The reason is kept as pending instead,
// and the later manual lock does not overwrite inactivity. Staged import rows are dropped all the
// same.
TEST_F(StateTest, LockRecordsTheFirstPendingReasonWhenTheSlotIsEmpty) {
  StagedItem item;
  item.name = crypto::SecretString("secret");
  // The guard is a temporary that is released at the end of the statement, before lock_vault needs
  // the same lock to empty the rows.
  state_->staged_import.lock()->items.push_back(std::move(item));
  lock_vault(*state_, LockReason::inactivity);
  lock_vault(*state_, LockReason::manual);
  EXPECT_EQ(*state_->pending_reason.lock(), LockReason::inactivity);
  EXPECT_TRUE(state_->staged_import.lock()->items.empty());
  EXPECT_TRUE(platform_.events().empty());
}

// Only the change from unlocked to locked sends the event, so its payload names the first reason.
// The vault itself stays in the slot without its session.
TEST_F(StateTest, LockEndsTheSessionAndTellsTheWindowOnce) {
  put_vault(true);
  lock_vault(*state_, LockReason::app_hidden);
  lock_vault(*state_, LockReason::manual);  // already locked: no second event
  auto events = platform_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "vault:locked");
  EXPECT_EQ(events[0].second, json::Value("appHidden"));
  EXPECT_FALSE((*state_->session.lock())->unlocked());
}

TEST_F(StateTest, LockHooksRunAfterTheSessionHasEndedWithoutItsLock) {
  put_vault(true);
  std::vector<bool> unlocked_at_hook;
  state_->on_lock([&] {
    // Hooks run once the session has ended, outside its lock.
    auto slot = state_->session.lock();
    unlocked_at_hook.push_back((*slot)->unlocked());
  });
  lock_vault(*state_, LockReason::manual);
  lock_vault(*state_, LockReason::manual);  // a lock of a locked vault empties caches too
  // Two entries show that the hook ran for both calls, and false in each that the session was
  // already gone.
  EXPECT_EQ(unlocked_at_hook, (std::vector<bool>{false, false}));
}

// Relies on lock_on_blur being off in fresh settings: the first loss of focus must leave the vault
// open.
TEST_F(StateTest, FocusLossLocksOnlyWithLockOnBlur) {
  put_vault(true);
  on_focus_lost(*state_);
  EXPECT_TRUE((*state_->session.lock())->unlocked());
  ASSERT_TRUE(state_->settings().update([](Settings& s) { s.lock_on_blur = true; }));
  on_focus_lost(*state_);
  EXPECT_FALSE((*state_->session.lock())->unlocked());
}

TEST_F(StateTest, ActivityMovesTheLastActivityOfAnUnlockedVault) {
  put_vault(true);
  clock_.set_wall_offset_ms(5000);
  call("vault_activity");
  // The clock was moved 5000 ms ahead, so a time stamp from before the move falls outside the 1000
  // ms of tolerance. Only one written by the command passes.
  EXPECT_GE((*state_->session.lock())->session->last_activity, clock_.wall_ms() - 1000);
}

TEST(Runtime, BlockingWorkThatEndsWithoutAResultIsIncomplete) {
  TaskRuntime rt;
  auto ok = rt.blocking([] { return 7; });
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);
  // The return type is spelled out because a lambda that only throws would be deduced as void. The
  // exception is not passed on to the caller; it shows as an empty result.
  auto failed = rt.blocking([]() -> int { throw std::runtime_error("worker died"); });
  EXPECT_FALSE(failed.has_value());
}

// A lookup by name could reach only one of two equal entries, so insert must report each name as
// new. Matching is exact in letter case and in trailing spaces.
TEST(Dispatcher, TableNamesAreUniqueAndLookupIsExact) {
  std::set<std::string_view> names;
  for (const Command& c : command_table()) EXPECT_TRUE(names.insert(c.name).second) << c.name;
  EXPECT_NE(find_command("vault_status"), nullptr);
  EXPECT_EQ(find_command("Vault_status"), nullptr);
  EXPECT_EQ(find_command("vault_status "), nullptr);
  EXPECT_EQ(find_command("vault_calibrate")->runs, Runs::task);
}

// Checks both directions: a task command needs a text for the case that it ends without a result,
// and a command of another kind must leave that text empty.
TEST(Dispatcher, EveryTaskCommandAndOnlyThoseSayWhatDidNotComplete) {
  for (const Command& c : command_table()) {
    EXPECT_EQ(c.runs == Runs::task, !c.incomplete.empty()) << c.name;
  }
  EXPECT_EQ(find_command("vault_unlock")->incomplete, "Unlock did not complete.");
}

// The opt-in switches: turning one on asks, and answers the settings as they then are.
struct Asking : testing::FakePlatform {
  bool answer = false;
  bool fail = false;
  // Counted before the throw, so a question that fails is counted too.
  int asked = 0;
  bool confirm(std::string_view, std::string_view) override {
    ++asked;
    if (fail) throw std::runtime_error("the dialog went away");
    return answer;
  }
};

class OptInTest : public Started<Asking> {
 protected:
  // Waits on a future because the answer may come from another thread. Getting it also orders that
  // thread's use of the platform's fields before the test reads them. The Outcome is returned
  // whole so that a failure can be examined.
  Outcome call(std::string_view name, bool enabled) {
    Dispatcher d(*state_, runtime_);
    std::promise<Outcome> answered;
    auto got = answered.get_future();
    EXPECT_TRUE(d.dispatch(name, json::Value::object({{"enabled", enabled}}),
                           [&](Outcome o) { answered.set_value(std::move(o)); }));
    return got.get();
  }
};

TEST_F(OptInTest, OnAsksFirstOffDoesNotAndAFailedQuestionAnswersItsText) {
  struct Switch {
    std::string_view command;
    std::string_view key;
  };
  for (const Switch sw : {Switch{"breach_set_enabled", "breachCheckEnabled"},
                          Switch{"update_set_enabled", "updateCheckEnabled"}}) {
    SCOPED_TRACE(sw.command);
    // Both switches run on the same platform object, so the count and the answer are set back for
    // each pass.
    platform_.asked = 0;
    platform_.answer = false;
    auto declined = call(sw.command, true);
    ASSERT_TRUE(declined);
    EXPECT_FALSE(declined->find(sw.key)->as_bool());
    platform_.answer = true;
    auto on = call(sw.command, true);
    ASSERT_TRUE(on);
    EXPECT_TRUE(on->find(sw.key)->as_bool());
    auto again = call(sw.command, true);  // already on: no question
    ASSERT_TRUE(again);
    // One question for the declined attempt and one for the accepted attempt; turning on what is
    // already on added none.
    EXPECT_EQ(platform_.asked, 2);
    auto off = call(sw.command, false);
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->find(sw.key)->as_bool());
    EXPECT_EQ(platform_.asked, 2);

    // The switch was just turned off, so turning it on has to ask again and runs into the throw.
    platform_.fail = true;
    auto failed = call(sw.command, true);
    platform_.fail = false;
    ASSERT_FALSE(failed);
    EXPECT_EQ(json::to_string(failed.error().to_json()),
              R"({"code":"internal","message":"Settings could not be saved."})");
  }
}

TEST(InstanceLock, HeldByFlockNotByTheFileText) {
  const fs::path dir = fs::temp_directory_path() / ("wf-lock-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Whatever an unlocked file says (a live process's id, our own, garbage), it is stale.
  for (std::string text : {" +" + std::to_string(getppid()) + "\n", std::string("0"),
                           std::string("abc"), std::to_string(getpid())}) {
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the lock is tried.
    std::ofstream(dir / ".lock") << text;
    // Lives for one pass of the loop; its destructor releases the lock and removes the file, so
    // the next pass starts with a new one.
    InstanceLockFile lock = acquire_instance_lock(dir);
    ASSERT_EQ(lock.status(), InstanceLock::taken) << text;
    std::ifstream in(dir / ".lock");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, std::to_string(getpid()));
    // The file was there before the lock was taken, so the owner-only mode has to be set on an
    // existing file too.
    EXPECT_EQ(fs::status(dir / ".lock").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A second holder (its own open file) is refused while the first lives.
    EXPECT_EQ(acquire_instance_lock(dir).status(), InstanceLock::held_elsewhere);
  }
  // Released: the file is gone and the lock can be taken again.
  EXPECT_FALSE(fs::exists(dir / ".lock"));
  EXPECT_EQ(acquire_instance_lock(dir).status(), InstanceLock::taken);
  fs::remove_all(dir);
}

// Following the link would overwrite the target with a process id. Its text must be unchanged, the
// link must still be there, and the failure is a storage error and not a lock held elsewhere.
TEST(InstanceLock, SymlinkAtTheLockPathIsRefusedAndNotFollowed) {
  const fs::path dir = fs::temp_directory_path() / ("wf-lock-link-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "target") << "keep me";
  fs::create_symlink(dir / "target", dir / ".lock");
  EXPECT_EQ(acquire_instance_lock(dir).status(), InstanceLock::storage_error);
  std::ifstream in(dir / "target");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep me");
  EXPECT_TRUE(fs::is_symlink(dir / ".lock"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace wf::app
