// settings.json: the start-up load from disk, the strict parse, and the
// normalised settings written and read back unchanged.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.hpp"
#include "wf/app/settings.hpp"

using namespace wf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = fuzz::scratch() / "settings.json";
  fuzz::write_file(file, {data, size});
  const app::LoadedSettings loaded = app::load_settings(file);
  auto parsed = app::parse_settings(fuzz::as_text(data, size));
  WF_FUZZ_CHECK(parsed.has_value() == (loaded.status == app::SettingsStatus::loaded));
  if (!parsed) return 0;
  app::normalise(*parsed);
  WF_FUZZ_CHECK(*parsed == loaded.settings);
  auto again = app::parse_settings(json::to_pretty_string(app::to_json(*parsed)));
  WF_FUZZ_CHECK(again.has_value());
  app::normalise(*again);
  WF_FUZZ_CHECK(*again == *parsed);
  return 0;
}
