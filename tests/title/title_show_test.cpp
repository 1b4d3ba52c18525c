// The README's "See it run without the game" program (show_title_main.cpp)
// as a new user runs it without a display: a copy in a folder of its own,
// started twice. It brings up its own Xvfb server, and its screenshot, its
// sound file, its save and what it says tell what the title did.
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>

#include "tests/title/title_run_support.h"

namespace {
using testing::HasSubstr;
using namespace title_run;
namespace st = synthetic_title;

struct Ended {
  int code = -1;
  std::string output;
};

// The program at `program`, with no display and nothing else of the test's
// environment that the program reads.
Ended Start(const fs::path& program) {
  const std::string command = "cd '" + program.parent_path().string() +
                              "' && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u SDL_AUDIODRIVER "
                              "-u HALVQ_DETERMINISTIC -u GLOAM_NO_POPUP LP_NUM_THREADS=2 ./synthetic_title 2>&1";
  Ended ended;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return ended;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) ended.output.append(buffer, got);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status)) ended.code = WEXITSTATUS(status);
  return ended;
}

TEST(SeeItRun, WithoutADisplayTheProgramShowsTheTitleOnItsOwnXvfbAndSavesOnce) {
  config_test::TempFolder folder;
  const fs::path program = folder / "synthetic_title";
  std::error_code error;
  fs::create_hard_link(FERROWICK_SYNTHETIC_TITLE_PROGRAM, program, error);
  if (error) fs::copy_file(FERROWICK_SYNTHETIC_TITLE_PROGRAM, program, error);
  ASSERT_FALSE(error) << error.message();

  const Ended first = Start(program);
  ASSERT_EQ(first.code, 0) << first.output;
  EXPECT_THAT(first.output, HasSubstr("No display: the title runs on an Xvfb server of its own"));
  EXPECT_THAT(first.output, HasSubstr("[OSReport] hello from the synthetic title\n"));
  EXPECT_THAT(first.output, HasSubstr("The synthetic title ran 30 of its 30 frames and ended with exit code 0.\n"));
  EXPECT_THAT(first.output, HasSubstr("  It saved on A: " + folder.path().string() + "/UserData/"));
  EXPECT_TRUE(fs::exists(folder / "portable.txt"));

  // The screen at the last frame: the triangle where the title drew it last,
  // the clear colour in a corner.
  const Picture screen = ReadPicture(folder / "screen.png");
  ASSERT_GT(screen.width, 0) << "no screenshot\n" << first.output;
  const WindowPlace window = ReadWindowPlace(folder / "screen.png");
  ASSERT_GT(window.width, 0);
  const uint32_t centre =
      AtEfb(screen, window, st::TriangleCentreX(st::kFrames - 1), st::kTriangleY + st::kTriangleHalf / 3);
  EXPECT_TRUE(Near(centre, st::kTriangleColour >> 8)) << RgbText(centre) << " at the triangle's centre";
  const uint32_t corner = AtEfb(screen, window, 4, 4);
  EXPECT_TRUE(Near(corner, st::kClearColour >> 8)) << RgbText(corner) << " in the corner";

  // The tone reached the sound file, loud and unclipped.
  const std::string sound = config_test::ReadFile(folder / "audio.raw");
  int peak = 0;
  for (size_t i = 0; i + 1 < sound.size(); i += 2) {
    const auto low = static_cast<uint8_t>(sound[i]);
    const auto high = static_cast<uint8_t>(sound[i + 1]);
    const auto sample = static_cast<int16_t>(low | (high << 8));
    peak = std::max(peak, std::abs(static_cast<int>(sample)));
  }
  EXPECT_GT(peak, st::kToneAmplitude / 2);
  EXPECT_LT(peak, 32767);

  // Started again, it finds the save instead of writing one.
  const Ended second = Start(program);
  ASSERT_EQ(second.code, 0) << second.output;
  EXPECT_THAT(second.output, HasSubstr("[OSReport] save found\n"));
  EXPECT_THAT(second.output, HasSubstr("  It found the save of an earlier run: "));
}

}  // namespace
