#include <gtest/gtest.h>

#include "zoom.hpp"

namespace wf::desktop {
namespace {

TEST(ZoomKeys, ControlWithPlusMinusOrZeroOnly) {
  struct Case {
    unsigned keyval;
    bool control, alt_or_super;
    std::optional<ZoomKey> want;
  };
  const Case cases[] = {
      {0x02b, true, false, ZoomKey::in},      // plus
      {0x03d, true, false, ZoomKey::in},      // equal: plus without Shift
      {0xffab, true, false, ZoomKey::in},     // keypad plus
      {0x02d, true, false, ZoomKey::out},     // minus
      {0x05f, true, false, ZoomKey::out},     // underscore: minus with Shift
      {0xffad, true, false, ZoomKey::out},    // keypad minus
      {0x030, true, false, ZoomKey::reset},   // 0
      {0xffb0, true, false, ZoomKey::reset},  // keypad 0
      {0xff9e, true, false, ZoomKey::reset},  // keypad 0 without Num Lock
      {0x02b, false, false, std::nullopt},    // typing a plus sign
      {0x030, false, false, std::nullopt},
      {0x02d, true, true, std::nullopt},   // Ctrl+Alt+minus belongs to someone else
      {0x06e, true, false, std::nullopt},  // Ctrl+N
      {0x031, true, false, std::nullopt},  // Ctrl+1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zoom_key(c.keyval, c.control, c.alt_or_super), c.want) << std::hex << c.keyval;
  }
}

TEST(ZoomLevels, StepThroughTheLevelsAndStopAtTheEnds) {
  struct Case {
    double from;
    ZoomKey key;
    double want;
  };
  const Case cases[] = {
      {1.0, ZoomKey::in, 1.1},     {1.1, ZoomKey::in, 1.25},    {1.0, ZoomKey::out, 0.9},
      {0.9, ZoomKey::out, 0.8},    {3.0, ZoomKey::in, 3.0},     {0.5, ZoomKey::out, 0.5},
      {1.2, ZoomKey::in, 1.25},    {1.2, ZoomKey::out, 1.1},     // between steps
      {1.0999, ZoomKey::in, 1.25}, {0.6667, ZoomKey::out, 0.5},  // read back with rounding
      {7.0, ZoomKey::out, 3.0},    {0.1, ZoomKey::in, 0.5},     {2.5, ZoomKey::reset, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(next_zoom_level(c.from, c.key), c.want) << c.from;
  }
}

}  // namespace
}  // namespace wf::desktop
