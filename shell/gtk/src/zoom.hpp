// Page zoom from the keyboard: Ctrl+plus and Ctrl+minus step through the zoom
// levels, Ctrl+0 goes back to 100 %. The level lasts for the run only: the
// settings file has no member for it.
#pragma once

#include <optional>

namespace wf::desktop {

enum class ZoomKey { in, out, reset };

// The zoom key a key press means: keyval as GDK names it, with Control held and
// neither Alt nor Super; nothing for any other key.
std::optional<ZoomKey> zoom_key(unsigned keyval, bool control, bool alt_or_super) noexcept;

// The level after a key: the next step above or below the current level (which
// may lie between steps), 1.0 for reset, clamped to the first and last step.
double next_zoom_level(double current, ZoomKey key) noexcept;

}  // namespace wf::desktop
