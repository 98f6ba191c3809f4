// A platform with an in-memory plain-text clipboard that can be told to fail.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/fake_platform.hpp"

namespace wf::app::testing {

// Timer threads call in while the test thread looks at the result, so mu_ guards the fields below
// it.
class ScriptedClipboard : public FakePlatform {
 public:
  // The count goes up before the failure check, so failed reads are counted too. An empty
  // clipboard is a successful read that sets out to nullopt.
  bool clipboard_read(std::optional<crypto::SecretString>& out) override {
    std::lock_guard lk(mu_);
    ++reads_;
    if (fail_read_) return false;
    out = clip_;
    return true;
  }
  // A refused write leaves the previous text and content kind in place.
  bool clipboard_write(std::string_view text, ClipContent content) override {
    std::lock_guard lk(mu_);
    if (fail_write_) return false;
    clip_ = crypto::SecretString(text);
    content_ = content;
    return true;
  }

  // The event is recorded before waiters are woken. Taking mu_ for the notification means it
  // cannot fall between a waiter's check and its sleep, where it would be lost.
  void emit(std::string_view event, const json::Value& payload) override {
    FakePlatform::emit(event, payload);
    std::lock_guard lk(mu_);
    emitted_.notify_all();
  }
  // Waits for a timer thread's event; false if none came within a generous minute.
  bool wait_for_event(std::string_view name) {
    // The check covers the events recorded so far, so one that arrived before the call ends the
    // wait at once.
    std::unique_lock lk(mu_);
    return emitted_.wait_for(lk, std::chrono::minutes(1), [&] {
      const auto names = event_names();
      return std::find(names.begin(), names.end(), name) != names.end();
    });
  }

  // What the user does in other applications.
  void user_copies(std::string_view text) {
    std::lock_guard lk(mu_);
    clip_ = crypto::SecretString(text);
    content_ = ClipContent::plain;
  }
  ClipContent content() {
    std::lock_guard lk(mu_);
    return content_;
  }
  std::optional<std::string> text() {
    std::lock_guard lk(mu_);
    return clip_ ? std::optional<std::string>(clip_->str()) : std::nullopt;
  }
  void fail(bool read, bool write) {
    std::lock_guard lk(mu_);
    fail_read_ = read;
    fail_write_ = write;
  }
  int reads() {
    std::lock_guard lk(mu_);
    return reads_;
  }
  // Takes no lock on mu_ because wait_for_event calls it with mu_ held, and locking a std::mutex
  // twice on one thread would deadlock.
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : events()) names.push_back(e.first);
    return names;
  }

 private:
  std::mutex mu_;
  std::condition_variable emitted_;
  std::optional<crypto::SecretString> clip_;
  ClipContent content_ = ClipContent::plain;
  bool fail_read_ = false;
  bool fail_write_ = false;
  int reads_ = 0;
};

}  // namespace wf::app::testing
