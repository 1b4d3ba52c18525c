// Bytes as a guest render-mode record handed to VIConfigure, then applied by
// a flush and a retrace and read back through the current line; and the same
// bytes as the text of the debug files ("drawdump.txt", "autoexit.txt").
// Nothing may crash or be undefined behaviour; a record in mapped memory is
// always taken.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/frame_presentation.h"
#include "runtime/video/vi_retrace.h"
#include "runtime/video/vi_testing.h"
#include "tests/support/stand_in_log.h"

namespace {
constexpr uint32_t kRecord = 0x80001000;
constexpr uint32_t kRecordBytes = 60;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    Memory::Init(Memory::Config::WiiDefaults());
    ViTesting::SkipStallWatchdog();
    return true;
  }();
  (void)ready;
  ViTesting::ResetRetraceClock(false);
  for (uint32_t i = 0; i < kRecordBytes; ++i) Memory::Write8(kRecord + i, i < size ? data[i] : 0);
  CpuContext ctx{};
  ctx.gpr[3] = kRecord;
  VIConfigure_HLE(&ctx);
  if (ctx.gpr[3] != 0) std::abort();
  VIFlush_HLE(&ctx);
  AdvanceRetrace(nullptr, ViRetrace::NowNanos(), false);
  VIGetCurrentLine_HLE(&ctx);
  {
    std::lock_guard lock(g_viMutex);
    if (g_vi.xfbLines != 0 && ctx.gpr[3] >= g_vi.xfbLines) std::abort();
    if (g_vi.xfbLines == 0 && ctx.gpr[3] != 0) std::abort();
  }
  StandInLog::Take();

  std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
  (void)ViDebugFiles::ParseLeadingInteger(text);
  return 0;
}
