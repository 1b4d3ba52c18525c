// The synthetic title run by the real program as a player runs it: RuntimeMain
// in a child process (a "threadsafe" death test) on the title's extracted
// disc, with its real window on an Xvfb server the test starts, SDL's disk
// audio driver writing the output to a file, an SDL virtual gamepad that
// holds A from the tenth retrace on, user data in a temporary folder and
// deterministic timing on. The child leaves a record of the end state (the
// retrace count, what the title saw and a hash of main memory), two frame
// captures and a screenshot of the X screen at the title's last frame; the
// parent reads them, "console.log", the crash reports, the audio file and
// the card folder.
#include <SDL2/SDL.h>
#include <unistd.h>
#include <xxhash.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "easel/easel.h"
#include "easel/gfx/gfx.h"
#include "easel/window/window.h"
#include "runtime/app/runtime_main.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/data_sections.h"
#include "runtime/video/renderer_calls.h"
#include "runtime/video/vi_retrace.h"
#include "tests/config/config_test_support.h"
#include "tests/support/xvfb_server.h"
#include "tests/title/synthetic_title.h"
#include "tests/title/title_pictures.h"
#include "tests/title/title_run.h"

namespace {
using namespace config_test;
using testing::HasSubstr;
using testing::Not;
using namespace title_pictures;
namespace st = synthetic_title;

constexpr uint32_t kMainMemory = 0x80000000;
constexpr uint32_t kMainMemorySize = 24 * 1024 * 1024;

// ---- In the child: the virtual gamepad, attached once the renderer (and
// with it SDL) is up, so the window's event poll adds it like a plugged-in
// pad. Its update callback, which SDL runs whenever it polls joysticks,
// holds A from the tenth retrace on.
SDL_Joystick* g_pad = nullptr;
fs::path g_runFolder;
bool g_firstCaptureRequested = false;
bool g_secondCaptureRequested = false;
bool g_screenshotTaken = false;

uint32_t Retraces() {
  std::lock_guard lock(g_viMutex);
  return g_vi.retraceCount;
}

// Two frame captures of the renderer's next frame, after the 5th and the
// 20th retrace, and at the title's last retrace a screenshot of the X
// screen with the window's place on it.
constexpr uint32_t kFirstCaptureRetrace = 5;
constexpr uint32_t kSecondCaptureRetrace = 20;

void WatchFrames(uint32_t retraces) {
  if (retraces >= kFirstCaptureRetrace && !g_firstCaptureRequested) {
    g_firstCaptureRequested = true;
    easel_request_frame_capture(easel::gfx::current_frame() + 1, (g_runFolder / "capture_a.bmp").c_str());
  }
  if (retraces >= kSecondCaptureRetrace && !g_secondCaptureRequested) {
    g_secondCaptureRequested = true;
    easel_request_frame_capture(easel::gfx::current_frame() + 1, (g_runFolder / "capture_b.bmp").c_str());
  }
  if (retraces >= st::kFrames && !g_screenshotTaken) {
    g_screenshotTaken = true;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    SDL_Window* window = easel::window::get_sdl_window();
    SDL_GetWindowPosition(window, &x, &y);
    SDL_GetWindowSize(window, &width, &height);
    std::ofstream(g_runFolder / "window.txt") << x << " " << y << " " << width << " " << height << "\n";
    const std::string shot = (g_runFolder / "screen.png").string();
    if (std::system(("import -window root -display '" + std::string(std::getenv("DISPLAY")) + "' '" + shot + "'")
                        .c_str()) != 0) {
      std::fprintf(stderr, "import failed\n");
    }
  }
}

void UpdatePad(void* /*userdata*/) {
  const uint32_t retraces = Retraces();
  if (g_pad != nullptr) SDL_JoystickSetVirtualButton(g_pad, 0, retraces >= st::kPressAFromFrame ? 1 : 0);
  WatchFrames(retraces);
}

void AttachPad() {
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) return;
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = 6;
  desc.nbuttons = 15;
  desc.name = "Synthetic Title Pad";
  desc.Update = &UpdatePad;
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index < 0) return;
  char guid[33] = {};
  SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
  SDL_GameControllerAddMapping((std::string(guid) +
                                ",Synthetic Title Pad,a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,"
                                "rightstick:b8,leftshoulder:b9,rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,"
                                "dpright:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,lefttrigger:a4,righttrigger:a5")
                                   .c_str());
  g_pad = SDL_JoystickOpen(index);
}

EaselInitResult InitializeAndAttachPad(int argc, const char* const* argv, const EaselInitConfig* config) {
  const EaselInitResult result = easel_initialize(argc, argv, config);
  if (result.failed == 0) AttachPad();
  return result;
}

const RendererCalls kRendererWithPad{.initialize = &InitializeAndAttachPad};

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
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

// The X screen's screenshot (ImageMagick), as the 1024 x 768 screen the
// server was started with.
Picture ReadScreenshot(const fs::path& png) {
  const fs::path raw = png.parent_path() / "screen.rgb";
  Picture picture;
  if (std::system(("convert '" + png.string() + "' -depth 8 'rgb:" + raw.string() + "'").c_str()) != 0) return picture;
  const std::string bytes = ReadFile(raw);
  picture.width = 1024;
  picture.height = 768;
  picture.rgb.assign(bytes.begin(), bytes.end());
  if (picture.rgb.size() != 3u * 1024 * 768) picture = Picture{};
  return picture;
}


class SyntheticTitle : public title_run::TitleRun {
 protected:
  // In the child: one run in `folder`, then the record, then RuntimeMain's
  // result as the exit code.
  [[noreturn]] void RunChild(const std::string& folder) {
    const fs::path run = PrepareChild(folder);
    runtime_hooks::ScopedHooks renderer(g_rendererCalls, kRendererWithPad);
    g_runFolder = run;

    const int code = RunProgram();

    const uint8_t* memory = Memory::GetPointer(kMainMemory, kMainMemorySize);
    std::ofstream out(run / "record.txt");
    out << "retraces " << Retraces() << "\n"
        << "frames " << Memory::Read32(st::kFrameCounter) << "\n"
        << "first-a " << static_cast<int32_t>(Memory::Read32(st::kFirstAFrame)) << "\n"
        << "save-state " << Memory::Read32(st::kSaveState) << "\n"
        << "audio-blocks " << Memory::Read32(st::kAudioBlocks) << "\n"
        << "memory " << Hex(XXH3_64bits(memory, kMainMemorySize)) << "\n";
    out.close();
    std::exit(code);
  }

  void Run(const std::string& folder) {
    EXPECT_EXIT(RunChild(folder), testing::ExitedWithCode(0), "");
  }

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
  const Picture screen = ReadScreenshot(root / "first" / "screen.png");
  ASSERT_GT(screen.width, 0) << "no screenshot";
  int windowX = 0;
  int windowY = 0;
  int windowWidth = 0;
  int windowHeight = 0;
  std::ifstream(root / "first" / "window.txt") >> windowX >> windowY >> windowWidth >> windowHeight;
  ASSERT_GT(windowWidth, 0);
  const auto onScreen = [&](double efbX, double efbY) {
    return screen.At(windowX + static_cast<int>(efbX * windowWidth / st::kEfbWidth),
                     windowY + static_cast<int>(efbY * windowHeight / st::kEfbHeight));
  };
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
