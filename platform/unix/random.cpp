#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <random>

namespace platform {
uint32_t RandomU32() {
  uint32_t value = 0;
  for (;;) {
    const ssize_t got = ::getrandom(&value, sizeof value, 0);
    if (got == static_cast<ssize_t>(sizeof value)) return value;
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  // A kernel without getrandom: the library's device, one at a time.
  static std::mutex mutex;
  static std::random_device device;
  std::lock_guard lock(mutex);
  return static_cast<uint32_t>(device());
}
}  // namespace platform
