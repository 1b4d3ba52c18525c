// The heavy synthetic frame (heavy_frame.h) drawn by the real program: the
// title in its heavy mode, two heavy frames of 2,000 draws each through
// RuntimeMain, the real window and renderer. What is checkable without a
// reference picture: the draws the recorder counts each frame, no warning
// or error line in the run's log, the EFB copy's marker sampled where the
// last draw puts it, and the frame capture of the second heavy frame equal
// on two deterministic runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "easel/easel.h"
#include "easel/gfx/gfx.h"
#include "easel/gx/fifo/stats.h"
#include "runtime/video/gx_bridge_calls.h"
#include "tests/title/heavy_frame.h"
#include "tests/title/synthetic_title.h"
#include "tests/title/title_run_support.h"

namespace {
using namespace title_run;
namespace st = synthetic_title;
namespace heavy = synthetic_title::heavy;

constexpr uint32_t kHeavyFrames = 2;
// The heavy frame's draws, the marker quad and the quad that samples the copy.
constexpr uint64_t kDrawsAFrame = heavy::kDefaultDraws + 2;

// ---- In the child: each frame end takes the recorder's draw count and the
// EFB copies since the last, and the first heavy frame's end asks for a
// capture of the next.
struct FrameRecord {
  uint64_t draws = 0;
  uint64_t copies = 0;
};
std::vector<FrameRecord> g_frames;
fs::path g_capturePath;

void RecordingEndFrame() {
  FrameRecord record;
  EaselTakeGxStats(nullptr, nullptr, &record.draws);
  uint64_t created = 0;
  EaselTakeCopyStats(&record.copies, &created);
  if (record.draws != 0 && g_frames.empty()) {
    easel_request_frame_capture(easel::gfx::current_frame() + 1, g_capturePath.c_str());
  }
  if (record.draws != 0 || !g_frames.empty()) g_frames.push_back(record);
  easel_end_frame();
}

void PrepareHeavyRun(const fs::path& run) {
  g_capturePath = run / "capture.bmp";
  st::g_heavyMode = {kHeavyFrames, heavy::kDefaultDraws};
  // The child ends after the run: nothing to put back.
  g_gxBridgeCalls = GxBridgeCalls{.endFrame = &RecordingEndFrame};
}

void RecordHeavyRun(std::ostream& out) {
  for (size_t i = 0; i < g_frames.size(); ++i) {
    out << "draws" << i << " " << g_frames[i].draws << "\n"
        << "copies" << i << " " << g_frames[i].copies << "\n";
  }
  out << "heavy-frames " << g_frames.size() << "\n";
}

// At the EFB's own size: llvmpipe fills a 1080-line target for longer than
// the frame's recording takes.
const ChildHooks kHeavyRun{"resolution_multiplier = 1\n", &PrepareHeavyRun, &RecordHeavyRun};

// The lines of a run's log that warn or report an error: the renderer's at
// its warning level or above, and the runtime's that say so. The
// presenter's report of a slow presentation is about the machine's speed,
// not the frame, and is left out.
std::vector<std::string> WarningLines(const std::string& log) {
  static const std::regex renderer(R"(^\[easel\] \[[234]\] (?!\[easel\] Presentation job took))");
  static const std::regex runtime(
      R"(warn|error|fail|invalid|reject|unsupport|skipp|dropp|out of range|outside|mismatch|expired|missed)",
      std::regex::icase);
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("[OSReport]", 0) == 0) continue;
    if (std::regex_search(line, renderer) || std::regex_search(line, runtime)) lines.push_back(line);
  }
  return lines;
}

using HeavyTitle = TitleRunTest;

TEST_F(HeavyTitle, DrawsEveryDrawWithoutAWarningSamplesItsCopyAndCapturesAlikeTwice) {
  Run("one", {}, st::Ending::kReturn, 0, kHeavyRun);
  Run("two", {}, st::Ending::kReturn, 0, kHeavyRun);
  for (const char* folder : {"one", "two"}) {
    SCOPED_TRACE(folder);
    const std::map<fs::path, std::string> logs = ConsoleLogs(folder);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_THAT(WarningLines(logs.begin()->second), testing::IsEmpty());
    EXPECT_TRUE(FilesNamed(folder, "crash_").empty());

    // Every heavy frame's draws reached the recorder, with its texture copy.
    std::map<std::string, std::string> record = Record(folder);
    ASSERT_EQ(record["heavy-frames"], std::to_string(kHeavyFrames));
    for (uint32_t frame = 0; frame < kHeavyFrames; ++frame) {
      EXPECT_EQ(record["draws" + std::to_string(frame)], std::to_string(kDrawsAFrame)) << frame;
      EXPECT_EQ(record["copies" + std::to_string(frame)], "1") << frame;
    }
  }

  // The last draw samples the copy of the marker square: its colour fills
  // the quad, whose surroundings hold the scene.
  const Picture one = ReadPicture(root / "one" / "capture.bmp");
  const Picture two = ReadPicture(root / "two" / "capture.bmp");
  ASSERT_GT(one.width, 0) << "no capture";
  const double scaleX = static_cast<double>(one.width) / st::kEfbWidth;
  const double scaleY = static_cast<double>(one.height) / st::kEfbHeight;
  const auto at = [&](const Picture& picture, double x, double y) {
    return picture.At(static_cast<int>(x * scaleX), static_cast<int>(y * scaleY));
  };
  const uint32_t marker = heavy::kMarkerColour >> 8;
  const double half = heavy::kCopySize / 2.0;
  for (const double dx : {-0.8, 0.0, 0.8}) {
    for (const double dy : {-0.8, 0.0, 0.8}) {
      const uint32_t sample = at(one, heavy::kHudLeft + half * (1 + dx), heavy::kHudTop + half * (1 + dy));
      EXPECT_TRUE(Near(sample, marker)) << RgbText(sample) << " at " << dx << ", " << dy;
    }
  }
  EXPECT_FALSE(Near(at(one, heavy::kHudLeft - 24, heavy::kHudTop + half), marker));

  // Two deterministic runs draw the same picture.
  ASSERT_EQ(one.width, two.width);
  ASSERT_EQ(one.height, two.height);
  size_t differing = 0;
  for (size_t i = 0; i < one.rgb.size(); ++i) differing += one.rgb[i] != two.rgb[i];
  EXPECT_EQ(differing, 0u);
}

}  // namespace
