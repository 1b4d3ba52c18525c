#include "platform/gl_context.h"

#include <EGL/egl.h>
#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace platform {

namespace {

// The EGL entry points of the libEGL the process already uses; all null
// while none is loaded (nothing can then be current).
struct EglCalls {
  EGLDisplay (*getCurrentDisplay)() = nullptr;
  EGLContext (*getCurrentContext)() = nullptr;
  EGLSurface (*getCurrentSurface)(EGLint) = nullptr;
  EGLBoolean (*makeCurrent)(EGLDisplay, EGLSurface, EGLSurface, EGLContext) = nullptr;
  bool complete() const { return getCurrentDisplay && getCurrentContext && getCurrentSurface && makeCurrent; }
};

EglCalls load_egl() {
  EglCalls calls;
  for (const char* name : {"libEGL.so.1", "libEGL.so"}) {
    // The graphics library loaded it; RTLD_NOLOAD shares that copy (and its
    // thread state) and never loads another. The reference is kept: the
    // entry points must stay valid.
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
      continue;
    }
    calls.getCurrentDisplay = reinterpret_cast<EGLDisplay (*)()>(::dlsym(handle, "eglGetCurrentDisplay"));
    calls.getCurrentContext = reinterpret_cast<EGLContext (*)()>(::dlsym(handle, "eglGetCurrentContext"));
    calls.getCurrentSurface = reinterpret_cast<EGLSurface (*)(EGLint)>(::dlsym(handle, "eglGetCurrentSurface"));
    calls.makeCurrent = reinterpret_cast<EGLBoolean (*)(EGLDisplay, EGLSurface, EGLSurface, EGLContext)>(
        ::dlsym(handle, "eglMakeCurrent"));
    if (calls.complete()) {
      return calls;
    }
    calls = EglCalls{};
  }
  return calls;
}

std::mutex g_loadMutex;
std::atomic<const EglCalls*> g_loaded{nullptr};

// Null while the process has no libEGL; looked up again on the next ask, as
// a process may load it later.
const EglCalls* egl() {
  if (const EglCalls* calls = g_loaded.load(std::memory_order_acquire)) {
    return calls;
  }
  std::lock_guard lock(g_loadMutex);
  if (const EglCalls* calls = g_loaded.load(std::memory_order_acquire)) {
    return calls;
  }
  static EglCalls loaded;
  loaded = load_egl();
  if (!loaded.complete()) {
    return nullptr;
  }
  g_loaded.store(&loaded, std::memory_order_release);
  return &loaded;
}

}  // namespace

GlContextBinding CurrentGlContext() {
  GlContextBinding binding;
  const EglCalls* calls = egl();
  if (calls == nullptr || calls->getCurrentContext() == EGL_NO_CONTEXT) {
    return binding;
  }
  binding.display = calls->getCurrentDisplay();
  binding.drawSurface = calls->getCurrentSurface(EGL_DRAW);
  binding.readSurface = calls->getCurrentSurface(EGL_READ);
  binding.context = calls->getCurrentContext();
  return binding;
}

bool ReleaseCurrentGlContext() {
  const EglCalls* calls = egl();
  if (calls == nullptr || calls->getCurrentContext() == EGL_NO_CONTEXT) {
    return true;
  }
  const EGLDisplay display = calls->getCurrentDisplay();
  return calls->makeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
}

bool MakeGlContextCurrent(const GlContextBinding& binding) {
  const EglCalls* calls = egl();
  if (calls == nullptr || binding.context == nullptr) {
    return false;
  }
  return calls->makeCurrent(binding.display, binding.drawSurface, binding.readSurface, binding.context) == EGL_TRUE;
}

}  // namespace platform
