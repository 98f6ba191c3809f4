/*
 * Builds the plain errors for a command argument that is absent or refused, naming both command
 * and key.
 */
#include "wf/app/args.hpp"

namespace wf::app {

CommandError missing_arg(std::string_view command, std::string_view key) {
  return CommandError::plain("command " + std::string(command) + " missing required key " +
                             std::string(key));
}

CommandError invalid_arg(std::string_view command, std::string_view key, std::string_view reason) {
  // Key "id", command "open" and reason "empty" give: invalid args `id` for command `open`: empty.
  return CommandError::plain("invalid args `" + std::string(key) + "` for command `" +
                             std::string(command) + "`: " + std::string(reason));
}

}  // namespace wf::app
