// The diagnostic lines of the hardware and SDK stubs, limited per stub for
// the whole process by a call counter (a once-only line is a limit of 1).
#pragma once

#include <atomic>
#include <cstdint>

namespace OsHleInternal {
enum class StubLog : uint32_t {
  kGetFontEncode,
  kLoadFont,
  kGetFontTexel,
  kGetConsoleType,
  kGetResetCode,
  kMtdec,
  kMthid2,
  kExiSelect,
  kExiDeselect,
  kExiImm,
  kExiDma,
  kExiSync,
  kExiUnlock,
  kInitFont,
  kCount,
};

// True for the first `limit` calls of the stub; the counter stops there.
bool StubLogTurn(StubLog stub, uint32_t limit);
}  // namespace OsHleInternal
