// The OpenGL context a graphics library made current on the calling thread.
//
// A context is current on at most one thread. A library that makes its
// context current whenever it draws and never gives it up again (Dawn's
// OpenGL backends do so) ties itself to the last thread that drew: a call
// from any other thread fails. Releasing the context on the thread that is
// done lets the next thread take it.
#pragma once

namespace platform {

// A context with the display and surfaces it was made current with; all
// null for none.
struct GlContextBinding {
  void* display = nullptr;
  void* drawSurface = nullptr;
  void* readSurface = nullptr;
  void* context = nullptr;
};

// What is current on the calling thread. Never loads a library: with no
// OpenGL in the process, nothing is.
GlContextBinding CurrentGlContext();

// Makes no context current on the calling thread, if one was. True when the
// thread holds none afterwards.
bool ReleaseCurrentGlContext();

// Makes the binding current on the calling thread, exactly as it was when
// taken; fails while it is current on another thread.
bool MakeGlContextCurrent(const GlContextBinding& binding);

}  // namespace platform
