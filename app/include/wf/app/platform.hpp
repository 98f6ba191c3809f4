// What the core needs from the desktop around it. The GTK shell and the
// headless bridge each implement it; nothing here knows which one runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wf/crypto/secret.hpp"
#include "wf/json.hpp"

namespace wf::app {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots
};

// The system keychain's items of this application, each released only after a
// biometric check on this device. Every call answers the keychain's status code.
class Keychain {
 public:
  static constexpr int kSuccess = 0;
  static constexpr int kDuplicateItem = -25299;
  static constexpr int kItemNotFound = -25300;
  static constexpr int kMissingEntitlement = -34018;
  static constexpr int kUserCanceled = -128;
  static constexpr int kAuthFailed = -25293;
  static constexpr int kNotAvailable = -25291;

  virtual ~Keychain() = default;
  // Whether the access-control object that ties an item to biometry can be made.
  virtual bool create_access_control() = 0;
  virtual int add(std::string_view account, std::span<const std::uint8_t> value) = 0;
  virtual int update(std::string_view account, std::span<const std::uint8_t> value) = 0;
  // May wait on the system's biometric prompt. On success `out` holds the value,
  // empty when the keychain answered no data.
  virtual int read(std::string_view account, crypto::SecretBytes& out) = 0;
  virtual int remove(std::string_view account) = 0;
  // The system's prompt once, releasing nothing: confirms an enrolment where
  // storing an item does not already ask (Linux). Answers a status like read.
  virtual int confirm_presence() { return kSuccess; }
  // The method the prompt uses, as the user knows it.
  virtual std::string_view method_name() const { return "Touch ID"; }
  // Items that live in this process only: a restart forgets them.
  virtual bool forgets_on_exit() const { return false; }
  // Whether the item is held, asked without a prompt. Only a store that keeps
  // its items in this process can tell; the others answer that it may be.
  virtual bool holds(std::string_view /*account*/) { return true; }
};

// Whether a value put on the clipboard is a secret. A secret is offered with a
// hint that tells clipboard managers to keep it out of their history.
enum class ClipContent { plain, secret };

// A program's request through a local socket, as the approval dialog shows it.
struct ApprovalRequest {
  std::string title;     // the dialog's heading
  std::string program;   // the executable's path
  std::string terminal;  // "/dev/pts/3, session 4242"; empty for a program without one
  std::string action;    // what it asks, in the user's words
  // Whether allowing lasts until the vault locks (else it covers this request only).
  bool until_lock = true;
  // Two ways to allow: this request only (allow), or until the vault locks
  // (allow_until_lock); until_lock is then not used.
  bool offer_both = false;
  // The dialog's number, for withdraw_approval (0: none given).
  std::uint64_t id = 0;
};
enum class ApprovalAnswer { deny, allow, allow_until_lock };

class Platform {
 public:
  virtual ~Platform() = default;

  // Dialogs block the calling (pool) thread until the user answers; nothing means cancelled.
  virtual std::optional<std::filesystem::path> pick_file(
      std::string_view title, const std::vector<FileFilter>& filters) = 0;
  virtual std::optional<std::vector<std::filesystem::path>> pick_files(std::string_view title) = 0;
  virtual std::optional<std::filesystem::path> save_file(
      std::string_view title, std::string_view suggested_name,
      const std::vector<FileFilter>& filters) = 0;
  virtual bool confirm(std::string_view title, std::string_view message) = 0;

  // Plain-text clipboard. A read answers false when the clipboard cannot be read.
  virtual bool clipboard_read(std::optional<crypto::SecretString>& out) = 0;
  virtual bool clipboard_write(std::string_view text, ClipContent content) = 0;

  // Hands a web link to the desktop's opener; false when it could not be started.
  virtual bool open_url(std::string_view url) = 0;

  virtual Keychain& keychain() = 0;

  // Asks the user to allow a program's request without blocking the caller:
  // `done` is called exactly once, from any thread, possibly before this returns.
  // A platform that cannot ask denies.
  virtual void request_approval(const ApprovalRequest& /*request*/,
                                std::function<void(ApprovalAnswer)> done) {
    done(ApprovalAnswer::deny);
  }
  // Closes the dialog of request_approval's `request.id` if it is still open:
  // the request has gone. Its `done` is then no longer wanted; a platform may
  // still call it (the caller ignores it).
  virtual void withdraw_approval(std::uint64_t /*id*/) {}
  // Brings the window to the front (its lock screen when the vault is locked).
  virtual void present_window() {}

  // Broadcasts an event to the window; may be called from any thread; failures are dropped.
  virtual void emit(std::string_view event, const json::Value& payload) = 0;
};

}  // namespace wf::app
