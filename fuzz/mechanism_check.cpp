// Crashes (a heap read past the end, for ASan to report) on exactly one
// input, so that check_mechanism.sh can show a crash fails the run.
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr char kTrigger[] = "FUZZ-MECHANISM-CRASH";
  if (size != sizeof(kTrigger) - 1 || std::memcmp(data, kTrigger, size) != 0) return 0;
  uint8_t* copy = new uint8_t[size];
  std::memcpy(copy, data, size);
  const volatile uint8_t* end = copy + size;
  const uint8_t past = *end;
  delete[] copy;
  return past;
}
