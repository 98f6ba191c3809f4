// Password strength rating.
#include "commands/commands.hpp"
#include "wf/crypto/strength.hpp"

namespace wf::app::commands {

Outcome password_strength(Context&, const Args& args) {
  auto password = args.secret("password");
  if (!password) return std::unexpected(password.error());
  crypto::StrengthReport report = crypto::password_strength(password->view());
  password->clear();
  json::Array notes;
  for (auto& n : report.notes) notes.emplace_back(std::move(n));
  return json::Value::object({{"bits", report.bits},
                              {"level", report.level},
                              {"label", report.label},
                              {"notes", json::Value(std::move(notes))}});
}

}  // namespace wf::app::commands
