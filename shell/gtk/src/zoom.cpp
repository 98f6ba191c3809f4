#include "zoom.hpp"

#include <array>

namespace wf::desktop {

namespace {

constexpr std::array kLevels = {0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                1.25, 1.5,  1.75, 2.0, 2.5, 3.0};
// Levels read back from WebKit may differ from ours by rounding.
constexpr double kSlack = 0.005;

// GDK key values (gdk/gdkkeysyms.h), kept here so this file needs no GTK.
constexpr unsigned kPlus = 0x02b, kEqual = 0x03d, kMinus = 0x02d, kUnderscore = 0x05f,
                   kZero = 0x030, kKpAdd = 0xffab, kKpSubtract = 0xffad, kKp0 = 0xffb0,
                   kKpInsert = 0xff9e;

}  // namespace

std::optional<ZoomKey> zoom_key(unsigned keyval, bool control, bool alt_or_super) noexcept {
  if (!control || alt_or_super) return std::nullopt;
  switch (keyval) {
    case kPlus:
    case kEqual:  // the plus key without Shift on most layouts
    case kKpAdd:
      return ZoomKey::in;
    case kMinus:
    case kUnderscore:
    case kKpSubtract:
      return ZoomKey::out;
    case kZero:
    case kKp0:
    case kKpInsert:  // keypad 0 with Num Lock off
      return ZoomKey::reset;
    default:
      return std::nullopt;
  }
}

double next_zoom_level(double current, ZoomKey key) noexcept {
  switch (key) {
    case ZoomKey::reset:
      return 1.0;
    case ZoomKey::in:
      for (double level : kLevels) {
        if (level > current + kSlack) return level;
      }
      return kLevels.back();
    case ZoomKey::out:
      for (auto it = kLevels.rbegin(); it != kLevels.rend(); ++it) {
        if (*it < current - kSlack) return *it;
      }
      return kLevels.front();
  }
  return 1.0;
}

}  // namespace wf::desktop
