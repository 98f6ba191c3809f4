// What the import does with staged items before a commit, for the importers'
// fuzz targets: the preview, the size check, the editor input and the host.
#pragma once

#include <optional>

#include "portability/staging.hpp"

namespace wf::fuzz {

inline void use_staged(const app::StagedImport& staged) {
  (void)app::portability::preview_json(staged);
  (void)app::portability::check_value_sizes(staged);
  for (const auto& item : staged.items) {
    (void)app::portability::item_input(item, std::nullopt);
    (void)app::portability::item_host(item);
  }
}

}  // namespace wf::fuzz
