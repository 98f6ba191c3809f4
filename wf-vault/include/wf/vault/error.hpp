// The error kinds of the vault store and the core. Each has a stable code and a
// text form for diagnostics; what the user reads is the command layer's
// (wf/app/errors.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "wf/crypto/error.hpp"

namespace wf::vault {

class VaultError {
 public:
  enum class Kind {
    wrong_password,
    locked,
    no_vault,
    vault_exists,
    not_found,
    unsupported_version,
    corrupted,
    bad_identifier,
    weak_master_password,
    already_open,
    too_large,
    rate_limited,
    crypto,
    storage,
    codec,
  };

  VaultError(Kind k) noexcept : kind_(k) {}  // NOLINT: implicit on purpose
  static VaultError rate_limited(std::uint64_t seconds) noexcept {
    VaultError e(Kind::rate_limited);
    e.seconds_ = seconds;
    return e;
  }
  static VaultError storage(std::error_code io) noexcept {
    VaultError e(Kind::storage);
    e.io_ = io;
    return e;
  }
  static VaultError from(crypto::CryptoError) noexcept { return VaultError(Kind::crypto); }

  Kind kind() const noexcept { return kind_; }
  std::string_view code() const noexcept;
  // Diagnostic text; includes the waiting time or the operating-system error.
  std::string text() const;
  // Seconds to wait, only for rate_limited.
  std::uint64_t retry_after_secs() const noexcept { return seconds_; }
  const std::error_code& io_error() const noexcept { return io_; }

  friend bool operator==(const VaultError& a, Kind k) noexcept { return a.kind_ == k; }

 private:
  Kind kind_;
  std::uint64_t seconds_ = 0;
  std::error_code io_{};
};

}  // namespace wf::vault
