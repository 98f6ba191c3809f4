// Password strength rating.
#include <array>

#include "commands/commands.hpp"
#include "wf/crypto/strength.hpp"

namespace wf::app::commands {

namespace {

struct StrengthArgs {
  crypto::SecretString password;
};
constexpr auto fields_of(json::Tag<StrengthArgs>) {
  return json::record<StrengthArgs>("StrengthArgs", json::Order::declared,
                                    json::field<&StrengthArgs::password>("password"));
}

Outcome password_strength(Context&, StrengthArgs& args) {
  crypto::StrengthReport report = crypto::password_strength(args.password.view());
  args.password.clear();
  json::Array notes;
  for (auto& n : report.notes) notes.emplace_back(std::move(n));
  return json::Value::object({{"bits", report.bits},
                              {"level", report.level},
                              {"label", report.label},
                              {"notes", json::Value(std::move(notes))}});
}

}  // namespace

std::span<const Command> security_commands() {
  static constexpr std::array kCommands = {
      command<password_strength>("password_strength", Runs::main),
  };
  return kCommands;
}

}  // namespace wf::app::commands
