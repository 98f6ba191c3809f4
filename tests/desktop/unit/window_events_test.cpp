/*
 * Checks that dropped files are turned into paths and handed to a worker on another thread, and
 * that system bus signals map to the right lock reason. The drop tests start a real application
 * state in a temporary directory with a fake platform, whose recorded events show what the worker
 * reported. Workers run concurrently with the test, so each test joins them before reading
 * unguarded results.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fake_platform.hpp"
#include "window_events.hpp"

namespace wf::desktop {
namespace {

namespace fs = std::filesystem;

class DesktopDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id gives each test process a directory of its own.
    dir_ = fs::temp_directory_path() / ("wf-desktop-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    auto s = app::start_up_in(dir_, platform_, clock_);
    ASSERT_TRUE(s) << s.error().message;
    state_ = std::move(*s);
  }
  void TearDown() override {
    // The state must be gone before the directory it works in is removed.
    state_.reset();
    fs::remove_all(dir_);
  }

  fs::path dir_;
  app::testing::FakePlatform platform_;
  app::Clock clock_;
  std::unique_ptr<app::AppState> state_;
};

TEST_F(DesktopDrop, DroppedFilesGoToTheWorkerOnAThreadOfItsOwn) {
  // mu guards everything the workers write below. Once the handler's scope has ended and its
  // threads are joined, the results are read without it.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<fs::path>> batches;
  std::vector<std::thread::id> threads;
  app::AppState* seen_state = nullptr;
  bool release = false;
  {
    DropHandler drops(*state_, [&](app::AppState& st, std::vector<fs::path> paths) {
      std::unique_lock lk(mu);
      seen_state = &st;
      batches.push_back(std::move(paths));
      threads.push_back(std::this_thread::get_id());
      cv.notify_all();
      cv.wait(lk, [&] { return release; });  // the handler must not wait for this
    });
    EXPECT_TRUE(drops.on_drop("file:///tmp/a.txt\r\nfile:///tmp/b%20c.txt\r\n"));
    EXPECT_TRUE(drops.on_drop("file:///tmp/d.bin"));
    {
      std::unique_lock lk(mu);
      // Both workers must arrive while release is still false, so they have to run at the same
      // time; a single thread serving drops in turn would hang here. Waiting gives up mu, which
      // lets the workers in.
      cv.wait(lk, [&] { return batches.size() == 2; });
      release = true;
      cv.notify_all();
    }
  }  // joins
  ASSERT_EQ(batches.size(), 2u);
  // The workers may arrive in either order, so the batches are sorted before they are compared.
  // The thread ids are only checked for being different and need no sorting.
  std::sort(batches.begin(), batches.end());
  EXPECT_EQ(batches[0], (std::vector<fs::path>{"/tmp/a.txt", "/tmp/b c.txt"}));
  EXPECT_EQ(batches[1], (std::vector<fs::path>{"/tmp/d.bin"}));
  EXPECT_EQ(seen_state, state_.get());
  for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
  // Both threads were alive together, so neither id can be a reused one.
  EXPECT_NE(threads[0], threads[1]);
}

TEST_F(DesktopDrop, DropsWithoutLocalFilesStartNothing) {
  int calls = 0;
  DropHandler drops(*state_, [&](app::AppState&, std::vector<fs::path>) { ++calls; });
  EXPECT_FALSE(drops.on_drop("https://example.com/x\r\n"));
  EXPECT_FALSE(drops.on_drop("# only a comment\r\n"));
  EXPECT_FALSE(drops.on_drop(""));
  // calls is a plain int, so any worker started by mistake must finish before it is read.
  drops.join();
  EXPECT_EQ(calls, 0);
}

// Without a worker argument the handler uses its default one. on_drop still returns true, because
// the list named a local file; the failure is reported later, as an event from the worker.
TEST_F(DesktopDrop, ADropWithNoVaultOpenIsReportedAndWritesNothing) {
  DropHandler drops(*state_);
  EXPECT_TRUE(drops.on_drop("file:///tmp/whatever.txt"));
  drops.join();
  const auto events = platform_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "files:add-failed");
  EXPECT_TRUE(events[0].second.is_string());
  EXPECT_FALSE(fs::exists(state_->vault_dir() / "blobs"));
}

// The interface, the member and the argument all count: ActiveChanged locks only when true and
// only from a listed screen saver, and waking gives no reason.
TEST(DesktopSystemLock, SignalsThatLockAndTheirReasons) {
  using app::LockReason;
  struct Case {
    BusSignal signal;
    std::optional<LockReason> reason;
  } cases[] = {
      {{"org.freedesktop.login1.Manager", "PrepareForSleep", true}, LockReason::sleep},
      {{"org.freedesktop.login1.Manager", "PrepareForSleep", false}, std::nullopt},
      {{"org.freedesktop.login1.Session", "Lock", true}, LockReason::screen_lock},
      {{"org.freedesktop.login1.Session", "Unlock", true}, std::nullopt},
      {{"org.freedesktop.ScreenSaver", "ActiveChanged", true}, LockReason::screen_lock},
      {{"org.gnome.ScreenSaver", "ActiveChanged", true}, LockReason::screen_lock},
      {{"org.mate.ScreenSaver", "ActiveChanged", true}, LockReason::screen_lock},
      {{"org.cinnamon.ScreenSaver", "ActiveChanged", true}, LockReason::screen_lock},
      {{"org.gnome.ScreenSaver", "ActiveChanged", false}, std::nullopt},
      {{"org.example.Other", "ActiveChanged", true}, std::nullopt},
      {{"org.freedesktop.login1.Manager", "PrepareForShutdown", true}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lock_reason_for(c.signal), c.reason)
        << c.signal.interface << "." << c.signal.member << "(" << c.signal.argument << ")";
  }
  EXPECT_EQ(app::to_text(LockReason::screen_lock), "screenLock");
}

}  // namespace
}  // namespace wf::desktop
