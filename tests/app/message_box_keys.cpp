#include "tests/app/message_box_keys.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <deque>
#include <utility>

// Boxes are told apart by their mapping, not by their window: each box is a
// connection of its own, and the server hands a closed connection's window
// numbers to the next one.
struct MessageBoxKeys::State {
  Display* display = nullptr;
  std::string title;
  std::deque<Window> mapped;  // top-level windows mapped and not yet looked at
  size_t answered = 0;

  bool IsBox(Window window) const {
    // The name's bytes, whatever encoding the box declared for them (an
    // ASCII title reads the same in all of them).
    XTextProperty name{};
    if (XGetWMName(display, window, &name) == 0 || name.value == nullptr) return false;
    const bool box = title == std::string(reinterpret_cast<const char*>(name.value), name.nitems);
    XFree(name.value);
    return box;
  }

  // A press and a release: the box acts on the release of a key it saw go down.
  void Press(Window window, BoxKey key) const {
    XEvent event{};
    event.xkey.display = display;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.same_screen = True;
    event.xkey.keycode = XKeysymToKeycode(display, key == BoxKey::kReturn ? XK_Return : XK_Escape);
    event.type = KeyPress;
    XSendEvent(display, window, False, KeyPressMask, &event);
    event.type = KeyRelease;
    XSendEvent(display, window, False, KeyReleaseMask, &event);
    XFlush(display);
  }
};

MessageBoxKeys::MessageBoxKeys(const std::string& display, std::string title) : state_(std::make_unique<State>()) {
  state_->display = XOpenDisplay(display.c_str());
  state_->title = std::move(title);
  // A box may be gone by the time its name is asked for: that error is the
  // answer "not a box", not the end of the test program.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  if (state_->display != nullptr) {
    XSelectInput(state_->display, DefaultRootWindow(state_->display), SubstructureNotifyMask);
    XFlush(state_->display);
  }
}

MessageBoxKeys::~MessageBoxKeys() {
  if (state_->display != nullptr) XCloseDisplay(state_->display);
}

bool MessageBoxKeys::connected() const { return state_->display != nullptr; }

size_t MessageBoxKeys::answered() const { return state_->answered; }

bool MessageBoxKeys::AnswerNewBox(const std::vector<BoxKey>& keys) {
  if (state_->display == nullptr) return false;
  while (XPending(state_->display) > 0) {
    XEvent event{};
    XNextEvent(state_->display, &event);
    if (event.type == MapNotify) state_->mapped.push_back(event.xmap.window);
  }
  while (!state_->mapped.empty() && state_->answered < keys.size()) {
    const Window window = state_->mapped.front();
    state_->mapped.pop_front();
    if (!state_->IsBox(window)) continue;
    state_->Press(window, keys[state_->answered]);
    ++state_->answered;
    return true;
  }
  return false;
}
