// One-time codes: the current code of an item, a preview of typed setup text,
// and copying the current code.
#include <array>

#include "clipboard_internal.hpp"
#include "commands/commands.hpp"
#include "commands/read_item.hpp"
#include "wf/crypto/totp.hpp"

namespace wf::app::commands {

namespace {

// One answer for both ways a setup can fail here, text that does not parse and a setup that yields
// no code, so callers need not tell them apart.
CommandError invalid_totp() {
  return CommandError::record("invalid_totp",
                              "That does not look like an authenticator secret or setup link.");
}

// A code with the timing that belongs to it. The code stays a SecretString until a handler writes
// it into its reply or onto the clipboard.
struct CurrentCode {
  crypto::SecretString code;
  std::uint64_t seconds_remaining;
  std::uint64_t period;
  std::uint32_t digits;
};

// Whole seconds, rounded down: 59,999 ms gives 59.
std::uint64_t now_secs(Context& ctx) {
  return static_cast<std::uint64_t>(ctx.state.clock().wall_ms() / 1000);  // never negative
}

// The caller reads the clock once and passes the time in, so the code and its remaining seconds
// describe the same moment. Two readings could fall either side of a period boundary and pair an
// old code with a fresh countdown.
std::expected<CurrentCode, CommandError> code_now(const crypto::TotpSetup& setup, std::uint64_t t) {
  auto code = crypto::generate_totp(setup, t);
  if (!code) return std::unexpected(invalid_totp());
  return CurrentCode{std::move(*code), crypto::totp_seconds_remaining(setup, t), setup.period,
                     setup.digits};
}

// The item's stored setup and its code at the current time.
std::expected<CurrentCode, CommandError> item_code(Context& ctx, const IdArgs& args) {
  // Declared outside the block so that only the setup text outlives the record, which is gone
  // before the text is parsed and the code generated.
  std::optional<crypto::SecretString> text;
  {
    auto record = read_item_record(ctx.state, args.id);
    if (!record) return std::unexpected(record.error());
    text = std::move(record->totp);
  }
  // An item that exists but has no setup stored answers not_found too.
  if (!text) return std::unexpected(CommandError::from(vault::VaultError::Kind::not_found));
  auto setup = crypto::parse_totp_setup(text->view());
  if (!setup) return std::unexpected(invalid_totp());
  return code_now(*setup, now_secs(ctx));
}

struct PreviewArgs {
  crypto::SecretString input;
};
constexpr auto fields_of(json::Tag<PreviewArgs>) {
  return json::record<PreviewArgs>("PreviewArgs", json::Order::declared,
                                   json::field<&PreviewArgs::input>("input"));
}

Outcome totp_code(Context& ctx, IdArgs& args) {
  auto current = item_code(ctx, args);
  if (!current) return std::unexpected(current.error());
  return json::Value::object({{"code", current->code.str()},
                              {"secondsRemaining", current->seconds_remaining},
                              {"period", current->period},
                              {"digits", current->digits}});
}

// Works on the typed text alone: no item is read and nothing is stored. The fields come from the
// parsed setup, so the user sees how the text was understood.
Outcome totp_preview(Context& ctx, PreviewArgs& args) {
  auto setup = crypto::parse_totp_setup(args.input.view());
  if (!setup) return std::unexpected(invalid_totp());
  auto current = code_now(*setup, now_secs(ctx));
  if (!current) return std::unexpected(current.error());
  // A label the setup text does not carry becomes JSON null, so the key is present either way.
  auto text_or_null = [](const std::optional<std::string>& s) {
    return s ? json::Value(*s) : json::Value();
  };
  return json::Value::object({{"issuer", text_or_null(setup->issuer)},
                              {"account", text_or_null(setup->account)},
                              {"algorithm", crypto::to_string(setup->algorithm)},
                              {"digits", current->digits},
                              {"period", current->period},
                              {"code", current->code.str()},
                              {"secondsRemaining", current->seconds_remaining}});
}

// The code goes to the clipboard only; the reply is null and does not repeat it.
Outcome totp_copy(Context& ctx, IdArgs& args) {
  const std::uint64_t delay = ctx.state.settings().snapshot().clipboard_clear_secs;
  auto current = item_code(ctx, args);
  if (!current) return std::unexpected(current.error());
  auto copied = clipboard::copy_with_clear(ctx.state.platform(), current->code.view(),
                                           ClipContent::secret, delay);
  if (!copied) return std::unexpected(copied.error());
  return json::Value();
}

}  // namespace

std::span<const Command> totp_commands() {
  // Static, because the returned span points into this array after the function has returned.
  static constexpr std::array kCommands = {
      command<totp_code>("totp_code", Runs::main),
      command<totp_preview>("totp_preview", Runs::main),
      command<totp_copy>("totp_copy", Runs::main),
  };
  return kCommands;
}

}  // namespace wf::app::commands
