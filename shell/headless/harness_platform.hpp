// The platform of the headless bridge: scripted dialogs, an in-memory
// clipboard, a recording opener and a scripted in-memory keychain. Events and
// replies are written as JSON lines on stdout.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "wf/app/platform.hpp"

namespace wf::bridge {

// One JSON object per line, written whole and flushed, from any thread.
class LineWriter {
 public:
  void write(const json::Value& v);

 private:
  std::mutex mu_;
};

// An in-memory keychain that answers like the system's unless a status is
// scripted for an operation, and records every call. Like the desktop's on
// Linux it cannot make the access-control object until told it can, so the
// page sees what a Linux user sees unless a test asks for more.
class ScriptedKeychain : public app::Keychain {
 public:
  struct Script {
    bool access_control = false;
    int add = 0, update = 0, read = 0, remove = 0;  // 0: behave as a real store
    int confirm = 0;                                // the enrolment's prompt
    // As the desktop's on Linux: kept in memory only, behind system authentication.
    bool memory_only = false;
  };
  Script script();
  using Items = std::map<std::string, crypto::SecretBytes, std::less<>>;
  void set_script(const Script& s);
  void set_items(Items items);
  // While held, reads wait as on a biometric prompt that nobody has answered yet.
  void hold_reads(bool hold);
  // {"items": {account: hex value}, "calls": [[operation, account], ...],
  //  "readsWaiting": n}
  json::Value report();

  bool create_access_control() override;
  int add(std::string_view account, std::span<const std::uint8_t> value) override;
  int update(std::string_view account, std::span<const std::uint8_t> value) override;
  int read(std::string_view account, crypto::SecretBytes& out) override;
  int remove(std::string_view account) override;
  int confirm_presence() override;
  std::string_view method_name() const override;
  bool forgets_on_exit() const override;
  bool holds(std::string_view account) override;

 private:
  void note(std::string_view op, std::string_view account);  // under mu_
  mutable std::mutex mu_;
  Script script_;
  Items items_;
  std::vector<std::pair<std::string, std::string>> calls_;
  std::condition_variable released_;
  bool hold_reads_ = false;
  int reads_waiting_ = 0;
};

class HarnessPlatform : public app::Platform {
 public:
  explicit HarnessPlatform(LineWriter& out) : out_(out) {}

  // Controls.
  void queue_dialog_answers(const json::Array& answers);
  // Approval dialogs kept open by a "hold" answer: their ids, oldest first.
  json::Value held_approvals();
  // Answers a held approval dialog as a queued answer would; false when none has that id.
  bool answer_held(std::uint64_t id, const json::Value& answer);
  std::optional<std::string> clipboard_text();
  // Whether the text was offered as a secret (the desktop's password-manager hint).
  bool clipboard_secret();
  void clipboard_set(std::string_view text);
  void clipboard_fail(std::optional<bool> read, std::optional<bool> write);
  json::Value opened();
  void set_open_fails(bool fail);
  ScriptedKeychain& scripted_keychain() { return keychain_; }

  // Platform.
  std::optional<std::filesystem::path> pick_file(
      std::string_view title, const std::vector<app::FileFilter>& filters) override;
  std::optional<std::vector<std::filesystem::path>> pick_files(std::string_view title) override;
  std::optional<std::filesystem::path> save_file(
      std::string_view title, std::string_view suggested_name,
      const std::vector<app::FileFilter>& filters) override;
  bool confirm(std::string_view title, std::string_view message) override;
  bool clipboard_read(std::optional<crypto::SecretString>& out) override;
  bool clipboard_write(std::string_view text, app::ClipContent content) override;
  bool open_url(std::string_view url) override;
  app::Keychain& keychain() override { return keychain_; }
  void emit(std::string_view event, const json::Value& payload) override;
  // Scripted by the same answers as the other dialogs: true allows, "untilLock"
  // allows until the lock, "hold" keeps the dialog open until answer_held or a
  // withdrawal, anything else denies.
  void request_approval(const app::ApprovalRequest& request,
                        std::function<void(app::ApprovalAnswer)> done) override;
  // Tells the test as a "harness:withdrawn" event.
  void withdraw_approval(std::uint64_t id) override;
  // Tells the test as a "harness:present" event.
  void present_window() override;

 private:
  json::Value next_answer(std::string_view kind, std::string_view title,
                          std::optional<std::string_view> suggested,
                          const std::vector<app::FileFilter>& filters,
                          std::optional<std::string_view> message);

  LineWriter& out_;
  std::mutex mu_;
  std::deque<json::Value> answers_;
  std::map<std::uint64_t, std::function<void(app::ApprovalAnswer)>> held_;
  std::optional<crypto::SecretString> clipboard_;
  app::ClipContent clipboard_content_ = app::ClipContent::plain;
  bool fail_read_ = false;
  bool fail_write_ = false;
  json::Array opened_;
  bool open_fails_ = false;
  ScriptedKeychain keychain_;
};

}  // namespace wf::bridge
