// Copy with delayed clear, the clear-now rule at lock, clipboard_clear and the
// web-link check. The timer is replaced by a recorder so each delayed clear runs
// when the test says; one test lets a real timer thread run.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "clipboard_internal.hpp"
#include "scripted_clipboard.hpp"

namespace wf::app::clipboard {
namespace {

using testing::ScriptedClipboard;
using Names = std::vector<std::string>;

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_now(platform_);  // nothing recorded, every earlier timer cancelled
    seen_ = platform_.events().size();
  }

  // Copies without starting a thread; the delayed clear is kept for run().
  PendingClear copy(std::string_view value, std::uint64_t delay = 20) {
    std::optional<PendingClear> started;
    auto r = copy_with_clear(platform_, value, ClipContent::secret, delay,
                             [&](Platform&, PendingClear p) { started = std::move(p); });
    EXPECT_TRUE(r.has_value());
    EXPECT_TRUE(started.has_value());
    return started ? std::move(*started) : PendingClear{};
  }

  // Event names since the last call.
  Names new_events() {
    auto all = platform_.events();
    Names names;
    for (std::size_t i = seen_; i < all.size(); ++i) names.push_back(all[i].first);
    seen_ = all.size();
    return names;
  }

  std::optional<std::string> last() {
    auto v = last_copied();
    return v ? std::optional<std::string>(v->str()) : std::nullopt;
  }

  ScriptedClipboard platform_;
  std::size_t seen_ = 0;
};

TEST_F(ClipboardTest, CopyWritesRecordsAnnouncesAndStartsTheTimer) {
  const std::uint64_t before = copy_counter();
  PendingClear p = copy("hunter2", 45);
  EXPECT_EQ(platform_.text(), "hunter2");
  EXPECT_EQ(platform_.content(), ClipContent::secret);
  EXPECT_EQ(last(), "hunter2");
  EXPECT_EQ(copy_counter(), before + 1);
  EXPECT_EQ(p.generation, before + 1);
  EXPECT_EQ(p.delay_secs, 45u);
  auto events = platform_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "clipboard:copied");
  EXPECT_EQ(events.back().second.as_uint(), 45u);
}

TEST_F(ClipboardTest, FailedWriteChangesNothing) {
  copy("earlier");
  new_events();
  platform_.fail(false, true);
  const std::uint64_t before = copy_counter();
  bool started = false;
  auto r = copy_with_clear(platform_, "secret", ClipContent::secret, 20,
                           [&](Platform&, PendingClear) { started = true; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "clipboard_error");
  EXPECT_EQ(r.error().message(), "The clipboard could not be written.");
  EXPECT_FALSE(started);
  EXPECT_EQ(copy_counter(), before);
  EXPECT_EQ(last(), "earlier");
  EXPECT_EQ(new_events(), Names{});
}

TEST_F(ClipboardTest, DelayedClearEmptiesAnUnchangedClipboard) {
  PendingClear p = copy("s3cret");
  new_events();
  const std::uint64_t before = copy_counter();
  run_delayed_clear(platform_, p);
  EXPECT_EQ(platform_.text(), "");
  EXPECT_EQ(platform_.content(), ClipContent::plain);  // the empty text is no secret
  EXPECT_EQ(last(), std::nullopt);
  EXPECT_EQ(copy_counter(), before + 1);
  EXPECT_EQ(new_events(), Names{"clipboard:cleared"});
  // A lock afterwards has nothing left to clear.
  clear_if_unchanged(platform_);
  EXPECT_EQ(new_events(), Names{});
}

TEST_F(ClipboardTest, OnlyTheNewestCopysClearActs) {
  PendingClear a = copy("A");
  PendingClear b = copy("B");
  new_events();
  run_delayed_clear(platform_, a);
  EXPECT_EQ(platform_.text(), "B");
  EXPECT_EQ(last(), "B");
  EXPECT_EQ(new_events(), Names{});
  run_delayed_clear(platform_, b);
  EXPECT_EQ(platform_.text(), "");
  EXPECT_EQ(new_events(), Names{"clipboard:cleared"});
}

TEST_F(ClipboardTest, DelayedClearLeavesWhatTheUserCopiedSince) {
  PendingClear a = copy("A");
  platform_.user_copies("shopping list");
  new_events();
  const std::uint64_t before = copy_counter();
  run_delayed_clear(platform_, a);
  EXPECT_EQ(platform_.text(), "shopping list");
  EXPECT_EQ(copy_counter(), before);
  EXPECT_EQ(new_events(), Names{});
  // An empty clipboard is "something else" too: it is left alone.
  PendingClear b = copy("B");
  platform_.user_copies("");
  run_delayed_clear(platform_, b);
  EXPECT_EQ(platform_.text(), "");
  EXPECT_EQ(last(), "B");
}

TEST_F(ClipboardTest, DelayedClearReportsAnUnreadableClipboard) {
  PendingClear a = copy("A");
  new_events();
  platform_.fail(true, false);
  run_delayed_clear(platform_, a);
  platform_.fail(false, false);
  EXPECT_EQ(platform_.text(), "A");
  EXPECT_EQ(last(), "A");
  EXPECT_EQ(new_events(), Names{"clipboard:clear-failed"});
}

TEST_F(ClipboardTest, AFailedWriteDuringTheClearStillCountsAsCleared) {
  PendingClear a = copy("A");
  new_events();
  platform_.fail(false, true);
  run_delayed_clear(platform_, a);
  platform_.fail(false, false);
  EXPECT_EQ(last(), std::nullopt);
  EXPECT_EQ(new_events(), Names{"clipboard:cleared"});
}

TEST_F(ClipboardTest, LockClearsAnUnchangedClipboardAndCancelsThePendingClear) {
  PendingClear a = copy("A");
  new_events();
  const std::uint64_t before = copy_counter();
  clear_if_unchanged(platform_);
  EXPECT_EQ(platform_.text(), "");
  EXPECT_EQ(last(), std::nullopt);
  EXPECT_EQ(copy_counter(), before + 1);
  EXPECT_EQ(new_events(), Names{"clipboard:cleared"});
  // The user copies the same text again by hand: the old timer must not touch it.
  platform_.user_copies("A");
  run_delayed_clear(platform_, a);
  EXPECT_EQ(platform_.text(), "A");
  EXPECT_EQ(new_events(), Names{});
}

TEST_F(ClipboardTest, LockForgetsButKeepsWhatTheUserCopiedSince) {
  PendingClear a = copy("A");
  platform_.user_copies("mine");
  new_events();
  const std::uint64_t before = copy_counter();
  clear_if_unchanged(platform_);
  EXPECT_EQ(platform_.text(), "mine");
  EXPECT_EQ(last(), std::nullopt);
  EXPECT_EQ(copy_counter(), before);
  EXPECT_EQ(new_events(), Names{});
  // Forgotten: the user copying A back is not the program's copy any more, for
  // the next lock and for the copy's own timer alike.
  platform_.user_copies("A");
  clear_if_unchanged(platform_);
  EXPECT_EQ(platform_.text(), "A");
  run_delayed_clear(platform_, a);
  EXPECT_EQ(platform_.text(), "A");
  EXPECT_EQ(new_events(), Names{});
}

TEST_F(ClipboardTest, LockWithNothingRecordedDoesNotLookAtTheClipboard) {
  platform_.user_copies("foreign");
  const int reads = platform_.reads();
  clear_if_unchanged(platform_);
  EXPECT_EQ(platform_.reads(), reads);
  EXPECT_EQ(platform_.text(), "foreign");
  EXPECT_EQ(new_events(), Names{});
}

TEST_F(ClipboardTest, LockThatCannotReadKeepsTheValueForTheNextLock) {
  copy("A");
  new_events();
  platform_.fail(true, false);
  clear_if_unchanged(platform_);
  EXPECT_EQ(new_events(), Names{"clipboard:clear-failed"});
  EXPECT_EQ(last(), "A");
  platform_.fail(false, true);  // now the write fails: still counts as cleared
  clear_if_unchanged(platform_);
  EXPECT_EQ(new_events(), Names{"clipboard:cleared"});
  EXPECT_EQ(last(), std::nullopt);
}

TEST_F(ClipboardTest, TimerStillClearsWhatALockCouldNotRead) {
  PendingClear a = copy("A");
  platform_.fail(true, false);
  clear_if_unchanged(platform_);
  platform_.fail(false, false);
  new_events();
  run_delayed_clear(platform_, a);
  EXPECT_EQ(platform_.text(), "");
  EXPECT_EQ(last(), std::nullopt);
  EXPECT_EQ(new_events(), Names{"clipboard:cleared"});
}

TEST_F(ClipboardTest, ClearNowEmptiesWhateverIsThereAndCancelsPendingClears) {
  PendingClear a = copy("A");
  platform_.user_copies("never copied by us");
  new_events();
  const std::uint64_t before = copy_counter();
  clear_now(platform_);
  EXPECT_EQ(platform_.text(), "");
  EXPECT_EQ(last(), std::nullopt);
  EXPECT_EQ(copy_counter(), before + 1);
  platform_.user_copies("A");
  run_delayed_clear(platform_, a);
  EXPECT_EQ(platform_.text(), "A");
  // No events, and a failing write is ignored.
  platform_.fail(false, true);
  clear_now(platform_);
  platform_.fail(false, false);
  EXPECT_EQ(copy_counter(), before + 2);
  EXPECT_EQ(new_events(), Names{});
}

TEST(ClipboardTimer, RealThreadClearsAfterItsDelay) {
  ScriptedClipboard platform;
  clear_now(platform);
  ASSERT_TRUE(copy_with_clear(platform, "thread", ClipContent::secret, 0).has_value());
  EXPECT_TRUE(platform.wait_for_event("clipboard:cleared"));  // no timing is asserted
  cancel_timers();  // the thread may still be finishing; the platform outlives it
  EXPECT_EQ(platform.event_names(), (Names{"clipboard:copied", "clipboard:cleared"}));
  EXPECT_EQ(platform.text(), "");
  EXPECT_EQ(last_copied(), std::nullopt);
}

TEST(ClipboardTimer, CancelEndsWaitingTimersWithoutTheirClear) {
  {
    ScriptedClipboard platform;
    clear_now(platform);
    ASSERT_TRUE(copy_with_clear(platform, "first", ClipContent::secret, 3600).has_value());
    ASSERT_TRUE(copy_with_clear(platform, "second", ClipContent::secret, 3600).has_value());
    cancel_timers();  // returns only once both threads are done with the platform
    EXPECT_EQ(platform.event_names(), (Names{"clipboard:copied", "clipboard:copied"}));
    EXPECT_EQ(platform.text(), "second");
  }  // a thread touching the platform after this would be a use after free
  // Timers started after a cancel run as usual.
  ScriptedClipboard platform;
  ASSERT_TRUE(copy_with_clear(platform, "third", ClipContent::secret, 0).has_value());
  EXPECT_TRUE(platform.wait_for_event("clipboard:cleared"));
  cancel_timers();
  EXPECT_EQ(platform.event_names(), (Names{"clipboard:copied", "clipboard:cleared"}));
}

TEST(ClipboardWebLink, OnlyHttpAndHttpsPass) {
  struct Case {
    std::string_view value;
    bool ok;
  };
  const Case cases[] = {
      {"https://example.com", true},
      {"http://example.com/a?b=c", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"HtTp://x", true},
      {"  https://example.com  ", true},
      {"\t\nhttp://x", true},
      {"\xC2\xA0https://x", true},  // Unicode white space is trimmed too
      {"https://", true},
      {"", false},
      {"   ", false},
      {"example.com", false},
      {"www.example.com", false},
      {"javascript:alert(1)", false},
      {"JavaScript://%0aalert(1)", false},
      {"file:///etc/passwd", false},
      {"data:text/html,hi", false},
      {"ftp://example.com", false},
      {"mailto:a@b.c", false},
      {"-https://x", false},
      {"https:/x", false},
      {"http:", false},
      {"xhttps://x", false},
      {"\"https://x\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_web_link(c.value), c.ok) << "'" << c.value << "'";
}

}  // namespace
}  // namespace wf::app::clipboard
