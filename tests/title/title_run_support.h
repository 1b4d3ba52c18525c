// The synthetic title run by the real program as a player runs it, for the
// title's tests: RuntimeMain in a child process (a "threadsafe" death test)
// on the title's extracted disc, with its real window on an Xvfb server the
// test starts, SDL's disk audio driver writing the output to a file, the
// player of title_player.h, user data in a temporary folder and
// deterministic timing on. The child leaves a record of the end state (the
// retrace count, what the title saw and a hash of main memory); the parent
// reads it, "console.log", the crash reports and the pictures.
#pragma once

#include <unistd.h>
#include <xxhash.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/app/runtime_main.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/memory.h"
#include "tests/config/config_test_support.h"
#include "tests/support/xvfb_server.h"
#include "tests/title/synthetic_title.h"
#include "tests/title/title_player.h"

namespace title_run {

namespace fs = std::filesystem;

// An RGB picture, rows top down.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  uint32_t At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    const size_t at = 3 * (static_cast<size_t>(y) * width + x);
    return (uint32_t{rgb[at]} << 16) | (uint32_t{rgb[at + 1]} << 8) | rgb[at + 2];
  }
};

// Any picture ImageMagick reads, through a binary PPM beside it.
inline Picture ReadPicture(const fs::path& file) {
  const fs::path ppm = file.string() + ".ppm";
  Picture picture;
  if (std::system(("convert '" + file.string() + "' -depth 8 'ppm:" + ppm.string() + "'").c_str()) != 0) {
    return picture;
  }
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  int width = 0;
  int height = 0;
  int maximum = 0;
  in >> magic >> width >> height >> maximum;
  in.get();
  if (!in || magic != "P6" || maximum != 255 || width <= 0 || height <= 0) return picture;
  picture.rgb.resize(3ull * width * height);
  in.read(reinterpret_cast<char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
  if (!in) return Picture{};
  picture.width = width;
  picture.height = height;
  return picture;
}

// Each of the three channels within `tolerance`.
inline bool Near(uint32_t a, uint32_t b, int tolerance = 10) {
  for (int shift = 0; shift < 24; shift += 8) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) {
      return false;
    }
  }
  return true;
}

inline std::string RgbText(uint32_t rgb) {
  char text[16];
  std::snprintf(text, sizeof text, "#%06x", rgb);
  return text;
}

// The title window's place on a screenshot (title_player.h).
struct WindowPlace {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
inline WindowPlace ReadWindowPlace(const fs::path& screenshot) {
  WindowPlace place;
  std::ifstream(screenshot.string() + ".window") >> place.x >> place.y >> place.width >> place.height;
  return place;
}

// The screen's pixel at a point of the title's EFB, through the window's place.
inline uint32_t AtEfb(const Picture& screen, const WindowPlace& window, double efbX, double efbY) {
  return screen.At(window.x + static_cast<int>(efbX * window.width / synthetic_title::kEfbWidth),
                   window.y + static_cast<int>(efbY * window.height / synthetic_title::kEfbHeight));
}

inline std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// What a test adds to a run, in the child: lines for the [video] table of
// the configuration, a step before RuntimeMain (given the run's folder) and
// lines for the record after it.
struct ChildHooks {
  std::string videoSettings;
  void (*prepare)(const fs::path& run) = nullptr;
  void (*record)(std::ostream& out) = nullptr;
};

class TitleRunTest : public testing::Test {
 protected:
  static constexpr const char* kRootVariable = "FERROWICK_SYNTHETIC_TITLE_ROOT";
  static constexpr uint32_t kMainMemory = 0x80000000;
  static constexpr uint32_t kMainMemorySize = 24 * 1024 * 1024;
  // None of the title's endings but kReturn may get back from RuntimeMain.
  static constexpr int kReturnedFromRuntimeMain = 42;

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
  // game folder, made afresh for `ending`) with the player's script, then the
  // record, then RuntimeMain's result as the exit code. An ending that comes
  // back from RuntimeMain exits with kReturnedFromRuntimeMain.
  [[noreturn]] void RunChild(const std::string& folder, title_player::Script script,
                             synthetic_title::Ending ending, const ChildHooks& hooks = ChildHooks{}) {
    const fs::path run = root / folder;
    config_test::ScopedEnvironment home;
    config_test::UseHomeIn(home, run);
    home.Set("XDG_RUNTIME_DIR", (run / "xdg-run").string());
    home.Set("SDL_DISKAUDIOFILE", (run / "audio.raw").string());
    fs::create_directories(run / "xdg-run");
    synthetic_title::MakeGameFolder(run / "game", ending);
    synthetic_title::MakeCoefficientFile(run);
    // The coefficient file is looked for from the working folder up.
    if (::chdir(run.c_str()) != 0) std::exit(90);
    // In a window of its own, where the screenshot finds it: the display
    // mode is applied at start, and an unset one means borderless full screen.
    config_test::WriteFile(RuntimeConfigFile::ResolveConfigPath(),
                           "[video]\ndisplay_mode = \"windowed\"\n" + hooks.videoSettings + "[paths]\ndvd_root = " +
                               RuntimeConfigFile::FormatString((run / "game").string()) + "\n");
    title_player::SetScript(std::move(script));
    runtime_hooks::ScopedHooks renderer(g_rendererCalls, title_player::kRendererWithPlayer);
    if (hooks.prepare != nullptr) hooks.prepare(run);

    char name[] = "ferrowick";
    char* argv[] = {name, nullptr};
    const int code = RuntimeMain(1, argv);

    const uint8_t* memory = Memory::GetPointer(kMainMemory, kMainMemorySize);
    std::ofstream out(run / "record.txt");
    out << "retraces " << title_player::Retraces() << "\n"
        << "frames " << Memory::Read32(synthetic_title::kFrameCounter) << "\n"
        << "first-a " << static_cast<int32_t>(Memory::Read32(synthetic_title::kFirstAFrame)) << "\n"
        << "save-state " << Memory::Read32(synthetic_title::kSaveState) << "\n"
        << "audio-blocks " << Memory::Read32(synthetic_title::kAudioBlocks) << "\n"
        << "memory " << Hex(XXH3_64bits(memory, kMainMemorySize)) << "\n";
    if (hooks.record != nullptr) hooks.record(out);
    out.close();
    std::exit(ending == synthetic_title::Ending::kReturn ? code : kReturnedFromRuntimeMain);
  }

  void Run(const std::string& folder, const title_player::Script& script,
           synthetic_title::Ending ending = synthetic_title::Ending::kReturn, int exitCode = 0,
           const ChildHooks& hooks = ChildHooks{}) {
    EXPECT_EXIT(RunChild(folder, script, ending, hooks), testing::ExitedWithCode(exitCode), "");
  }

  std::map<std::string, std::string> Record(const std::string& folder) const {
    std::map<std::string, std::string> record;
    std::ifstream in(root / folder / "record.txt");
    for (std::string key, value; in >> key >> value;) record[key] = value;
    return record;
  }
  // Every console.log below the run's folder, by path. The run-log folders
  // are named by second and process id, which do not order two runs that
  // start within the same second: a later run's log is told apart as the one
  // that was not there before.
  std::map<fs::path, std::string> ConsoleLogs(const std::string& folder) const {
    std::map<fs::path, std::string> logs;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (entry.path().filename() == "console.log") logs[entry.path()] = config_test::ReadFile(entry.path());
    }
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

  easel_test::Xvfb xvfb;
  std::optional<config_test::TempFolder> temp;
  fs::path root;
  config_test::ScopedEnvironment environment;
};

}  // namespace title_run
