// The synthetic title run by the real program as a player runs it
// (title_run_support.h): the player holds A from the tenth retrace on, asks
// for two frame captures and takes a screenshot of the X screen at the
// title's last frame; the parent reads them, "console.log", the crash
// reports, the audio file and the card folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "runtime/os/data_sections.h"
#include "tests/title/title_run_support.h"

namespace {
using namespace config_test;
using namespace title_run;
using testing::HasSubstr;
using testing::Not;
namespace st = synthetic_title;

// A held from the tenth retrace on; the renderer's next frame captured
// after the 5th and the 20th retrace, 15 retraces apart; the X screen at the
// title's last retrace.
title_player::Script PlayerScript(const fs::path& run) {
  title_player::Script script;
  script.holdA = {{st::kPressAFromFrame, std::numeric_limits<uint32_t>::max()}};
  script.captures = {{5, run / "capture_a.bmp"}, {20, run / "capture_b.bmp"}};
  script.screenshots = {{st::kFrames, run / "screen.png"}};
  return script;
}

// ---- In the parent.
std::vector<int16_t> ReadSamples(const fs::path& path) {
  const std::string bytes = ReadFile(path);
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return samples;
}

// The longest stretch of the left channel without a gap of silence (the
// output stream fills an empty queue with zeros while the renderer holds the
// game back).
std::vector<double> LongestSoundingStretch(const std::vector<int16_t>& stereo) {
  constexpr size_t kGap = 64;
  std::vector<double> best;
  std::vector<double> current;
  size_t zeros = 0;
  for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
    zeros = stereo[i] == 0 ? zeros + 1 : 0;
    if (zeros >= kGap) {
      if (current.size() > best.size()) best = current;
      current.clear();
      continue;
    }
    current.push_back(stereo[i]);
  }
  if (current.size() > best.size()) best = current;
  return best;
}

// The frequency (0.05 Hz steps over 400 to 480 Hz) where the Hann-windowed
// spectrum of the samples peaks.
double PeakFrequency(const std::vector<double>& part, double rate) {
  const double n = static_cast<double>(part.size());
  double best = 0;
  double bestPower = -1;
  for (double f = 400; f <= 480; f += 0.05) {
    double re = 0;
    double im = 0;
    for (size_t i = 0; i < part.size(); ++i) {
      const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / (n - 1));
      const double angle = 2 * std::numbers::pi * f * static_cast<double>(i) / rate;
      re += part[i] * window * std::cos(angle);
      im -= part[i] * window * std::sin(angle);
    }
    if (re * re + im * im > bestPower) {
      bestPower = re * re + im * im;
      best = f;
    }
  }
  return best;
}

uint32_t LittleWord(const std::string& bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8) |
         (static_cast<uint8_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24);
}

// A 32-bit BMP of the frame capture.
Picture ReadBmp(const fs::path& path) {
  const std::string bytes = ReadFile(path);
  Picture picture;
  if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return picture;
  const uint32_t offset = LittleWord(bytes, 10);
  const auto width = static_cast<int32_t>(LittleWord(bytes, 18));
  const auto height = static_cast<int32_t>(LittleWord(bytes, 22));
  const int rows = std::abs(height);
  if (width <= 0 || rows == 0 || (bytes[28] != 32) || offset + 4ull * width * rows > bytes.size()) return picture;
  picture.width = width;
  picture.height = rows;
  picture.rgb.resize(3ull * width * rows);
  for (int y = 0; y < rows; ++y) {
    const int source = height > 0 ? rows - 1 - y : y;
    for (int x = 0; x < width; ++x) {
      const size_t at = offset + 4ull * (static_cast<size_t>(source) * width + x);
      const size_t to = 3ull * (static_cast<size_t>(y) * width + x);
      picture.rgb[to] = static_cast<uint8_t>(bytes[at + 2]);
      picture.rgb[to + 1] = static_cast<uint8_t>(bytes[at + 1]);
      picture.rgb[to + 2] = static_cast<uint8_t>(bytes[at]);
    }
  }
  return picture;
}

class SyntheticTitle : public title_run::TitleRunTest {
 protected:
  void Run(const std::string& folder) { TitleRunTest::Run(folder, PlayerScript(root / folder)); }

  // The files under the card folder that hold the title's save bytes.
  std::vector<fs::path> SavesWithTheTitlesBytes(const std::string& folder) const {
    std::string expected(st::kSaveBytes, '\0');
    for (uint32_t i = 0; i < st::kSaveBytes; ++i) expected[i] = static_cast<char>(st::SaveByte(i));
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string path = entry.path().string();
      if (entry.is_regular_file() && path.find("MemoryCard") != std::string::npos &&
          ReadFile(entry.path()).find(expected) != std::string::npos) {
        found.push_back(entry.path());
      }
    }
    return found;
  }
};

TEST(SyntheticTitleImage, TheBuildsIdentityDigestIsTheTitlesMainDol) {
  const std::vector<uint8_t> dol = st::BuildDol();
  EXPECT_EQ(Sha256Hex(dol), kLogicDolSha256) << "update SYNTHETIC_TITLE_DOL_SHA256 in title_dol_digest.cpp";
}

TEST_F(SyntheticTitle, BootsReadsPlaysAndSavesOnAThenFindsTheSave) {
  Run("first");
  const std::map<fs::path, std::string> logs = ConsoleLogs("first");
  ASSERT_EQ(logs.size(), 1u);
  const std::string& log = logs.begin()->second;
  EXPECT_THAT(log, HasSubstr("[OSReport] hello from the synthetic title\n"));
  EXPECT_THAT(log, HasSubstr(std::string("[OSReport] ") + st::kDataFirstLine + "\n"));
  EXPECT_THAT(log, Not(HasSubstr("title step failed")));
  EXPECT_THAT(log, Not(HasSubstr("save found")));
  EXPECT_TRUE(FilesNamed("first", "crash_").empty());

  // The pad's A reached the title on the retrace it was first held, and the
  // save went to the card folder with the title's bytes.
  std::map<std::string, std::string> record = Record("first");
  EXPECT_EQ(record["retraces"], std::to_string(st::kFrames));
  EXPECT_EQ(record["frames"], std::to_string(st::kFrames));
  EXPECT_EQ(record["first-a"], std::to_string(st::kPressAFromFrame));
  EXPECT_EQ(record["save-state"], "2");
  // The DMA callback ran: the runtime called back into the title's code.
  EXPECT_EQ(record["audio-blocks"], std::to_string(st::kCountedAudioBlocks));
  EXPECT_THAT(log, HasSubstr("[OSReport] save written\n"));
  EXPECT_EQ(SavesWithTheTitlesBytes("first").size(), 1u);

  // The tone: 440 Hz within 2 Hz, loud enough to be the tone, never clipped.
  const std::vector<int16_t> samples = ReadSamples(root / "first" / "audio.raw");
  ASSERT_FALSE(samples.empty());
  const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
  EXPECT_GT(*high, st::kToneAmplitude / 2);
  EXPECT_LT(*high, 32767);
  EXPECT_GT(*low, -32768);
  const std::vector<double> stretch = LongestSoundingStretch(samples);
  // One whole block at least (a tenth of a second).
  ASSERT_GE(stretch.size(), st::kToneFrames);
  EXPECT_NEAR(PeakFrequency(stretch, st::kToneSampleRate), 440.0, 2.0) << stretch.size() << " samples";


  // The window at the title's last frame: the triangle's colour at the
  // centroid of where the last frames put it, the clear colour in a corner.
  const Picture screen = ReadPicture(root / "first" / "screen.png");
  ASSERT_GT(screen.width, 0) << "no screenshot";
  const WindowPlace window = ReadWindowPlace(root / "first" / "screen.png");
  ASSERT_GT(window.width, 0);
  const auto onScreen = [&](double efbX, double efbY) { return AtEfb(screen, window, efbX, efbY); };
  const uint32_t triangle = st::kTriangleColour >> 8;
  const uint32_t clear = st::kClearColour >> 8;
  const double centroidY = st::kTriangleY + st::kTriangleHalf / 3;
  const uint32_t centre = onScreen(st::TriangleCentreX(st::kFrames - 1), centroidY);
  EXPECT_TRUE(Near(centre, triangle)) << RgbText(centre) << " at the triangle's centre";
  const uint32_t corner = onScreen(4, 4);
  EXPECT_TRUE(Near(corner, clear)) << RgbText(corner) << " in the corner";

  // Two frame captures 15 retraces apart differ, and only in the band of
  // rows the triangle crosses.
  const Picture first = ReadBmp(root / "first" / "capture_a.bmp");
  const Picture later = ReadBmp(root / "first" / "capture_b.bmp");
  ASSERT_GT(first.width, 0);
  ASSERT_EQ(first.width, later.width);
  ASSERT_EQ(first.height, later.height);
  const double rowScale = static_cast<double>(first.height) / st::kEfbHeight;
  const int bandTop = static_cast<int>(static_cast<double>(st::kTriangleY - st::kTriangleHalf) * rowScale) - 2;
  const int bandBottom = static_cast<int>(static_cast<double>(st::kTriangleY + st::kTriangleHalf) * rowScale) + 2;
  int inBand = 0;
  int outside = 0;
  for (int y = 0; y < first.height; ++y) {
    for (int x = 0; x < first.width; ++x) {
      if (Near(first.At(x, y), later.At(x, y), 2)) continue;
      (y >= bandTop && y <= bandBottom ? inBand : outside) += 1;
    }
  }
  EXPECT_GT(inBand, 1000);
  EXPECT_EQ(outside, 0);

  // A second run finds the save and reads the same bytes back.
  Run("first");
  std::map<fs::path, std::string> again = ConsoleLogs("first");
  ASSERT_EQ(again.size(), 2u);
  again.erase(logs.begin()->first);
  ASSERT_EQ(again.size(), 1u) << "the first run's log is gone";
  const std::string& secondLog = again.begin()->second;
  EXPECT_THAT(secondLog, HasSubstr("[OSReport] save found\n"));
  EXPECT_THAT(secondLog, Not(HasSubstr("title step failed")));
  EXPECT_EQ(Record("first")["save-state"], "1");
}

// Mend: a card folder holds the saves of every game of its region, and a
// save of another game under the title's save name used to be taken for the
// title's own: opened and read back as a wrong save.
TEST_F(SyntheticTitle, AnotherGamesSaveOfTheSameNameIsLeftAlone) {
  Run("shared");
  // Only in the parent: a death test's child runs the test again up to its
  // own run, when this is done already.
  std::vector<fs::path> own;
  fs::path otherFile;
  std::string other;
  if (temp) {
    own = SavesWithTheTitlesBytes("shared");
    ASSERT_EQ(own.size(), 1u);
    // The same maker and save name under a game code listed before the
    // title's, with data of its own.
    other = ReadFile(own[0]);
    other.replace(0, 4, "GMSE");
    for (size_t i = 64; i < other.size(); ++i) other[i] = static_cast<char>(other[i] ^ 0x5A);
    otherFile = own[0].parent_path() / ("3J-GMSE-" + std::string(st::kSaveFileName) + ".gci");
    fs::remove(own[0]);
    WriteFile(otherFile, other);
    // The second run may reuse the first one's log folder.
    for (const auto& [path, text] : ConsoleLogs("shared")) fs::remove(path);
  }

  Run("shared");
  const std::map<fs::path, std::string> logs = ConsoleLogs("shared");
  ASSERT_EQ(logs.size(), 1u);
  const std::string& log = logs.begin()->second;
  EXPECT_THAT(log, Not(HasSubstr("title step failed")));
  EXPECT_THAT(log, Not(HasSubstr("save found")));
  EXPECT_THAT(log, HasSubstr("[OSReport] save written\n"));
  EXPECT_EQ(Record("shared")["save-state"], "2");
  EXPECT_EQ(SavesWithTheTitlesBytes("shared"), own);
  EXPECT_EQ(ReadFile(otherFile), other);
}

TEST_F(SyntheticTitle, TwoDeterministicRunsEndAlike) {
  Run("one");
  Run("two");
  const std::map<std::string, std::string> one = Record("one");
  const std::map<std::string, std::string> two = Record("two");
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(one.at("retraces"), std::to_string(st::kFrames));
  EXPECT_EQ(one.at("retraces"), two.at("retraces"));
  EXPECT_EQ(one.at("memory"), two.at("memory"));
  EXPECT_EQ(one, two);
}

}  // namespace
