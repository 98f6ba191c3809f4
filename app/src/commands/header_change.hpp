// A header rewrite (password change, biometric enrolment) whose key derivations
// run without the session lock, so a Lock never waits for them.
#pragma once

#include <expected>
#include <functional>

#include "wf/app/errors.hpp"
#include "wf/app/state.hpp"
#include "wf/vault/header.hpp"

namespace wf::app::commands {

// What the vault looked like when the rewrite started.
enum class NeedsSession { no, yes };

using DeriveHeader = std::function<std::expected<vault::VaultHeader, CommandError>(
    const vault::VaultHeader& seen, const LockWatch& watch)>;

// A brief session lock copies the header (the vault must be unlocked when
// `needs` says so, else locked) and starts watching for a Lock; `derive` works on
// the copy without the lock. A second brief lock writes its header only if no
// Lock came since (locked) and the header is still the copy (vault_changed);
// otherwise nothing is written.
std::expected<void, CommandError> rewrite_header(AppState& state, NeedsSession needs,
                                                 const DeriveHeader& derive);

}  // namespace wf::app::commands
