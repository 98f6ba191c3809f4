// A platform that records events and answers nothing else; for core tests.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "wf/app/platform.hpp"

namespace wf::app::testing {

// A keychain in which nothing can be stored: access control cannot be created, adding and updating
// fail with -1, and reading or removing finds no item. Reading leaves the output buffer as it was.
class NullKeychain : public Keychain {
 public:
  bool create_access_control() override { return false; }
  int add(std::string_view, std::span<const std::uint8_t>) override { return -1; }
  int update(std::string_view, std::span<const std::uint8_t>) override { return -1; }
  int read(std::string_view, crypto::SecretBytes&) override { return kItemNotFound; }
  int remove(std::string_view) override { return kItemNotFound; }
};

class FakePlatform : public Platform {
 public:
  std::optional<std::filesystem::path> pick_file(std::string_view,
                                                 const std::vector<FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::vector<std::filesystem::path>> pick_files(std::string_view) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> save_file(std::string_view, std::string_view,
                                                 const std::vector<FileFilter>&) override {
    return std::nullopt;
  }
  // Declines each question; a test that needs consent overrides this.
  bool confirm(std::string_view, std::string_view) override { return false; }
  // Succeeds with an empty clipboard. The reset matters because the caller may pass in an optional
  // that still holds a value.
  bool clipboard_read(std::optional<crypto::SecretString>& out) override {
    out.reset();
    return true;
  }
  bool clipboard_write(std::string_view, ClipContent) override { return true; }
  bool open_url(std::string_view) override { return true; }
  Keychain& keychain() override { return keychain_; }
  // Stores its own copy of the name, since the view need not outlive the call, and takes the lock
  // because events may come from a worker thread.
  void emit(std::string_view event, const json::Value& payload) override {
    std::lock_guard lk(mu_);
    events_.emplace_back(std::string(event), payload);
  }

  // Returns a copy made under the lock, so a test can walk it while further events arrive.
  std::vector<std::pair<std::string, json::Value>> events() {
    std::lock_guard lk(mu_);
    return events_;
  }

 private:
  // Guards events_ only.
  std::mutex mu_;
  std::vector<std::pair<std::string, json::Value>> events_;
  NullKeychain keychain_;
};

}  // namespace wf::app::testing
