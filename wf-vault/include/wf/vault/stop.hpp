// How a long vault operation learns that it must stop: asked between chunks,
// true ends the operation with `locked` after it has removed what it wrote.
#pragma once

#include <functional>

namespace wf::vault {

using StopCheck = std::function<bool()>;

inline bool should_stop(const StopCheck& stop) {
  return stop && stop();
}

}  // namespace wf::vault
