// A long file job's hold on the session. It takes the session lock twice, each
// time briefly: at the start to check the vault is unlocked, start watching for
// Lock and copy what it streams with, and at the end to apply its result to the
// index as it stands then. Between the two it streams without the lock, asking
// stop_check() between chunks, so a Lock never waits for it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <utility>

#include "items/access.hpp"
#include "wf/app/errors.hpp"
#include "wf/app/state.hpp"
#include "wf/crypto/secret.hpp"
#include "wf/vault/error.hpp"
#include "wf/vault/stop.hpp"
#include "wf/vault/vault.hpp"

namespace wf::app::files {

class SessionJob {
 public:
  explicit SessionJob(AppState& state) noexcept : state_(state) {}
  SessionJob(const SessionJob&) = delete;
  SessionJob& operator=(const SessionJob&) = delete;

  // Under the session lock: the vault must be unlocked (else its error); the
  // watch starts, the folder is copied, then `f` runs on the vault to copy
  // whatever else the job needs.
  template <class F>
  auto begin(F&& f) -> decltype(f(std::declval<vault::Vault&>())) {
    return items::with_unlocked_vault(state_, [&](vault::Vault& v) {
      watch_.emplace(state_);
      dir_ = v.dir;
      return std::forward<F>(f)(v);
    });
  }

  // Under the session lock again: `f` runs only when no Lock came since begin
  // and the vault is unlocked; otherwise the answer is locked (or the empty
  // slot's error) and `f` does not run.
  template <class F>
  auto commit(F&& f) -> decltype(f(std::declval<vault::Vault&>())) {
    return items::with_unlocked_vault(
        state_, [&](vault::Vault& v) -> decltype(f(std::declval<vault::Vault&>())) {
          if (stopped()) return std::unexpected(CommandError(locked()));
          return std::forward<F>(f)(v);
        });
  }

  bool stopped() const noexcept { return watch_ && watch_->locked_since(); }
  vault::StopCheck stop_check() const {
    return [this] { return stopped(); };
  }
  // A failure while streaming: locked when a Lock came meanwhile, whatever
  // the stream itself ran into.
  vault::VaultError stopped_or(vault::VaultError e) const { return stopped() ? locked() : e; }

  // From begin's `f`: a copy of the file-wrap key for the stream.
  void copy_filewrap(const vault::Vault& v) { filewrap_ = v.session->keys.filewrap(); }

  const std::filesystem::path& dir() const noexcept { return dir_; }
  const crypto::Key& filewrap() const { return *filewrap_; }
  // Wipes the copied key once streaming no longer needs it.
  void drop_keys() noexcept { filewrap_.reset(); }

 private:
  static vault::VaultError locked() { return vault::VaultError(vault::VaultError::Kind::locked); }

  AppState& state_;
  std::optional<LockWatch> watch_;
  std::filesystem::path dir_;
  std::optional<crypto::Key> filewrap_;  // a SecretArray: wiped when reset
};

}  // namespace wf::app::files
