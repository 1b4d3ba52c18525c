// The synthetic title in the real program, for a person to look at without
// the game's disc: the same title and the same RuntimeMain as the end-to-end
// tests, with the title's code and main.dol digest in place of the game's.
//
// Everything lives in the folder of this program: "portable.txt" makes the
// program keep its settings, logs and the title's save in "UserData" there
// (never in the user's own settings), "game" is the title's extracted disc,
// which the program finds beside itself, and the title's audio coefficient
// file lies below it. The title draws its triangle for 30 frames (half a
// second), plays its tone, saves when A is pressed (a virtual pad holds A
// from the tenth retrace on, Space on the keyboard is A as well) and ends; a
// second run finds the save.
//
// With a display the window shows there and the tone plays through the
// sound device. Without one the program starts an Xvfb server of its own,
// writes the sound to "audio.raw" (SDL's disk audio) and the screen at the
// title's last frame to "screen.png". At the end it says what happened and
// exits with the program's exit code.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "platform/folders.h"
#include "runtime/app/runtime_main.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/hooks.h"
#include "runtime/cpu/memory.h"
#include "tests/support/xvfb_server.h"
#include "tests/title/synthetic_title.h"
#include "tests/title/title_player.h"

namespace {
namespace fs = std::filesystem;
namespace st = synthetic_title;

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

void WriteText(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// The newest file below `folder` whose name ends with `suffix`.
std::optional<fs::path> Newest(const fs::path& folder, const std::string& suffix) {
  std::optional<fs::path> newest;
  fs::file_time_type newestTime{};
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!it->is_regular_file() || name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const fs::file_time_type written = fs::last_write_time(it->path(), error);
    if (!newest || written > newestTime) {
      newest = it->path();
      newestTime = written;
    }
  }
  return newest;
}

}  // namespace

int main(int /*argc*/, char** argv) {
  const std::optional<fs::path> executable = platform::ExecutablePath();
  if (!executable) {
    std::fprintf(stderr, "synthetic_title: cannot tell where this program lies\n");
    return 1;
  }
  const fs::path folder = executable->parent_path();
  std::error_code error;
  if (!fs::exists(folder / "portable.txt")) {
    WriteText(folder / "portable.txt",
              "The synthetic title's run keeps its settings, logs and save in UserData beside this file.\n");
  }
  if (!fs::exists(folder / "game" / "sys" / "main.dol")) st::MakeGameFolder(folder / "game");
  if (!fs::exists(folder / "runtime" / "assets" / "dsp" / "dsp_coef.bin")) st::MakeCoefficientFile(folder);
  // The end-to-end tests' settings: in a window of its own rather than
  // borderless full screen, the default; the rest as the program defaults
  // them. A later run keeps what the program or the user changed.
  const fs::path config = folder / "UserData" / "Config.toml";
  if (!fs::exists(config)) {
    fs::create_directories(config.parent_path(), error);
    WriteText(config, "[video]\ndisplay_mode = \"windowed\"\n");
  }
  // The coefficient file is looked for from the working folder up.
  if (::chdir(folder.c_str()) != 0) {
    std::fprintf(stderr, "synthetic_title: cannot enter %s\n", folder.c_str());
    return 1;
  }

  title_player::Script script;
  script.holdA = {{st::kPressAFromFrame, std::numeric_limits<uint32_t>::max()}};
  easel_test::Xvfb xvfb;
  const bool ownDisplay = !Set("DISPLAY") && !Set("WAYLAND_DISPLAY");
  const fs::path screenshot = folder / "screen.png";
  const fs::path audio = folder / "audio.raw";
  if (ownDisplay) {
    if (!xvfb.start()) {
      xvfb.stop();
      std::fprintf(stderr,
                   "synthetic_title: no display, and Xvfb could not be started (scripts/setup.sh installs it)\n");
      return 1;
    }
    std::printf("No display: the title runs on an Xvfb server of its own (%s).\n", xvfb.display().c_str());
    std::fflush(stdout);
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::unsetenv("EGL_PLATFORM");
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", audio.c_str(), 1);
    // Nobody could answer a message box on that server.
    ::setenv("GLOAM_NO_POPUP", "1", 1);
    // As the end-to-end tests run it: one retrace a frame, so the picture
    // taken at the last retrace is the title's last frame. (With a display
    // the title keeps its own 60 Hz, for the eye.)
    ::setenv("HALVQ_DETERMINISTIC", "1", 1);
    fs::remove(screenshot, error);
    script.screenshots = {{st::kFrames, screenshot}};
  }
  title_player::SetScript(script);

  int code = 0;
  {
    runtime_hooks::ScopedHooks renderer(g_rendererCalls, title_player::kRendererWithPlayer);
    char* arguments[] = {argv[0], nullptr};
    code = RuntimeMain(1, arguments);
  }

  std::printf("\nThe synthetic title ran %u of its %u frames and ended with exit code %d.\n",
              Memory::Read32(st::kFrameCounter), st::kFrames, code);
  if (ownDisplay) {
    std::printf("  The screen at its last frame, with the triangle: %s\n",
                fs::exists(screenshot) ? screenshot.c_str() : "(not taken)");
    std::printf("  Its tone, 440 Hz (SDL's disk audio, raw 16-bit stereo samples): %s\n", audio.c_str());
  } else {
    std::printf("  Its tone, 440 Hz, went to the sound device.\n");
  }
  const std::optional<fs::path> save = Newest(folder / "UserData", ".gci");
  switch (Memory::Read32(st::kSaveState)) {
    case 1:
      std::printf("  It found the save of an earlier run: %s\n", save ? save->c_str() : "?");
      break;
    case 2:
      std::printf("  It saved on A: %s\n", save ? save->c_str() : "?");
      break;
    default:
      std::printf("  It did not save.\n");
      break;
  }
  if (const std::optional<fs::path> log = Newest(folder / "UserData" / "Logs", "console.log")) {
    std::printf("  The run's log: %s\n", log->c_str());
  }
  std::fflush(stdout);
  if (ownDisplay) xvfb.stop();
  return code;
}
