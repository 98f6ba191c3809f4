// The agent's keys: the vault's SSH key items the user offered on this device,
// read while the vault is unlocked and forgotten when it locks. Each signature
// waits for the user's approval, for one request or, until the lock, for that
// key used by the program and terminal session (or process) the dialog named.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/protocol.hpp"
#include "wf/app/state.hpp"
#include "wf/crypto/ssh_key.hpp"

namespace wf::app::agent {

enum class Approval { deny, once, until_lock };

struct ApprovalAsk {
  std::string key_name;  // the item's name
  Requester who;
};
// Asks the user without blocking; `done` is called exactly once, from any thread.
using Approver = std::function<void(const ApprovalAsk&, std::function<void(Approval)> done)>;

class VaultKeys final : public KeySource, public std::enable_shared_from_this<VaultKeys> {
 public:
  // The state outlives this object and every approval still open.
  static std::shared_ptr<VaultKeys> make(AppState& state, Approver approver);

  std::vector<Identity> identities() override;
  void sign(SignRequest request, const Requester& who,
            std::function<void(std::optional<std::vector<std::uint8_t>>)> done) override;

 private:
  VaultKeys(AppState& state, Approver approver) : state_(state), approver_(std::move(approver)) {}

  struct Loaded {
    std::string item_id;
    std::string name;
    std::int64_t updated_at = 0;
    std::shared_ptr<const crypto::ssh::PrivateKey> key;
  };
  // The offered keys that read; empty while locked. The session lock is held
  // only to copy the records: passphrases are derived outside it, so a slow key
  // never keeps the vault from locking.
  std::vector<Loaded> load();
  // One try; `first` allows a second for an awaited key that was not cached.
  std::vector<Loaded> load_pass(bool first);

  // Ends at the lock, or after kAllowanceIdleMs unused, as the control socket's.
  struct Allowed {
    std::string item_id;
    Requester who;
    AccessTime last_used;
  };
  // Forgets everything when the lock count is no longer lock_seen_ (under mu_).
  void reset_if_locked_since();

  AppState& state_;
  Approver approver_;
  std::mutex mu_;
  // Everything below is for the unlock whose lock count is lock_seen_.
  std::uint64_t lock_seen_ = ~std::uint64_t{0};
  std::vector<Loaded> cache_;
  // Keys that did not read, by item id, with the updated_at they failed at: not
  // tried again until the item changes.
  std::map<std::string, std::int64_t> failed_;
  std::vector<Allowed> allowed_;
  // Item ids a request is reading now, outside the session lock; kept across a
  // lock by the readers themselves. Another request waits for them.
  std::set<std::string> reading_;
  std::condition_variable reading_done_;
};

// The offered item ids of the open vault, as kept in the settings.
std::vector<std::string> offered_keys(const Settings& s, const std::string& vault_id);

}  // namespace wf::app::agent
