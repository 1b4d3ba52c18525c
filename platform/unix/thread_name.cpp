#include "platform/thread_name.h"

#include <pthread.h>

#include <algorithm>

namespace platform {
namespace {
// The kernel's limit on a thread's name, without the terminating zero.
constexpr size_t kMaxNameBytes = 15;
}  // namespace

void SetCurrentThreadName(std::string_view name) {
  char buffer[kMaxNameBytes + 1] = {};
  name.copy(buffer, std::min(name.size(), kMaxNameBytes));
  (void)pthread_setname_np(pthread_self(), buffer);
}

std::string CurrentThreadName() {
  char buffer[kMaxNameBytes + 1] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

}  // namespace platform
