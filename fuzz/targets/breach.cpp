// A range reply of the breach service, read for a fixed suffix and for the
// suffix of the reply's own first line.
#include <cstddef>
#include <cstdint>

#include "commands/breach_reply.hpp"
#include "fuzz_util.hpp"
#include "wf/crypto/text.hpp"

using namespace wf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply = fuzz::as_text(data, size);
  if (!crypto::utf8::valid(reply)) return 0;
  (void)app::commands::breach_count(reply, "1E4C9B93F3F0682250B6CF8331B7EE68FD8");
  if (reply.size() >= 35) (void)app::commands::breach_count(reply, reply.substr(0, 35));
  return 0;
}
