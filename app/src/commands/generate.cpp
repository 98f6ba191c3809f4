// Password and passphrase generation.
#include <array>

#include "commands/commands.hpp"
#include "wf/crypto/generate.hpp"

namespace wf::crypto {

// Beside the request types, where argument-dependent lookup finds them.
constexpr auto fields_of(json::Tag<PasswordRequest>) {
  using R = PasswordRequest;
  // The length and the four character class switches are not marked optional, while the exclusions
  // and minimums are. Lowercase has a switch but no minimum of its own. The strings are the keys
  // the window sends, so renaming a member does not change them.
  return json::record<R>("PasswordRequest", json::Order::declared,
                         json::field<&R::length>("length"), json::field<&R::lowercase>("lowercase"),
                         json::field<&R::uppercase>("uppercase"), json::field<&R::digits>("digits"),
                         json::field<&R::symbols>("symbols"),
                         json::field<&R::exclude>("exclude", json::optional),
                         json::field<&R::avoid_ambiguous>("avoidAmbiguous", json::optional),
                         json::field<&R::min_uppercase>("minUppercase", json::optional),
                         json::field<&R::min_digits>("minDigits", json::optional),
                         json::field<&R::min_symbols>("minSymbols", json::optional));
}

constexpr auto fields_of(json::Tag<PassphraseRequest>) {
  using R = PassphraseRequest;
  return json::record<R>("PassphraseRequest", json::Order::declared,
                         json::field<&R::words>("words"), json::field<&R::separator>("separator"),
                         json::field<&R::capitalize>("capitalize", json::optional),
                         json::field<&R::include_number>("includeNumber", json::optional));
}

}  // namespace wf::crypto

namespace wf::app::commands {

namespace {

// One text for both generators; to_outcome reports it whatever made the request impossible.
constexpr std::string_view kUnsatisfiable =
    "Those options cannot be satisfied together. Try a longer password or fewer requirements.";

// The options sit one level down, under "request", as in {"request": {"words": 5, "separator":
// "-"}}. The braces value-initialise the request before any key is read.
template <class Request>
struct GenerateArgs {
  Request request{};
};
// One template covers both request types. The wrapper's fields are described here, and those of
// the nested request by the overloads in wf::crypto.
template <class Request>
constexpr auto fields_of(json::Tag<GenerateArgs<Request>>) {
  return json::record<GenerateArgs<Request>>(
      "GenerateArgs", json::Order::declared,
      json::field<&GenerateArgs<Request>::request>("request"));
}

// Turns either generator's result into a reply, so both share the same keys and the same error
// code.
Outcome to_outcome(std::expected<crypto::GeneratedSecret, crypto::Unsatisfiable> generated) {
  if (!generated) return std::unexpected(CommandError::record("unsatisfiable", kUnsatisfiable));
  return json::Value::object(
      {{"value", generated->value.str()}, {"entropyBits", generated->entropy_bits}});
}

// The context is unused: no vault or setting is consulted, and the result is returned without
// being stored.
Outcome generate_password(Context&, GenerateArgs<crypto::PasswordRequest>& args) {
  return to_outcome(crypto::generate_password(args.request));
}

Outcome generate_passphrase(Context&, GenerateArgs<crypto::PassphraseRequest>& args) {
  return to_outcome(crypto::generate_passphrase(args.request));
}

}  // namespace

std::span<const Command> generate_commands() {
  static constexpr std::array kCommands = {
      command<generate_password>("generate_password", Runs::main),
      command<generate_passphrase>("generate_passphrase", Runs::main),
  };
  return kCommands;
}

}  // namespace wf::app::commands
