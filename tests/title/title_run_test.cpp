// The synthetic title run by the real program as a player runs it: RuntimeMain
// in a child process (a "threadsafe" death test) on the title's extracted
// disc, with its real window on an Xvfb server the test starts, SDL's disk
// audio driver writing the output to a file, an SDL virtual gamepad that
// holds A from the tenth retrace on, user data in a temporary folder and
// deterministic timing on. The child leaves a record of the end state (the
// retrace count, what the title saw and a hash of main memory); the parent
// reads it, "console.log", the crash reports, the audio file and the card
// folder.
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
#include "runtime/app/runtime_main.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/data_sections.h"
#include "runtime/video/renderer_calls.h"
#include "runtime/video/vi_retrace.h"
#include "tests/config/config_test_support.h"
#include "tests/support/xvfb_server.h"
#include "tests/title/synthetic_title.h"

namespace {
using namespace config_test;
using testing::HasSubstr;
using testing::Not;
namespace st = synthetic_title;

constexpr uint32_t kMainMemory = 0x80000000;
constexpr uint32_t kMainMemorySize = 24 * 1024 * 1024;

// ---- In the child: the virtual gamepad, attached once the renderer (and
// with it SDL) is up, so the window's event poll adds it like a plugged-in
// pad. Its update callback, which SDL runs whenever it polls joysticks,
// holds A from the tenth retrace on.
SDL_Joystick* g_pad = nullptr;

uint32_t Retraces() {
  std::lock_guard lock(g_viMutex);
  return g_vi.retraceCount;
}

void UpdatePad(void* /*userdata*/) {
  if (g_pad != nullptr) SDL_JoystickSetVirtualButton(g_pad, 0, Retraces() >= st::kPressAFromFrame ? 1 : 0);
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

class SyntheticTitle : public testing::Test {
 protected:
  static constexpr const char* kRootVariable = "FERROWICK_SYNTHETIC_TITLE_ROOT";

  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* inherited = std::getenv(kRootVariable)) {
      // The child: the parent's folder, server and environment.
      root = inherited;
      return;
    }
    if (!xvfb.start()) {
      xvfb.stop();
      GTEST_SKIP() << "Xvfb is not available";
    }
    temp.emplace();
    root = temp->path();
    environment.Set(kRootVariable, root.string());
    environment.Set("DISPLAY", xvfb.display());
    environment.Set("SDL_VIDEODRIVER", "x11");
    // A window needs EGL's X11 platform.
    environment.Unset("EGL_PLATFORM");
    environment.Set("LP_NUM_THREADS", "2");
    environment.Set("SDL_AUDIODRIVER", "disk");
    environment.Set("GLOAM_NO_POPUP", "1");
    environment.Set("HALVQ_DETERMINISTIC", "1");
    for (const char* name : {"HALVQ_NETPLAY", "EASEL_GFX_FLAGS", "QLN_MAP_SWEEP_FILE"}) environment.Unset(name);
  }
  void TearDown() override {
    if (temp) xvfb.stop();
  }

  // In the child: one run in `folder` (its own user data, working folder and
  // game folder), then the record, then RuntimeMain's result as the exit code.
  [[noreturn]] void RunChild(const std::string& folder) {
    const fs::path run = root / folder;
    ScopedEnvironment home;
    UseHomeIn(home, run);
    home.Set("XDG_RUNTIME_DIR", (run / "xdg-run").string());
    home.Set("SDL_DISKAUDIOFILE", (run / "audio.raw").string());
    fs::create_directories(run / "xdg-run");
    if (!fs::exists(run / "game")) {
      st::MakeGameFolder(run / "game");
      st::MakeCoefficientFile(run);
    }
    // The coefficient file is looked for from the working folder up.
    if (::chdir(run.c_str()) != 0) std::exit(90);
    WriteFile(RuntimeConfigFile::ResolveConfigPath(),
              "[paths]\ndvd_root = " + RuntimeConfigFile::FormatString((run / "game").string()) + "\n");
    runtime_hooks::ScopedHooks renderer(g_rendererCalls, kRendererWithPad);

    char name[] = "ferrowick";
    char* argv[] = {name, nullptr};
    const int code = RuntimeMain(1, argv);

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

  std::map<std::string, std::string> Record(const std::string& folder) const {
    std::map<std::string, std::string> record;
    std::ifstream in(root / folder / "record.txt");
    for (std::string key, value; in >> key >> value;) record[key] = value;
    return record;
  }
  // Every console.log below the run's folder, oldest run first.
  std::vector<std::string> ConsoleLogs(const std::string& folder) const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (entry.path().filename() == "console.log") found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> logs;
    for (const fs::path& path : found) logs.push_back(ReadFile(path));
    return logs;
  }
  std::vector<fs::path> FilesNamed(const std::string& folder, const std::string& prefix) const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (entry.is_regular_file() && entry.path().filename().string().rfind(prefix, 0) == 0) {
        files.push_back(entry.path());
      }
    }
    return files;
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

  easel_test::Xvfb xvfb;
  std::optional<TempFolder> temp;
  fs::path root;
  ScopedEnvironment environment;
};

TEST(SyntheticTitleImage, TheBuildsIdentityDigestIsTheTitlesMainDol) {
  const std::vector<uint8_t> dol = st::BuildDol();
  EXPECT_EQ(Sha256Hex(dol), kLogicDolSha256) << "update SYNTHETIC_TITLE_DOL_SHA256 in title_dol_digest.cpp";
}

TEST_F(SyntheticTitle, BootsReadsPlaysAndSavesOnAThenFindsTheSave) {
  Run("first");
  const std::vector<std::string> logs = ConsoleLogs("first");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_THAT(logs[0], HasSubstr("[OSReport] hello from the synthetic title\n"));
  EXPECT_THAT(logs[0], HasSubstr(std::string("[OSReport] ") + st::kDataFirstLine + "\n"));
  EXPECT_THAT(logs[0], Not(HasSubstr("title step failed")));
  EXPECT_THAT(logs[0], Not(HasSubstr("save found")));
  EXPECT_TRUE(FilesNamed("first", "crash_").empty());

  // The pad's A reached the title on the retrace it was first held, and the
  // save went to the card folder with the title's bytes.
  std::map<std::string, std::string> record = Record("first");
  EXPECT_EQ(record["retraces"], std::to_string(st::kFrames));
  EXPECT_EQ(record["first-a"], std::to_string(st::kPressAFromFrame));
  EXPECT_EQ(record["save-state"], "2");
  EXPECT_THAT(logs[0], HasSubstr("[OSReport] save written\n"));
  EXPECT_EQ(SavesWithTheTitlesBytes("first").size(), 1u);

  // The tone: 440 Hz within 2 Hz, loud enough to be the tone, never clipped.
  const std::vector<int16_t> samples = ReadSamples(root / "first" / "audio.raw");
  ASSERT_FALSE(samples.empty());
  const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
  EXPECT_GT(*high, st::kToneAmplitude / 2);
  EXPECT_LT(*high, 32767);
  EXPECT_GT(*low, -32768);
  const std::vector<double> stretch = LongestSoundingStretch(samples);
  // A tenth of a second at least: the peak is then a few hertz wide.
  ASSERT_GE(stretch.size(), st::kToneSampleRate / 10);
  EXPECT_NEAR(PeakFrequency(stretch, st::kToneSampleRate), 440.0, 2.0) << stretch.size() << " samples";

  // A second run finds the save and reads the same bytes back.
  Run("first");
  const std::vector<std::string> again = ConsoleLogs("first");
  ASSERT_EQ(again.size(), 2u);
  EXPECT_THAT(again[1], HasSubstr("[OSReport] save found\n"));
  EXPECT_THAT(again[1], Not(HasSubstr("title step failed")));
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
