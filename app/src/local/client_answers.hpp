// What the local clients (the terminal's and the browser's) are told of the
// vault, worked out one way for both.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "wf/app/errors.hpp"
#include "wf/app/state.hpp"
#include "wf/crypto/secret.hpp"
#include "wf/vault/record.hpp"

namespace wf::app::local {

// "unlocked", "locked" (also while an unlock runs) or "no_vault".
std::string_view vault_state(AppState& state);

// The record's one-time code now and the seconds it has left; not_found
// without a code, invalid_totp when its setup does not read.
std::expected<std::pair<crypto::SecretString, std::uint64_t>, CommandError> current_code(
    const vault::ItemSecret& record, std::int64_t wall_ms);

}  // namespace wf::app::local
