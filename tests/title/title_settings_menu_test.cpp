// The settings menu bar over the running title, opened and closed with F10
// pressed as SDL key events to the title's window: while it shows, the game
// sees no input; once it is closed, a button held across the close stays
// hidden until it is pressed anew.
#include <SDL2/SDL.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/title/title_run_support.h"

namespace {
using testing::HasSubstr;
using namespace title_run;
namespace st = synthetic_title;

// Opened at 4 and closed at 16; A held from 8 to 16 (under the menu) and
// pressed anew from 19; the screen taken at 12 (open) and at 24 (closed).
constexpr uint32_t kOpenAt = 4;
constexpr uint32_t kCloseAt = 16;
constexpr uint32_t kPressedAgainAt = 19;
constexpr uint32_t kOpenShotAt = 12;
constexpr uint32_t kClosedShotAt = 24;

// Dear ImGui's dark menu bar, and the overlay's backdrop (black at 70/255)
// over the game while the menu shows.
constexpr uint32_t kMenuBar = 0x242424;
uint32_t Dimmed(uint32_t rgb) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) out |= (((rgb >> shift) & 0xFF) * 185 / 255) << shift;
  return out;
}

using SettingsMenu = TitleRunTest;

TEST_F(SettingsMenu, F10ShowsTheMenuBarOverTheTitleWithGameInputHeldAndF10AgainClosesIt) {
  title_player::Script script;
  script.keys = {{kOpenAt, SDL_SCANCODE_F10}, {kCloseAt, SDL_SCANCODE_F10}};
  script.holdA = {{8, kCloseAt}, {kPressedAgainAt, st::kFrames + 1}};
  script.screenshots = {{kOpenShotAt, root / "menu" / "open.png"}, {kClosedShotAt, root / "menu" / "closed.png"}};
  Run("menu", script);

  const std::map<fs::path, std::string> logs = ConsoleLogs("menu");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_THAT(logs.begin()->second, HasSubstr("[runtime] graphics backend: opengles\n"));
  EXPECT_TRUE(FilesNamed("menu", "crash_").empty());

  // A held under the menu never reached the title, nor did it after the
  // close until pressed anew; then the title saved as it does on A.
  std::map<std::string, std::string> record = Record("menu");
  EXPECT_EQ(record["frames"], std::to_string(st::kFrames));
  EXPECT_EQ(record["first-a"], std::to_string(kPressedAgainAt));
  EXPECT_EQ(record["save-state"], "2");

  const uint32_t triangle = st::kTriangleColour >> 8;
  const uint32_t clear = st::kClearColour >> 8;
  const double centroidY = st::kTriangleY + st::kTriangleHalf / 3;
  struct Shot {
    const char* name;
    uint32_t retrace;
    bool menu;
  };
  for (const Shot& shot : {Shot{"open", kOpenShotAt, true}, Shot{"closed", kClosedShotAt, false}}) {
    const fs::path file = root / "menu" / (std::string(shot.name) + ".png");
    const Picture screen = ReadPicture(file);
    ASSERT_GT(screen.width, 0) << shot.name << ": no screenshot";
    const WindowPlace window = ReadWindowPlace(file);
    ASSERT_GT(window.width, 0) << shot.name;
    // The bar's top rows (above its text) across the window's width.
    for (const double across : {0.1, 0.5, 0.9}) {
      const uint32_t top = screen.At(window.x + static_cast<int>(across * window.width), window.y + 1);
      EXPECT_TRUE(Near(top, shot.menu ? kMenuBar : clear, 12))
          << shot.name << ": " << RgbText(top) << " at the window's top, " << across << " across";
    }
    // The title goes on drawing under the menu, dimmed by its backdrop.
    const uint32_t centre = AtEfb(screen, window, st::TriangleCentreX(shot.retrace - 1), centroidY);
    EXPECT_TRUE(Near(centre, shot.menu ? Dimmed(triangle) : triangle, 12))
        << shot.name << ": " << RgbText(centre) << " at the triangle's centre";
    const uint32_t corner = AtEfb(screen, window, 4, st::kEfbHeight - 4);
    EXPECT_TRUE(Near(corner, shot.menu ? Dimmed(clear) : clear, 12)) << shot.name << ": " << RgbText(corner);
  }
}

}  // namespace
