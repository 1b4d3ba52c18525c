// Guest threads as host fibers. Every guest thread runs on the main host
// thread and exactly one runs at a time: the manager keeps a record per
// guest thread (keyed by the guest address of its OSThread), owns the host
// fibers, starts created threads on fibers of their own, and switches fibers
// when the scheduler hands the processor to another thread.
//
// Three kinds of fiber: the scheduler fiber (the main thread itself, made a
// fiber by Initialize; start-up and the guest entry run on it); adopted
// threads, which were already running when the scheduler first needed a
// fiber for them and so share the scheduler fiber and its stack; and created
// threads, each with a 1 MiB stack of its own.
//
// All fibers share one register file, the CpuContext the caller of a switch
// passes in: a switch saves it into the outgoing thread's record, loads the
// incoming thread's saved registers into it, and makes the host
// floating-point mode follow the incoming thread's FPSCR.
//
// Everything but DumpGuestThreads runs on the main thread; s_mutex guards
// the table and is never held across a switch.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "runtime/cpu/cpu_context.h"
#include "runtime/os/host_context.h"

namespace Fiber {

// The values of the guest OSThread state.
enum class ThreadState : uint32_t {
  kReady = 1,
  kRunning = 2,
  kWaiting = 4,  // waiting or suspended
  kExited = 8,
};

struct GuestFiber {
  // The thread's fiber: the scheduler fiber for an adopted record; null once
  // the fiber has been deleted.
  HostContext::Handle hostContext = nullptr;
  uint32_t entry = 0;  // 0 in an adopted record
  uint32_t arg = 0;
  CpuContext context{};  // the thread's register file while it is not running
  ThreadState state = ThreadState::kWaiting;
  bool usesSchedulerFiber = false;  // adopted: the fiber is never deleted through this record
  bool terminated = false;          // ended; the record stays in the table
};

// Retraces owed to the guest; taken and handed back by ProcessTimerEvents.
extern std::atomic<uint32_t> g_viRetracePendingCount;

class GuestFiberManager {
 public:
  // Makes the main thread the scheduler fiber; a failure ends the process.
  // A second call does nothing.
  static void Initialize();
  // Deletes every created fiber, empties the table and ends the scheduler fiber.
  static void Shutdown();
  static bool IsInitialized();

  // A fiber for the thread that will call entry(arg) on the given guest
  // stack when first switched to; replaces any record of the thread. False,
  // with a line, before Initialize or when no fiber could be made.
  static bool CreateGuestFiber(uint32_t thread, uint32_t entry, uint32_t arg, uint32_t stack);
  // The body of every created fiber; the parameter is the thread address.
  // When the entry returns, the thread ends as the thread exit ends it (the
  // entry's result as its exit value) and the scheduler hands the processor
  // on; it never runs again.
  static void FiberProc(void* parameter);

  // Record state changes; threads without a record are logged (resume) or ignored (suspend).
  static void ResumeGuestThread(uint32_t thread);
  static void SuspendGuestThread(uint32_t thread);
  // Marks the thread ended; its fiber is deleted now, or after the next
  // switch when it is the running one. An adopted record keeps its fiber.
  static void ExitGuestThread(uint32_t thread, ThreadState state);

  // Hands the processor to the thread (for the scheduler only); ctx (may be
  // null) is the shared register file. Returns when something switches back.
  static void SwitchToThread(uint32_t thread, CpuContext* ctx);

  static uint32_t GetCurrentGuestThread();
  // Pointer into the table; records never move while they are in it.
  static GuestFiber* GetFiber(uint32_t thread);
  static bool HasFiber(uint32_t thread);
  static bool IsTerminated(uint32_t thread);
  // Adopts the running thread: its record shares the scheduler fiber. A
  // thread that has a record keeps it unchanged. False only before Initialize.
  static bool RegisterMainThreadAsFiber(uint32_t thread, CpuContext* ctx);

  // Runs up to 16 owed retraces on ctx and leaves the rest owed.
  static void ProcessTimerEvents(CpuContext* ctx);
  // Every record with its guest thread fields and saved registers; from any
  // thread (it only tries the lock and reads guest memory unsynchronised).
  static void DumpGuestThreads(std::ostream& out);
  // Deletes fibers whose deletion waited because they were running.
  static void PurgePendingFibers();

 private:
  static std::mutex s_mutex;
  static std::unordered_map<uint32_t, GuestFiber> s_fibers;
  static std::vector<HostContext::Handle> s_fibersPendingDelete;
  static HostContext::Handle s_schedulerFiber;
  static uint32_t s_currentGuestThread;
  // Atomic as well, so the checks before a lookup need no lock.
  static std::atomic<bool> s_initialized;
  static std::atomic<bool> s_hasPendingDelete;
  // The register file the last SwitchToThread on this thread was given; a
  // fiber starting for the first time runs its thread on it.
  static thread_local CpuContext* s_cpuContext;
};

}  // namespace Fiber
