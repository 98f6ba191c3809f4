// The unlock that the master password and biometric unlock share: the vault
// leaves its slot while its key is unwrapped on the blocking pool and goes back
// through put_back, so the lock-out, the failure count and a lock that arrives
// meanwhile apply to both alike.
#pragma once

#include <expected>
#include <functional>

#include "wf/app/dispatch.hpp"
#include "wf/crypto/secret.hpp"
#include "wf/vault/error.hpp"
#include "wf/vault/header.hpp"

namespace wf::app::commands {

struct UnlockWith {
  // The master vault key for the vault's header. Runs on the blocking pool; it
  // owns the secret it unwraps with, which is wiped when it is dropped there.
  std::move_only_function<std::expected<crypto::Key, vault::VaultError>(const vault::VaultHeader&)>
      unwrap;
  // Only an unlock with the master password raises the rollback counter.
  bool record_seen_version;
  // The answer for a failed unwrap or Finish unlock.
  CommandError (*failure)(const vault::VaultError&);
};

// What either unlock answers when it ends without a result.
inline constexpr std::string_view kUnlockIncomplete = "Unlock did not complete.";

// No vault, another instance, an unlock already running, the lock-out, then the
// unwrap and Finish unlock; "vault:unlocked" on success.
Outcome unlock_vault(Context& ctx, UnlockWith how);

}  // namespace wf::app::commands
