// The DSP side of the game's AX audio library: the mailbox, the AX task
// record and the resampling coefficients the microcode would carry.
//
// The game initialises the DSP, registers its AX task (a guest record naming
// the microcode image and the task's callbacks) and, once per 5 ms audio
// frame, mails the length and the address of a command list. The mailbox
// runs each list synchronously, inside the mail call, through the AX
// executor, and queues the DSP's replies. The completion the DSP would
// signal by interrupt becomes a count of owed task callbacks, which the
// audio pump pays out right after the game's AI callback.
//
// Everything runs on the main thread. The instance mutex (AxInstance::mutex)
// is held through a whole mail, the command list included, and through Init,
// the file load included; it is released before any guest callback runs, so
// a callback may mail the DSP again. It is never held together with the AI
// state's mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

struct CpuContext;

namespace AxDspHle {

// The game's DSP task globals (big-endian words of this build).
namespace DspGlobals {
inline constexpr uint32_t kInitialised = 0x80271250;
inline constexpr uint32_t kTaskAsserted = 0x80271258;
inline constexpr uint32_t kAssertedTask = 0x8027125C;
inline constexpr uint32_t kUnused = 0x80271260;
inline constexpr uint32_t kLastTask = 0x80271264;
inline constexpr uint32_t kFirstTask = 0x80271268;
inline constexpr uint32_t kCurrentTask = 0x8027126C;
}  // namespace DspGlobals

// Offsets in the game's DSP task record.
namespace DspTask {
inline constexpr uint32_t kState = 0x00;
inline constexpr uint32_t kPriority = 0x04;
inline constexpr uint32_t kFlags = 0x08;
inline constexpr uint32_t kImage = 0x0C;
inline constexpr uint32_t kImageLength = 0x10;
inline constexpr uint32_t kDoneCallback = 0x2C;  // called once per owed completion
inline constexpr uint32_t kNext = 0x38;
inline constexpr uint32_t kPrevious = 0x3C;
}  // namespace DspTask

// Mails between the game and the DSP.
namespace DspMail {
inline constexpr uint32_t kSyncRequestA = 0xCDD10000;
inline constexpr uint32_t kSyncRequestB = 0xCDD10002;
inline constexpr uint32_t kListHeader = 0xBABE0000;  // plus the list's length in words
inline constexpr uint32_t kMicrocodeReady = 0xDCD10000;
inline constexpr uint32_t kSyncAnswerA = 0xDCD10001;
inline constexpr uint32_t kListDone = 0xDCD10002;
inline constexpr uint32_t kSyncAnswerB = 0xDCD10003;
}  // namespace DspMail

// The game's AX task record and the words __AXOutInitDSP fills in.
inline constexpr uint32_t kAxOutTask = 0x80257038;
inline constexpr uint32_t kAxOutImageLength = 0x802704C0;  // u16
inline constexpr uint32_t kGuestDspReady = 0x802711F4;
inline constexpr uint32_t kGuestDspDone = 0x802711F8;

inline constexpr uint64_t kCoefficientFileBytes = 4096;

// The task whose callbacks the runtime calls; 0 for none.
extern uint32_t g_axTaskPtr;

// Resets the mailbox and the task globals and loads the coefficients (the
// first time in the process only), then queues kMicrocodeReady. A missing,
// unreadable or wrongly sized coefficient file throws std::runtime_error.
void Init();
// Empties the mailbox and forgets the microcode hash and owed completions;
// the task globals and the loaded coefficients stay.
void Stop();
uint32_t AddTask(uint32_t task);
uint32_t AssertTask(uint32_t task);
void InitForAXOut(CpuContext* context);
void SendMailToDSP(uint32_t mail);
bool CheckMailFromDSP();
uint32_t ReadMailFromDSP();
uint32_t CheckMailToDSP();
uint32_t CheckInit();
// Calls the task's done callback once per owed completion, on the current
// guest context, with the instance mutex released around each call.
void ServiceDeferredCallbacks();
// When these return, every command list mailed so far has run and no mixing
// goes on in the background.
void JoinMixWorker();
void ShutdownMixWorker();
void SetMixWorkerEnabled(bool enabled);
bool MixWorkerEnabled();
void InitAram();

// Task helpers over guest memory.
uint32_t ReadGuestU32OrZero(uint32_t address);
void MarkDspInitialized();
void ResetDspTaskGlobals();
void LinkSingleDspTask(uint32_t task);
// 0 unless 1 <= length <= 0x10000 and the range is guest memory; otherwise
// h = rotl32(h ^ byte, 3) over the bytes in order, from 0.
uint32_t HashGuestRange(uint32_t address, uint32_t length);
// Calls the guest callback stored at task + offset (task = g_axTaskPtr), with
// r3 = the task when passTask is set; nothing when either is 0.
void InvokeAxTaskCallback(uint32_t offset, bool passTask);

// Loads "dsp_coef.bin" into the instance's coefficient table; the caller
// holds the instance mutex. Throws std::runtime_error naming the problem.
void LoadCoefficientFile();
// The coefficient file: beside the executable, else in runtime/assets/dsp
// below the working directory or one of its parents.
std::optional<std::filesystem::path> FindCoefficientFile(const std::optional<std::filesystem::path>& executableDirectory,
                                                         const std::filesystem::path& workingDirectory);

}  // namespace AxDspHle

// ---- Replacements of the game's audio-system and DSP calls.
void OSInitAudioSystem();
void OSStopAudioSystem();
void DSPInit();
uint32_t DSPCheckInit();
uint32_t DSPAddTask(uint32_t task);
void __DSP_boot_task(uint32_t task);
uint32_t DSPAssertTask(uint32_t task);
void __AXOutInitDSP(CpuContext* ctx);
void DSPSendMailToDSP(uint32_t mail);
uint32_t DSPCheckMailToDSP();
uint32_t DSPCheckMailFromDSP();
uint32_t DSPReadMailFromDSP();

// Host slots at the bound guest addresses.
extern "C" void func_801049A8(CpuContext* ctx);  // OSInitAudioSystem
extern "C" void func_80104B64(CpuContext* ctx);  // OSStopAudioSystem
extern "C" void func_800F8DC0(CpuContext* ctx);  // DSPInit
extern "C" void func_800F8E78(CpuContext* ctx);  // DSPCheckInit
extern "C" void func_800F8F18(CpuContext* ctx);  // DSPAddTask
extern "C" void func_800F9664(CpuContext* ctx);  // __DSP_boot_task
extern "C" void func_800F8F88(CpuContext* ctx);  // DSPAssertTask
extern "C" void func_800F7124(CpuContext* ctx);  // __AXOutInitDSP
extern "C" void func_800F8DAC(CpuContext* ctx);  // DSPSendMailToDSP
extern "C" void func_800010AC(CpuContext* ctx);  // DSPCheckMailToDSP
extern "C" void func_800F8D84(CpuContext* ctx);  // DSPCheckMailFromDSP
extern "C" void func_800F8D94(CpuContext* ctx);  // DSPReadMailFromDSP
