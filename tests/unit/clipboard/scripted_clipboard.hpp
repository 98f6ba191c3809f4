// A platform with an in-memory plain-text clipboard that can be told to fail.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/fake_platform.hpp"

namespace wf::app::testing {

class ScriptedClipboard : public FakePlatform {
 public:
  bool clipboard_read(std::optional<crypto::SecretString>& out) override {
    std::lock_guard lk(mu_);
    ++reads_;
    if (fail_read_) return false;
    out = clip_;
    return true;
  }
  bool clipboard_write(std::string_view text) override {
    std::lock_guard lk(mu_);
    if (fail_write_) return false;
    clip_ = crypto::SecretString(text);
    return true;
  }

  // What the user does in other applications.
  void user_copies(std::string_view text) {
    std::lock_guard lk(mu_);
    clip_ = crypto::SecretString(text);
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
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : events()) names.push_back(e.first);
    return names;
  }

 private:
  std::mutex mu_;
  std::optional<crypto::SecretString> clip_;
  bool fail_read_ = false;
  bool fail_write_ = false;
  int reads_ = 0;
};

}  // namespace wf::app::testing
