// Any bytes as a run of the game's audio calls over synthetic guest memory:
// DSP mails and reads, task adds and asserts, AI set-up and pump ticks (real
// time and deterministic), AR and ARQ transfers, and guest memory writes
// between them. Every call must finish without crashing, reading or writing
// outside guest memory and ARAM, or leaving the pump marked as running; a
// command list at an address no region maps raises Memory::AccessViolation,
// an expected outcome.
//
// Input: up to 64 operations, each an opcode byte followed by its arguments
// as big-endian u32 words (missing bytes read as 0); see Step below.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "fuzz/fuzz_reader.h"
#include "runtime/audio/aram.h"
#include "runtime/audio/aram_testing.h"
#include "runtime/audio/audio_backend_testing.h"
#include "runtime/audio/audio_interface.h"
#include "runtime/audio/audio_interface_testing.h"
#include "runtime/audio/ax_mix_memory.h"
#include "runtime/audio/dsp_mailbox.h"
#include "runtime/audio/dsp_mailbox_testing.h"
#include "runtime/disc/guest_callback_queue.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"
#include "runtime/cpu/registry_testing.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kGuestBase = 0x80000000;
constexpr uint32_t kDataBytes = 0x10100;
constexpr uint32_t kGameWords = 0x80257000;  // the AX task record and the AI and DSP words
constexpr uint32_t kGameWordsBytes = 0x1B000;
constexpr uint32_t kAiCallback = 0x81F00100;
constexpr uint32_t kTaskCallback = 0x81F00200;
constexpr int kMaxOperations = 64;

CpuContext g_context{};

void AiCallback(CpuContext*) {}
void TaskCallback(CpuContext*) {}

void Register(uint32_t address, CpuEntryFn entry) {
  TranslatedFunctionInfo info{};
  info.guestAddress = address;
  info.name = "fuzz callback";
  info.hostFunction = reinterpret_cast<const void*>(entry);
  info.cpuEntry = entry;
  info.rawDispatchEligible = 1;
  info.kind = static_cast<uint8_t>(TranslatedFunctionKind::kNative);
  TranslatedFunctionRegistry::Register(info);
}

// Settings, the coefficient file and SDL's driver, once per process, in a
// folder that is gone again before the first input.
void SetUpProcess() {
  Memory::Init(Memory::Config::WiiDefaults());
  AxDspHle::RefreshMixMemoryMap();
  ResetTranslatedFunctionRegistryForTesting();
  Register(kAiCallback, &AiCallback);
  Register(kTaskCallback, &TaskCallback);
  std::random_device random;
  const fs::path home =
      fs::temp_directory_path() / ("ferrowick-fuzz-audio-" + std::to_string(random()) + std::to_string(random()));
  const fs::path file = home / "runtime" / "assets" / "dsp" / "dsp_coef.bin";
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << std::string(AxDspHle::kCoefficientFileBytes, '\1');
  ::setenv("HOME", home.string().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").string().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").string().c_str(), 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  AudioBackendTesting::KeepDevicePaused(true);
  AxDspHle::SetCoefficientSearchFoldersForTesting(std::nullopt, home);
  AxDspHle::Init();  // reads the settings and the file; neither is read again
  std::error_code ec;
  fs::remove_all(home, ec);
  g_context.gpr[1] = 0x80F00000;
}

// The game's task callbacks are its own code; here the task record's done
// callback, when the record is guest memory, is always the registered one.
// A record where that word cannot be set is dropped as the current task.
void KeepTaskCallbackRunnable() {
  const uint32_t task = AxDspHle::g_axTaskPtr;
  if (task == 0 || AxDspHle::ReadGuestU32OrZero(task + 0x2C) == 0) return;
  (void)Memory::TryWrite32(task + 0x2C, kTaskCallback);
  if (AxDspHle::ReadGuestU32OrZero(task + 0x2C) != kTaskCallback) AxDspHle::g_axTaskPtr = 0;
}

void Step(FuzzReader& in) {
  switch (in.Byte() % 18) {
    case 0:
      DSPSendMailToDSP(in.Word());
      break;
    case 1:
      (void)DSPCheckMailFromDSP();
      (void)DSPReadMailFromDSP();
      break;
    case 2: {
      const uint32_t address = in.Word();
      AIInitDMA(address, in.Word());
      break;
    }
    case 3:
      AIStartDMA();
      break;
    case 4:
      (void)AIRegisterDMACallback(in.Byte() % 2 == 0 ? kAiCallback : in.Word());
      break;
    case 5:
      KeepTaskCallbackRunnable();
      Audio_HLE_Tick(&g_context, in.Word() % 200000);
      break;
    case 6: {
      const uint32_t type = in.Word(), main = in.Word(), aram = in.Word();
      ARStartDMA_Gc(type, main, aram, in.Word());
      break;
    }
    case 7: {
      const uint32_t request = in.Word(), type = in.Word(), source = in.Word(), destination = in.Word();
      const uint32_t length = in.Word();
      ARQPostRequest_Gc(request, 0, type, 0, source, destination, length, in.Word());
      break;
    }
    case 8:
      (void)DSPAddTask(in.Word());
      break;
    case 9:
      (void)DSPAssertTask(in.Word());
      break;
    case 10:
      OSStopAudioSystem();
      break;
    case 11: {
      const uint32_t address = kGuestBase + (in.Word() & 0xFFFF);
      const uint8_t count = in.Byte();
      for (uint32_t i = 0; i < count; ++i) Memory::Write8(address + i, in.Byte());
      break;
    }
    case 12:
      AIInit(in.Word());
      break;
    case 13:
      DSPInit();
      break;
    case 14:
      KeepTaskCallbackRunnable();
      DetClock::detail::g_enabled = true;
      DetClock::detail::g_now.fetch_add(in.Word() % 2000000);
      Audio_HLE_Poll(&g_context);
      (void)Audio_HLE_DetNextEventTicks();
      DetClock::detail::g_enabled = false;
      break;
    case 15:
      (void)ARRegisterDMACallback_Gc(in.Word());
      break;
    case 16:
      __AXOutInitDSP(&g_context);
      break;
    default:
      (void)AICheckInit();
      (void)AIGetDMABytesLeft();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (SetUpProcess(), true);
  (void)ready;
  std::memset(Memory::GetPointer(kGuestBase, kDataBytes), 0, kDataBytes);
  std::memset(Memory::GetPointer(kGameWords, kGameWordsBytes), 0, kGameWordsBytes);
  ResetAudioInterfaceForTesting();
  AxDspHle::ResetDspMailboxForTesting();
  ResetAramCallsForTesting();
  ResetGuestCallbackQueueForTesting();
  DetClock::detail::g_now.store(0);
  CpuContextScope scope(&g_context);
  FuzzReader in(data, size);
  for (int n = 0; n < kMaxOperations && !in.Done(); ++n) {
    try {
      Step(in);
    } catch (const Memory::AccessViolation&) {
      // A command list or voice record outside guest memory: the guest's fault.
      DetClock::detail::g_enabled = false;
    }
    std::lock_guard<std::mutex> lock(g_ai.mutex);
    if (g_ai.tickActive) std::abort();  // a pump left marked as running stops all audio
  }
  return 0;
}
