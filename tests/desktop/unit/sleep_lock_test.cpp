// The lock before sleep: the vault is locked before the sleep inhibitor goes,
// and the inhibitor goes even when the lock cannot run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_platform.hpp"
#include "wf/vault/vault.hpp"
#include "window_events.hpp"

namespace wf::desktop {
namespace {

namespace fs = std::filesystem;
using Steps = std::vector<std::string>;

// The third field is the signal's boolean argument. For PrepareForSleep, true comes before the
// system sleeps and false after it has resumed, so kSleep and kWake differ only there.
constexpr BusSignal kSleep{"org.freedesktop.login1.Manager", "PrepareForSleep", true};
constexpr BusSignal kWake{"org.freedesktop.login1.Manager", "PrepareForSleep", false};
constexpr BusSignal kScreen{"org.freedesktop.login1.Session", "Lock", true};

TEST(SleepInhibitor, LockFirstThenTheInhibitorWhateverTheLockDid) {
  struct Case {
    const char* name;
    BusSignal signal;
    bool lock_throws;
    Steps want;
  };
  // Waking only takes the inhibitor again, and a screen lock leaves it alone. The throwing cases
  // want the same steps as the quiet ones, so an exception from the lock must neither skip the
  // release nor escape handle_bus_signal.
  for (const Case& c :
       {Case{"sleep", kSleep, false, {"lock sleep", "release"}},
        Case{"sleep, lock throws", kSleep, true, {"lock sleep", "release"}},
        Case{"wake", kWake, false, {"take"}}, Case{"screen lock", kScreen, false, {"lock screen"}},
        Case{"screen lock, lock throws", kScreen, true, {"lock screen"}}}) {
    Steps steps;
    handle_bus_signal(c.signal,
                      {[&](app::LockReason r) {
                         steps.push_back(std::string("lock ") +
                                         (r == app::LockReason::sleep ? "sleep" : "screen"));
                         // The step is recorded before the throw, so a failed lock still shows in
                         // the list.
                         if (c.lock_throws) throw std::runtime_error("no state");
                       },
                       [&] { steps.push_back("release"); }, [&] { steps.push_back("take"); }});
    EXPECT_EQ(steps, c.want) << c.name;
  }
}

class SleepLock : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart; the removal below clears
    // what an earlier process with the same id left behind.
    dir_ = fs::temp_directory_path() / ("wf-sleep-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    auto s = app::start_up_in(dir_, platform_, clock_);
    ASSERT_TRUE(s) << s.error().message;
    state_ = std::move(*s);
    const std::string pw = "correct horse battery staple";
    auto v = vault::create_vault(
        state_->vault_dir(), std::span(reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size()),
        {65536, 2}, clock_.wall_ms());
    ASSERT_TRUE(v);
    ASSERT_FALSE(app::put_back(*state_, std::move(*v)));
  }
  void TearDown() override {
    // The state is destroyed before its directory is deleted, and before platform_ and clock_,
    // which it was started with.
    state_.reset();
    fs::remove_all(dir_);
  }

  // Takes the session lock itself, so it must not be called by a thread already holding a slot. A
  // poisoned or empty session counts as not unlocked.
  bool unlocked() {
    auto slot = state_->session.lock();
    return !slot.poisoned() && slot->has_value() && (*slot)->unlocked();
  }
  // The release action samples the vault at the moment it runs. It keeps a reference to the
  // caller's vector, which must outlive the returned actions.
  SignalActions real_lock(std::vector<bool>& unlocked_at_release) {
    return {[this](app::LockReason r) { app::lock_vault(*state_, r); },
            [&, this] { unlocked_at_release.push_back(unlocked()); }, [] {}};
  }

  fs::path dir_;
  app::testing::FakePlatform platform_;
  app::Clock clock_;
  std::unique_ptr<app::AppState> state_;
};

TEST_F(SleepLock, TheVaultIsLockedBeforeTheInhibitorGoesEvenWhileAnotherHolderHasTheState) {
  ASSERT_TRUE(unlocked());
  // A command's brief hold of the session: the lock waits for it, the release waits for the lock.
  std::mutex mu;
  std::condition_variable cv;
  bool held = false, done = false;
  // The session is taken before held is set, so the signal below meets a session already in use.
  // done is set only after handle_bus_signal returns; a lock that waits therefore lets the 100 ms
  // run out first.
  std::thread holder([&] {
    auto slot = state_->session.lock();
    {
      std::lock_guard lk(mu);
      held = true;
    }
    cv.notify_all();
    std::unique_lock lk(mu);
    cv.wait_for(lk, std::chrono::milliseconds(100), [&] { return done; });
  });
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return held; });
  }
  std::vector<bool> unlocked_at_release;
  handle_bus_signal(kSleep, real_lock(unlocked_at_release));
  {
    std::lock_guard lk(mu);
    done = true;
  }
  cv.notify_all();
  holder.join();
  // Exactly one entry, false: the release ran once and found the vault locked.
  EXPECT_EQ(unlocked_at_release, std::vector<bool>{false});
  auto events = platform_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "vault:locked");
}

TEST_F(SleepLock, APoisonedStateStillLetsTheSystemSleep) {
  state_->session.poison();
  std::vector<bool> unlocked_at_release;
  handle_bus_signal(kSleep, real_lock(unlocked_at_release));
  // unlocked() is false for a poisoned session anyway, so only the number of releases is checked.
  EXPECT_EQ(unlocked_at_release.size(), 1u);
}

}  // namespace
}  // namespace wf::desktop
