// Command arguments as the dispatcher decodes them. The input is a command
// name, a line feed and the request's args text; names are looked up as the
// dispatcher does, so the corpus names the commands and stays valid as the
// table grows.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.hpp"
#include "wf/app/dispatch.hpp"

using namespace wf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t end = input.find('\n');
  if (end == std::string_view::npos) return 0;
  const app::Command* cmd = app::find_command(input.substr(0, end));
  if (cmd == nullptr) return 0;
  auto args = json::parse(input.substr(end + 1));
  if (!args) return 0;
  auto checked = cmd->check_args(*args, cmd->name);
  if (!checked) (void)checked.error().to_json();
  return 0;
}
