// Every renderer test in this executable runs without a display: EGL's
// surfaceless platform gives Dawn the llvmpipe adapter, SDL's offscreen
// driver gives a window without a native surface (the renderer then presents
// into its headless target), and two llvmpipe threads keep small frames
// cheap. Set before main, so before SDL or EGL read them.
//
// Each process also gets a temporary folder of its own (TMPDIR), removed at
// exit: the renderer sessions keep their caches ("pipeline_cache.db",
// "dawn_cache.db") in one folder name under it, and tests running in
// parallel must neither lock each other out of a database nor prewarm each
// other's pipelines.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct HeadlessEnvironment {
  HeadlessEnvironment() {
    setenv("EGL_PLATFORM", "surfaceless", 1);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("LP_NUM_THREADS", "2", 0);
    // Mesa's own on-disk shader cache stays off: what one test process
    // compiled must not reach the next, and with Dawn's blob cache in use
    // its work left at exit made LeakSanitizer's exit-time scan crash in
    // ASan builds.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    unsetenv("EASEL_GFX_FLAGS");
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (!ec) {
      folder = base / ("easel_tests_process_" + std::to_string(getpid()));
      std::filesystem::create_directories(folder, ec);
      if (!ec) {
        setenv("TMPDIR", folder.c_str(), 1);
      }
    }
  }
  ~HeadlessEnvironment() {
    if (!folder.empty() && getpid() == owner) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  }
  std::filesystem::path folder;
  pid_t owner = getpid();
} const g_headlessEnvironment;

}  // namespace
