// The command areas. A command is its argument record (a struct with a member
// table, see wf/app/args.hpp), its body `Outcome body(Context&, Record&)` and
// its row in its area's table: command<body>("name", Runs::main), or
// command<body>("name", Runs::task, "… did not complete.").
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "wf/app/args.hpp"
#include "wf/app/dispatch.hpp"
#include "wf/app/state.hpp"
#include "wf/vault/vault.hpp"

namespace wf::app::commands {

// A dialog's answer counts only as an absolute local path; nothing otherwise.
inline std::optional<std::filesystem::path> local_path(
    std::optional<std::filesystem::path> chosen) {
  if (!chosen || chosen->empty() || !chosen->is_absolute()) return std::nullopt;
  return chosen;
}

// A save dialog's answer as a place a readable copy or a backup may go: an
// absolute local path outside the data directory (where it could replace the
// vault's own files), its folder resolved through links. Anything else is
// open_failed "That location cannot be written to.".
std::expected<std::filesystem::path, CommandError> writable_destination(
    const AppState& state, std::optional<std::filesystem::path> chosen);

// Costs for a new key: the test harness's fixed costs, else calibrated (a failed
// probe falls back to the default time cost).
vault::NewKeyCosts new_key_costs(AppState& state);

// The switch's argument.
struct EnabledArgs {
  bool enabled = false;
};
constexpr auto fields_of(json::Tag<EnabledArgs>) {
  return json::record<EnabledArgs>("EnabledArgs", json::Order::declared,
                                   json::field<&EnabledArgs::enabled>("enabled"));
}

// An opt-in switch (a feature that reaches the network): turning it on asks the
// user first, unless it is on already; turning it off does not ask. Answers the
// settings as they then are. Runs on the blocking pool: the question waits.
Outcome set_opt_in(AppState& state, bool Settings::*flag, bool enabled, std::string_view title,
                   std::string_view question);

// Tells the window the vault is locked, and why; clears a copied secret.
void announce_lock(AppState& state, LockReason reason);

namespace detail {
template <class>
struct BodyArgs;
template <class A>
struct BodyArgs<Outcome (*)(Context&, A&)> {
  using type = A;
};

template <auto Body>
Outcome run(Context& ctx, json::Value& args, std::string_view command) {
  using A = typename BodyArgs<decltype(Body)>::type;
  auto decoded = decode_args<A>(command, args);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return Body(ctx, *decoded);
}

template <auto Body>
std::expected<void, CommandError> check(json::Value& args, std::string_view command) {
  using A = typename BodyArgs<decltype(Body)>::type;
  auto decoded = decode_args<A>(command, args);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return {};
}
}  // namespace detail

// A task command names what it answers when its run ends without a result.
template <auto Body>
constexpr Command command(std::string_view name, Runs runs, std::string_view incomplete = {}) {
  return Command{name, runs, &detail::run<Body>, &detail::check<Body>, incomplete};
}

// Each area's table, in its file.
std::span<const Command> vault_commands();
std::span<const Command> settings_commands();
std::span<const Command> generate_commands();
std::span<const Command> security_commands();
std::span<const Command> item_commands();
std::span<const Command> folder_commands();
std::span<const Command> clipboard_commands();
std::span<const Command> totp_commands();
std::span<const Command> portability_commands();
std::span<const Command> file_commands();
std::span<const Command> update_commands();
std::span<const Command> breach_commands();
std::span<const Command> backup_commands();
std::span<const Command> biometric_commands();
std::span<const Command> client_commands();
std::span<const Command> ssh_agent_commands();
std::span<const Command> browser_commands();

}  // namespace wf::app::commands
