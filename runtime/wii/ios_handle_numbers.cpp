#include "runtime/wii/ios_handle_numbers.h"

#include <climits>
#include <mutex>
#include <set>

#include "runtime/wii/ios_device.h"

namespace IosHandleNumbers {
namespace {
// Never destroyed: a handle may still be closed while the process's static
// objects are torn down.
std::mutex& Mutex() {
  static auto* const mutex = new std::mutex;
  return *mutex;
}
std::set<int32_t>& HeldNumbers() {
  static auto* const held = new std::set<int32_t>;
  return *held;
}

bool Reserved(int32_t number) {
  return number < 1 || number == kIosFsHandle || number == kIosEsHandle || number == kIosDolphinHandle;
}
}  // namespace

int32_t Claim(int32_t& next) {
  std::lock_guard lock(Mutex());
  std::set<int32_t>& held = HeldNumbers();
  int32_t number = next < 1 ? 1 : next;
  while (number != INT32_MAX && (Reserved(number) || held.contains(number))) ++number;
  if (number == INT32_MAX) return -1;
  held.insert(number);
  next = number + 1;
  return number;
}

void Release(int32_t number) {
  std::lock_guard lock(Mutex());
  HeldNumbers().erase(number);
}

bool Held(int32_t number) {
  std::lock_guard lock(Mutex());
  return HeldNumbers().contains(number);
}

}  // namespace IosHandleNumbers
