// A message budget per time window: at most `limit` messages in a window of
// `window` nanoseconds; a new window starts at the first message after more
// than `window` has passed since the current one began. Used by the frame
// worker's slow-frame lines and the presenter's hitch lines.
#pragma once

#include <cstdint>

namespace easel {

class RateLimitedLog {
 public:
  RateLimitedLog(int64_t windowNanos, uint32_t limit) : window_(windowNanos), limit_(limit) {}

  // Called for every event that could be reported, wanted or not (the
  // window moves on with time either way): whether a wanted message at time
  // `now` may be logged; counts it when so.
  bool admit(int64_t now, bool wanted = true) {
    if (now - windowStart_ > window_) {
      windowStart_ = now;
      count_ = 0;
    }
    if (!wanted || count_ >= limit_) {
      return false;
    }
    ++count_;
    return true;
  }
  void reset() {
    windowStart_ = 0;
    count_ = 0;
  }

 private:
  int64_t window_;
  uint32_t limit_;
  int64_t windowStart_ = 0;
  uint32_t count_ = 0;
};

}  // namespace easel
