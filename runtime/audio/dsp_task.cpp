// The game's DSP task globals and task records, the AX task set-up, and the
// task callbacks the mailbox owes.
#include <bit>

#include "runtime/audio/ax_executor.h"
#include "runtime/audio/ax_instance.h"
#include "runtime/audio/dsp_mailbox.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/dispatch.h"
#include "runtime/cpu/memory.h"

namespace AxDspHle {

// The host's own note of the active task, separate from the guest's kCurrentTask word;
// InvokeAxTaskCallback reads this one. It is set and read without taking the instance mutex.
uint32_t g_axTaskPtr = 0;

namespace {

// Guest stores of this unit never fault the host: a word guest memory
// refuses is left as it is.
void WriteGuestU32(uint32_t address, uint32_t value) { (void)Memory::TryWrite32(address, value); }

void WriteGuestU16(uint32_t address, uint16_t value) {
  try {
    Memory::Write16(address, value);
  } catch (const Memory::AccessViolation&) {
  }
}

uint16_t ReadGuestU16OrZero(uint32_t address) {
  try {
    return Memory::Read16(address);
  } catch (const Memory::AccessViolation&) {
    return 0;
  }
}

}  // namespace

// A refused address and a stored zero look the same to the caller, so 0 serves as "no task", "no
// callback" or "no image" throughout this unit.
uint32_t ReadGuestU32OrZero(uint32_t address) {
  uint32_t value = 0;
  if (!Memory::TryRead32(address, value)) return 0;
  return value;
}

void MarkDspInitialized() { WriteGuestU32(DspGlobals::kInitialised, 1); }

// kInitialised is left out, so clearing the task list does not undo MarkDspInitialized.
void ResetDspTaskGlobals() {
  for (uint32_t address : {DspGlobals::kTaskAsserted, DspGlobals::kAssertedTask, DspGlobals::kUnused,
                           DspGlobals::kLastTask, DspGlobals::kFirstTask, DspGlobals::kCurrentTask}) {
    WriteGuestU32(address, 0);
  }
}

void LinkSingleDspTask(uint32_t task) {
  if (task == 0) return;
  g_axTaskPtr = task;
  WriteGuestU32(DspGlobals::kLastTask, task);
  WriteGuestU32(DspGlobals::kFirstTask, task);
  WriteGuestU32(DspGlobals::kCurrentTask, task);
  WriteGuestU32(task + DspTask::kNext, 0);
  WriteGuestU32(task + DspTask::kPrevious, 0);
}

// Byte order matters: for the bytes 01 02 the hash goes from 0 to rotl(1, 3) = 8, then to rotl(8 ^
// 2, 3) = 80. A range holding only zero bytes also gives 0, which ConfigureFromTask treats as no
// image.
uint32_t HashGuestRange(uint32_t address, uint32_t length) {
  if (length == 0 || length > 0x10000 || !Memory::Contains(address, length)) return 0;
  const uint8_t* bytes = Memory::GetPointer(address, length);
  uint32_t hash = 0;
  for (uint32_t i = 0; i < length; ++i) hash = std::rotl(hash ^ bytes[i], 3);
  return hash;
}

void InvokeAxTaskCallback(uint32_t offset, bool passTask) {
  const uint32_t task = g_axTaskPtr;
  if (task == 0) return;
  const uint32_t callback = ReadGuestU32OrZero(task + offset);
  if (callback == 0) return;
  CpuContextScope scope(g_currentCpuContext != nullptr ? g_currentCpuContext : GetPersistentCpuContext());
  // Taken only after the scope is entered, because before it the pointer may be null and the
  // persistent context is used instead.
  CpuContext* const context = g_currentCpuContext;
  if (passTask) context->gpr[3] = task;
  InvokeIndirectCpu(callback, context);
}

void AXWii::ConfigureFromTask(uint32_t task) {
  JoinMix();
  AxInstance& instance = Instance();
  std::lock_guard<std::mutex> lock(instance.mutex);
  if (task == 0) return;
  const uint32_t hash =
      HashGuestRange(ReadGuestU32OrZero(task + DspTask::kImage), ReadGuestU32OrZero(task + DspTask::kImageLength));
  // A hash of 0 keeps whatever hash was set before.
  if (hash != 0) SetMicrocodeHash(hash);
}

// Adding A to an empty list makes it first, last and current, and asserts it. Adding B then sets
// A's next to B, B's previous to A and the last task to B; B stays in state 0 and A remains the
// current task.
uint32_t AddTask(uint32_t task) {
  if (task == 0) return 0;
  MarkDspInitialized();
  Instance();
  AXWii::ConfigureFromTask(task);
  if (ReadGuestU32OrZero(DspGlobals::kFirstTask) != 0) {
    const uint32_t last = ReadGuestU32OrZero(DspGlobals::kLastTask);
    WriteGuestU32(last + DspTask::kNext, task);
    WriteGuestU32(task + DspTask::kNext, 0);
    WriteGuestU32(task + DspTask::kPrevious, last);
    WriteGuestU32(DspGlobals::kLastTask, task);
  } else {
    LinkSingleDspTask(task);
  }
  // Must come before the AssertTask call below, which raises the state to 1; the other way round
  // the first task would end at 0.
  WriteGuestU32(task + DspTask::kState, 0);
  WriteGuestU32(task + DspTask::kFlags, 1);
  if (task == ReadGuestU32OrZero(DspGlobals::kFirstTask)) AssertTask(task);
  return task;
}

uint32_t AssertTask(uint32_t task) {
  if (task == 0) return 0;
  g_axTaskPtr = task;
  WriteGuestU32(DspGlobals::kTaskAsserted, 1);
  WriteGuestU32(DspGlobals::kAssertedTask, task);
  WriteGuestU32(DspGlobals::kCurrentTask, task);
  WriteGuestU32(task + DspTask::kState, 1);
  AxInstance& instance = Instance();
  // The mutex is not recursive, so a caller must not already hold it. AddTask gets here after
  // ConfigureFromTask has released it.
  std::lock_guard<std::mutex> lock(instance.mutex);
  ++instance.owedTaskCallbacks;
  return task;
}

void InitForAXOut(CpuContext* /*context*/) {
  Init();
  g_axTaskPtr = kAxOutTask;
  constexpr uint32_t t = kAxOutTask;
  WriteGuestU32(t + 0x00, 1);
  WriteGuestU32(t + 0x04, 0);
  WriteGuestU32(t + 0x0C, 0x801DB0C0);
  WriteGuestU32(t + 0x14, 0);
  WriteGuestU32(t + 0x18, 0x80257088);
  WriteGuestU32(t + 0x1C, 0x40);
  WriteGuestU32(t + 0x20, 0xCD2);
  WriteGuestU32(t + 0x28, 0x800F70B4);
  WriteGuestU32(t + 0x2C, 0x800F70C0);
  WriteGuestU32(t + 0x30, 0x800F7118);
  WriteGuestU32(t + 0x34, 0);
  // The image address and this length must be in the record before ConfigureFromTask, which reads
  // both back to compute the hash.
  WriteGuestU32(t + 0x10, ReadGuestU16OrZero(kAxOutImageLength));
  WriteGuestU16(t + 0x24, 0x10);
  WriteGuestU16(t + 0x26, 0x30);
  AXWii::ConfigureFromTask(t);
  // Has to follow Init, which clears the task globals that this fills in.
  LinkSingleDspTask(t);
  WriteGuestU32(kGuestDspReady, 1);
  WriteGuestU32(kGuestDspDone, 0);
}

// Each completion is taken off the count before its callback runs. One that a callback adds
// through AssertTask is therefore kept and paid out by this same loop.
void ServiceDeferredCallbacks() {
  AxInstance& instance = Instance();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(instance.mutex);
      if (instance.owedTaskCallbacks == 0) return;
      --instance.owedTaskCallbacks;
    }
    // The mutex is released: the callback may mail the DSP again.
    InvokeAxTaskCallback(DspTask::kDoneCallback, false);
  }
}

}  // namespace AxDspHle
