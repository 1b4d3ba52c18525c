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
  // With glvnd's libEGL: the calling thread's dispatch state, null exactly
  // while no context is current on it. glvnd checks for a fork with a system
  // call on every EGL entry, and a device turn's release asks once per draw;
  // this answers "none" without one. Null for another libEGL.
  void* (*dispatchThreadState)() = nullptr;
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
    // Searched in libEGL and what it depends on: found only when it is
    // glvnd's, which takes it from its dispatch library.
    calls.dispatchThreadState = reinterpret_cast<void* (*)()>(::dlsym(handle, "__glDispatchGetCurrentThreadState"));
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

// Whether no context can be current on the calling thread, asked without
// entering EGL.
bool NoneCurrent(const EglCalls& calls) {
  return calls.dispatchThreadState != nullptr && calls.dispatchThreadState() == nullptr;
}

}  // namespace

GlContextBinding CurrentGlContext() {
  GlContextBinding binding;
  const EglCalls* calls = egl();
  if (calls == nullptr || NoneCurrent(*calls) || calls->getCurrentContext() == EGL_NO_CONTEXT) {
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
  if (calls == nullptr || NoneCurrent(*calls) || calls->getCurrentContext() == EGL_NO_CONTEXT) {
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
