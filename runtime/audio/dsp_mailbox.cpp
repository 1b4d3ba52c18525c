// The DSP mailbox, its start and stop, the mix-worker calls, and the
// replacements of the game's audio-system and DSP calls.
#include "runtime/audio/dsp_mailbox.h"

#include <algorithm>
#include <cstdio>

#include "runtime/audio/audio_backend.h"
#include "runtime/audio/audio_interface.h"
#include "runtime/audio/ax_executor.h"
#include "runtime/audio/ax_instance.h"
#include "runtime/audio/ax_mix_memory.h"
#include "runtime/audio/dsp_mailbox_testing.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/abi.h"

namespace AxDspHle {
namespace {

// The caller holds the instance mutex. A failed load throws through Init, before the
// microcode-ready mail is queued.
void LoadCoefficientsOnceLocked(AxInstance& instance) {
  if (instance.coefficientsAttempted) return;
  // Marked before the search, so a failed search is not repeated either.
  instance.coefficientsAttempted = true;
  LoadCoefficientFile();
}

// The caller holds the mutex. The last reply and the owed callbacks are not touched here; callers
// that want them cleared do so themselves.
void ResetMailboxLocked(AxInstance& instance) {
  instance.mailState = 0;
  instance.listLength = 0;
  instance.mailToDspPending = false;
  instance.replyQueue.clear();
}

// Compares the whole mail, so one that matches a request only in its upper half queues no answer.
void AnswerSyncRequest(AxInstance& instance, uint32_t mail) {
  if (mail == DspMail::kSyncRequestA) {
    instance.replyQueue.push_back(DspMail::kSyncAnswerA);
  } else if (mail == DspMail::kSyncRequestB) {
    instance.replyQueue.push_back(DspMail::kSyncAnswerB);
  }
}

void Log(const char* text) {
  std::fprintf(stderr, "[audio] %s\n", text);
  std::fflush(stderr);
}

}  // namespace

// Takes no lock itself: SendMailToDSP calls it with the instance mutex already held, and locking
// again would deadlock.
void AXWii::JoinMix() {
  // No worker ever runs, so there is nothing to wait for; only the deferred
  // guest writes (none are ever added) remain to be applied.
  AxInstance& instance = Instance();
  // The clamp keeps a count larger than the array from reading past its end.
  const uint32_t count = std::min<uint32_t>(instance.deferredGuestWriteCount, kMaxDeferredGuestWrites);
  for (uint32_t i = 0; i < count; ++i) {
    const DeferredGuestWrite& write = instance.deferredGuestWrites[i];
    WriteGuestS32Buffer(write.address, write.values, kDeferredGuestWriteValues);
  }
  // Without this reset the next join would write the same buffers again.
  instance.deferredGuestWriteCount = 0;
}

// Pending guest writes are applied before the memory map is refreshed. The generation goes up
// last, after the new map is in place.
void InitAram() {
  Instance();
  AXWii::JoinMix();
  RefreshMixMemoryMap();
  g_aramWindowGeneration.fetch_add(1);
}

// The joins and map refreshes run before the lock is taken. Under it, the old mailbox state is
// dropped first and the ready mail queued last, so that mail is the first reply the game reads.
void Init() {
  InitAram();
  AXWii::JoinMix();
  RefreshMixMemoryMap();
  AxInstance& instance = Instance();
  std::lock_guard<std::mutex> lock(instance.mutex);
  // With no setting in the configuration, the preference is on. This replaces a value set earlier
  // through SetMixWorkerEnabled.
  instance.mixWorkerPreference = RuntimeConfigFile::Get().mix_worker.value_or(true);
  MarkDspInitialized();
  ResetDspTaskGlobals();
  ResetMailboxLocked(instance);
  instance.deferredGuestWriteCount = 0;
  instance.compressorHoldCounter = 0;
  instance.owedTaskCallbacks = 0;
  instance.microcodeHash = 0;
  LoadCoefficientsOnceLocked(instance);
  instance.replyQueue.push_back(DspMail::kMicrocodeReady);
}

// Pending writes are applied before the state is cleared, and unread replies are dropped. The
// coefficients and their attempted flag are kept, so a later Init does not read the file again.
void Stop() {
  AXWii::JoinMix();
  AxInstance& instance = Instance();
  std::lock_guard<std::mutex> lock(instance.mutex);
  ResetMailboxLocked(instance);
  instance.lastReply = 0;
  instance.compressorHoldCounter = 0;
  instance.owedTaskCallbacks = 0;
  instance.microcodeHash = 0;
}

// A small state machine: 0 waits for a sync request or list header, 1 takes the next mail as a
// list address, and 2 follows a finished list. A header whose low half is 0x0040 sets the length
// to 0x40 and the state to 1; the next mail runs that list, queues kListDone and leaves state 2.
// The mutex is held throughout, so code run by the list must not call mailbox functions that lock
// it.
void SendMailToDSP(uint32_t mail) {
  AxInstance& instance = Instance();
  std::lock_guard<std::mutex> lock(instance.mutex);
  const uint32_t high = mail >> 16;
  switch (instance.mailState) {
    case 0:
      // Other mails are ignored in this state and leave it unchanged.
      if (high == (DspMail::kSyncRequestA >> 16)) {
        AnswerSyncRequest(instance, mail);
      } else if (high == (DspMail::kListHeader >> 16)) {
        instance.listLength = mail & 0xFFFF;
        instance.mailState = 1;
      }
      break;
    case 1:
      // The mail is the list's address; the list runs here, on the caller's
      // thread, before the call returns.
      AXWii::JoinMix();
      // The list is copied with the length from the header mail, so this must come before that
      // length is cleared.
      AXWii::CopyCmdList(mail, instance.listLength);
      AXWii::ExecuteGcCommandList();
      instance.listLength = 0;
      instance.replyQueue.push_back(DspMail::kListDone);
      // Each finished list adds one owed callback; Init and Stop set the count back to 0.
      ++instance.owedTaskCallbacks;
      instance.mailState = 2;
      break;
    // After a list, another header starts the next one directly. Other mails return the machine to
    // state 0, whether or not they get an answer.
    default:
      if (high == (DspMail::kListHeader >> 16)) {
        instance.listLength = mail & 0xFFFF;
        instance.mailState = 1;
      } else {
        AnswerSyncRequest(instance, mail);
        instance.mailState = 0;
      }
      break;
  }
  // The mail has been fully handled by now, so CheckMailToDSP finds nothing waiting.
  instance.mailToDspPending = false;
}

bool CheckMailFromDSP() {
  AxInstance& instance = Instance();
  std::lock_guard<std::mutex> lock(instance.mutex);
  return !instance.replyQueue.empty();
}

// Replies come out in the order they were queued. After a reply of 0x80001234, reading an empty
// queue gives 0x00001234; the stored copy keeps its top bit, so repeated empty reads return the
// same value.
uint32_t ReadMailFromDSP() {
  AxInstance& instance = Instance();
  std::lock_guard<std::mutex> lock(instance.mutex);
  // An empty queue reads as the last reply without its valid bit.
  if (instance.replyQueue.empty()) return instance.lastReply & 0x7FFFFFFF;
  instance.lastReply = instance.replyQueue.front();
  instance.replyQueue.pop_front();
  return instance.lastReply;
}

uint32_t CheckMailToDSP() {
  AxInstance& instance = Instance();
  std::lock_guard<std::mutex> lock(instance.mutex);
  return instance.mailToDspPending ? 1 : 0;
}

// Answers from a word in guest memory, not from host state, and takes no lock.
uint32_t CheckInit() { return ReadGuestU32OrZero(DspGlobals::kInitialised); }

void JoinMixWorker() {
  Instance();
  AXWii::JoinMix();
}

void ShutdownMixWorker() { Instance().mixWorker.Shutdown(); }

// Stores the preference only; it neither starts nor stops a worker.
void SetMixWorkerEnabled(bool enabled) {
  AxInstance& instance = Instance();
  std::lock_guard<std::mutex> lock(instance.mutex);
  instance.mixWorkerPreference = enabled;
}

bool MixWorkerEnabled() {
  AxInstance& instance = Instance();
  std::lock_guard<std::mutex> lock(instance.mutex);
  return instance.mixWorkerPreference;
}

// Deferred writes are discarded here, not applied as a join would do. The coefficients and the
// compressor counter keep their values.
void ResetDspMailboxForTesting() {
  AxInstance& instance = Instance();
  std::lock_guard<std::mutex> lock(instance.mutex);
  ResetMailboxLocked(instance);
  instance.lastReply = 0;
  instance.owedTaskCallbacks = 0;
  instance.microcodeHash = 0;
  instance.mixWorkerPreference = true;
  instance.deferredGuestWriteCount = 0;
  g_axTaskPtr = 0;
}

// Returns a copy, next reply first, and leaves the queue as it is.
std::vector<uint32_t> PendingRepliesForTesting() {
  AxInstance& instance = Instance();
  std::lock_guard<std::mutex> lock(instance.mutex);
  return std::vector<uint32_t>(instance.replyQueue.begin(), instance.replyQueue.end());
}

uint32_t OwedTaskCallbacksForTesting() {
  AxInstance& instance = Instance();
  std::lock_guard<std::mutex> lock(instance.mutex);
  return instance.owedTaskCallbacks;
}

uint32_t MailStateForTesting() {
  AxInstance& instance = Instance();
  std::lock_guard<std::mutex> lock(instance.mutex);
  return instance.mailState;
}

}  // namespace AxDspHle

// Init repeats the join and map refresh, so one call raises the window generation twice, once here
// and once in InitAram. If Init throws, the backend is not started; if the backend fails, that is
// only reported and the mailbox stays ready.
void OSInitAudioSystem() {
  AIClockInit();
  AxDspHle::Instance();
  AxDspHle::AXWii::JoinMix();
  AxDspHle::RefreshMixMemoryMap();
  AxDspHle::g_aramWindowGeneration.fetch_add(1);
  AxDspHle::Init();
  if (!AudioBackend::Instance().Init(kAiDefaultSampleRate, 2)) {
    ReportAudioProblem("__OSInitAudioSystem", "audio backend init failed");
  }
}

void OSStopAudioSystem() {
  {
    // The inner scope releases this mutex before Stop takes the instance mutex, so the two are not
    // held together and no lock order arises between them.
    std::lock_guard<std::mutex> lock(g_ai.mutex);
    g_ai.enabled = false;
    g_ai.dmaStart = 0;
    g_ai.bytesLeft = 0;
    g_ai.timeAccumulator = 0.0;
    g_ai.detDeadline = 0;
  }
  AxDspHle::Stop();
}

void DSPInit() {
  AxDspHle::Init();
  AxDspHle::Log("DSPInit_8015d444 called: DSP hardware boundary initialized (HLE)");
}

uint32_t DSPCheckInit() { return AxDspHle::CheckInit(); }

uint32_t DSPAddTask(uint32_t task) { return AxDspHle::AddTask(task); }

// The work is left to AssertTask, whose result is dropped; apart from that the call only logs.
void __DSP_boot_task(uint32_t task) {
  AxDspHle::AssertTask(task);
  std::fprintf(stderr, "[audio] __DSP_boot_task called: booted DSP task at 0x%x\n", task);
  std::fflush(stderr);
}

uint32_t DSPAssertTask(uint32_t task) { return AxDspHle::AssertTask(task); }

void __AXOutInitDSP(CpuContext* ctx) {
  AxDspHle::InitForAXOut(ctx);
  AxDspHle::Log("__AXOutInitDSP called: native AX/DSP HLE initialized.");
}

void DSPSendMailToDSP(uint32_t mail) { AxDspHle::SendMailToDSP(mail); }

uint32_t DSPCheckMailToDSP() { return AxDspHle::CheckMailToDSP(); }

uint32_t DSPCheckMailFromDSP() { return AxDspHle::CheckMailFromDSP() ? 1 : 0; }

uint32_t DSPReadMailFromDSP() { return AxDspHle::ReadMailFromDSP(); }

// Each entry point carries a guest address in its name and lets the thunk pass arguments from the
// guest registers in ctx, the first from r3. The handler's signature therefore decides which
// registers are read.
extern "C" void func_801049A8(CpuContext* ctx) { AbiRawCpuThunk<&OSInitAudioSystem>::Invoke(ctx); }
extern "C" void func_80104B64(CpuContext* ctx) { AbiRawCpuThunk<&OSStopAudioSystem>::Invoke(ctx); }
extern "C" void func_800F8DC0(CpuContext* ctx) { AbiRawCpuThunk<&DSPInit>::Invoke(ctx); }
extern "C" void func_800F8E78(CpuContext* ctx) { AbiRawCpuThunk<&DSPCheckInit>::Invoke(ctx); }
extern "C" void func_800F8F18(CpuContext* ctx) { AbiRawCpuThunk<&DSPAddTask>::Invoke(ctx); }
extern "C" void func_800F9664(CpuContext* ctx) { AbiRawCpuThunk<&__DSP_boot_task>::Invoke(ctx); }
extern "C" void func_800F8F88(CpuContext* ctx) { AbiRawCpuThunk<&DSPAssertTask>::Invoke(ctx); }
extern "C" void func_800F7124(CpuContext* ctx) { AbiRawCpuThunk<&__AXOutInitDSP>::Invoke(ctx); }
extern "C" void func_800F8DAC(CpuContext* ctx) { AbiRawCpuThunk<&DSPSendMailToDSP>::Invoke(ctx); }
extern "C" void func_800010AC(CpuContext* ctx) { AbiRawCpuThunk<&DSPCheckMailToDSP>::Invoke(ctx); }
extern "C" void func_800F8D84(CpuContext* ctx) { AbiRawCpuThunk<&DSPCheckMailFromDSP>::Invoke(ctx); }
extern "C" void func_800F8D94(CpuContext* ctx) { AbiRawCpuThunk<&DSPReadMailFromDSP>::Invoke(ctx); }
