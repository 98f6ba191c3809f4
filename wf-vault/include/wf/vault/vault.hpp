// The open vault and, while unlocked, its session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace wf::vault {

struct Session {
  std::uint64_t index_version = 0;
  std::size_t item_count = 0;
  std::int64_t unlocked_at_ms = 0;
  std::int64_t last_activity_ms = 0;
};

struct Vault {
  std::filesystem::path dir;
  std::string vault_id;  // 32 lowercase hex characters
  std::uint32_t failed_attempts = 0;
  std::int64_t lockout_deadline_ms = 0;  // 0: no lock-out
  std::optional<Session> session;

  bool unlocked() const noexcept { return session.has_value(); }
  // Drops the session; its keys and secrets are wiped by their owners.
  void end_session() noexcept { session.reset(); }
};

}  // namespace wf::vault
