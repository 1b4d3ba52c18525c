// The fiber manager's diagnostics and its retrace catch-up.
#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <ios>
#include <ostream>

#include "runtime/cpu/cpu_state_dump.h"
#include "runtime/cpu/guest_peek.h"
#include "runtime/os/guest_fiber_manager.h"
#include "runtime/os/guest_os_layout.h"
#include "runtime/os/os_hooks.h"

namespace Fiber {
namespace {
// With 40 owed, one call runs 16 and leaves 24 for later calls.
constexpr uint32_t kRetracesPerCatchUp = 16;
// A readable word that holds this very value prints the same through WriteWord; in the decimal
// fields it can only mean a failed read.
constexpr const char* kUnreadable = "0xDEADDEAD";

// Upper-case hexadecimal without leading zeros.
struct Hex {
  uint32_t value;
};
std::ostream& operator<<(std::ostream& out, Hex hex) {
  // std::hex and std::uppercase persist on a stream; without restoring the flags, the decimal
  // counts and states written later would print in hexadecimal.
  const std::ios_base::fmtflags flags = out.flags();
  out << std::hex << std::uppercase << hex.value;
  out.flags(flags);
  return out;
}

// A guest word as "0x..." (or as a signed decimal), 0xDEADDEAD when unreadable.
void WriteWord(std::ostream& out, uint32_t address) {
  uint32_t value = 0;
  if (GuestPeek::Read32(address, value)) {
    out << "0x" << Hex{value};
  } else {
    out << kUnreadable;
  }
}
void WriteSigned(std::ostream& out, uint32_t address) {
  uint32_t value = 0;
  if (GuestPeek::Read32(address, value)) {
    // A stored 0xFFFFFFFF prints as -1.
    out << static_cast<int32_t>(value);
  } else {
    out << kUnreadable;
  }
}
}  // namespace

void GuestFiberManager::ProcessTimerEvents(CpuContext* ctx) {
  // Taking the whole count in one atomic step keeps retraces that arrive while the loop runs: they
  // add to a fresh 0.
  const uint32_t owed = g_viRetracePendingCount.exchange(0);
  if (owed == 0) return;
  const uint32_t now = std::min(owed, kRetracesPerCatchUp);
  for (uint32_t n = 0; n < now; ++n) OsHleInternal::ForceRetrace(ctx);
  // Added, not stored, so new arrivals survive: 40 owed and 2 arriving meanwhile leave 24 + 2 =
  // 26.
  if (owed > now) g_viRetracePendingCount.fetch_add(owed - now);
}

void GuestFiberManager::DumpGuestThreads(std::ostream& out) {
  using namespace GuestOs;
  // A stuck holder cannot stall the dump. Once taken, the lock is held to the end, so no record is
  // erased during the walk.
  std::unique_lock lock(s_mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    out << "[fiber] thread dump skipped: fiber table busy\n";
    return;
  }
  // The manager's own current thread; the guest's word follows as running=, so a disagreement
  // between the two shows.
  out << "[fiber] " << s_fibers.size() << " guest thread(s); current 0x" << Hex{s_currentGuestThread} << '\n';
  out << "[fiber] OS: RunQueueBits=";
  WriteWord(out, kRunQueueBitmap);
  out << " Reschedule=";
  WriteWord(out, kRunQueueHint);
  out << " retraceQueue head=";
  WriteWord(out, kRetraceWaitQueue + kQueueHead);
  out << " tail=";
  WriteWord(out, kRetraceWaitQueue + kQueueTail);
  out << " current=";
  WriteWord(out, kCurrentContext);
  out << " running=";
  WriteWord(out, kCurrentThread);
  out << '\n';
  for (const auto& [thread, record] : s_fibers) {
    out << "[fiber] thread 0x" << Hex{thread} << " entry 0x" << Hex{record.entry} << " state "
        << static_cast<uint32_t>(record.state);
    if (record.usesSchedulerFiber) out << " (scheduler)";
    if (record.terminated) out << " (terminated)";
    if (thread == s_currentGuestThread) out << " (current)";
    out << '\n';
    out << "[fiber]   OSThread state=";
    uint32_t stateWord = 0;
    if (GuestPeek::Read32(thread + Thread::kState, stateWord)) {
      // The state is a big-endian u16 at the start of the word and the attributes fill its low
      // half: 0x00040001 prints 4.
      out << (stateWord >> 16);
    } else {
      out << kUnreadable;
    }
    out << " suspend=";
    WriteSigned(out, thread + Thread::kSuspendCount);
    out << " priority=";
    WriteSigned(out, thread + Thread::kPriority);
    out << " queue=";
    WriteWord(out, thread + Thread::kQueue);
    out << '\n';
    // The register dump carries the stack hints and the back-chain of r1.
    SystemBridge::DumpCpuState(out, &record.context);
  }
  out.flush();
}

}  // namespace Fiber
