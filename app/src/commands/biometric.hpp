// What a master-password unlock does for biometric unlock: it restarts the
// limit's count and, where the keychain forgets on exit, gives the vault's
// second wrap a new key kept in memory (so the first unlock after a restart is
// always with the master password).
#pragma once

#include <optional>

#include "wf/app/state.hpp"
#include "wf/crypto/secret.hpp"
#include "wf/vault/header.hpp"

namespace wf::app::commands {

struct QuickUnlockRearm {
  std::optional<crypto::Key> mvk;  // kept only while a re-arm is due
};

// On the blocking pool, with the master vault key the password just unwrapped.
void prepare_rearm(AppState& st, const vault::VaultHeader& h, const crypto::Key& mvk,
                   QuickUnlockRearm& out);
// After the unlock succeeded; failures leave biometric unlock as it was.
void after_password_unlock(AppState& st, QuickUnlockRearm& rearm);

}  // namespace wf::app::commands
