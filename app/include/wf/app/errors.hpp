// What a command answers on failure: an error record (code, message and, for a
// lock-out, retryAfterSecs) or, for argument errors, a plain string. Library
// failures become records here and only here (errors.cpp), so every sentence
// the user reads for them is written once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "wf/json.hpp"
#include "wf/vault/error.hpp"

namespace wf::app {

// Texts that more than one command answers.
inline constexpr std::string_view kSettingsNotSaved = "Settings could not be saved.";
inline constexpr std::string_view kNotCurrentPassword = "That is not the current master password.";

class CommandError {
 public:
  using Kind = vault::VaultError::Kind;

  static CommandError record(std::string_view code, std::string_view message) {
    return CommandError(std::string(code), std::string(message), std::nullopt, false);
  }
  // A vault failure's code in the command's own words.
  static CommandError record(Kind kind, std::string_view message) {
    CommandError e = record(vault::VaultError(kind).code(), message);
    e.kind_ = kind;
    return e;
  }
  static CommandError from(const vault::VaultError& e);
  static CommandError from(crypto::CryptoError e);
  // Argument-decoding failures and unknown names travel as plain strings.
  static CommandError plain(std::string text) {
    return CommandError({}, std::move(text), std::nullopt, true);
  }
  static CommandError internal(std::string_view message) { return record("internal", message); }
  // A vault lock whose holder failed part-way: the state behind it cannot be trusted.
  static CommandError state_unavailable();
  // The staged-import lock, likewise.
  static CommandError import_state_unavailable();
  // The random source failed while making an identifier.
  static CommandError no_id();
  // A settings change that could not be written (or a poisoned settings lock).
  static CommandError settings_not_saved();
  // A chosen file that is no regular file, or that cannot be opened.
  static CommandError unreadable_file();

  CommandError(const vault::VaultError& e)
      : CommandError(from(e)) {}  // NOLINT: implicit on purpose

  bool is_plain() const noexcept { return plain_; }
  // Whether this is the vault failure `k` (whatever its message).
  friend bool operator==(const CommandError& e, Kind k) noexcept { return e.kind_ == k; }
  const std::string& code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }
  std::optional<std::uint64_t> retry_after_secs() const noexcept { return retry_; }

  json::Value to_json() const {
    if (plain_) return json::Value(message_);
    json::Value v = json::Value::object({{"code", code_}, {"message", message_}});
    if (retry_) v.set("retryAfterSecs", *retry_);
    return v;
  }

 private:
  CommandError(std::string code, std::string message, std::optional<std::uint64_t> retry,
               bool plain)
      : code_(std::move(code)), message_(std::move(message)), retry_(retry), plain_(plain) {}
  std::string code_;
  std::string message_;
  std::optional<std::uint64_t> retry_;
  std::optional<Kind> kind_;
  bool plain_;
};

using Outcome = std::expected<json::Value, CommandError>;

}  // namespace wf::app
