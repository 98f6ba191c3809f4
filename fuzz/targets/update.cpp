// The update service's document, as the update check reads it, and the
// comparison of the version it names with ours.
#include <cstddef>
#include <cstdint>

#include "commands/versions.hpp"
#include "fuzz_util.hpp"

using namespace wf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  (void)app::commands::parse_version(text);
  auto latest = app::commands::read_update_document(text);
  if (!latest) return 0;
  WF_FUZZ_CHECK(latest->url.starts_with("https://"));
  const auto parts = app::commands::parse_version(latest->version);
  WF_FUZZ_CHECK(parts && *parts == latest->parts);
  WF_FUZZ_CHECK(app::commands::compare_versions(latest->parts, latest->parts) == 0);
  return 0;
}
