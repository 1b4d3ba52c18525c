// Every renderer test in this executable runs without a display: EGL's
// surfaceless platform gives Dawn the llvmpipe adapter, SDL's offscreen
// driver gives a window without a native surface (the renderer then presents
// into its headless target), and two llvmpipe threads keep small frames
// cheap. Set before main, so before SDL or EGL read them.
#include <cstdlib>

namespace {

struct HeadlessEnvironment {
  HeadlessEnvironment() {
    setenv("EGL_PLATFORM", "surfaceless", 1);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("LP_NUM_THREADS", "2", 0);
    unsetenv("EASEL_GFX_FLAGS");
  }
} const g_headlessEnvironment;

}  // namespace
