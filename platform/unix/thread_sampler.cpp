// Stack samples on Linux: SIGPROF aimed at one thread with tgkill, a handler
// that walks frame pointers from the interrupted context into a fixed slot, and
// a sequence-number handshake with the sampling thread.
//
// Why frame pointers and not libgcc's unwinder: _Unwind_Backtrace takes a
// global mutex of libgcc as soon as any code registered unwind tables at run
// time (a JIT does; llvmpipe's does), and the sampled thread may be stopped
// while holding that very mutex. A frame-pointer walk takes no lock at all.
//
// Everything the handler touches is async-signal-safe: lock-free atomics,
// plain stores into the slot, the process_vm_readv and gettid system calls.
#include "platform/thread_sampler.h"

#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/unix/unix.h"

namespace platform {
namespace {

using unix_detail::ErrnoStatus;

constexpr int kSampleSignal = SIGPROF;
// A frame pointer further than this above the stack pointer is not believed.
constexpr uint64_t kMaxStackSpan = 256ull << 20;

// The one slot the handler writes. The handler answers request `requested`
// when it differs from `completed`; the sampler reads `frames` only after
// seeing its own request completed, and no handler writes again until the
// sampler makes a new request, so the two never touch `frames` at once.
struct SampleSlot {
  std::atomic<pid_t> targetTid{0};
  std::atomic<uint64_t> requested{0};
  std::atomic<uint64_t> completed{0};
  uint64_t frames[kMaxStackSampleFrames];
  size_t frameCount;
  // Fixed while attached.
  uint64_t textBegin;  // executable code of the main executable
  uint64_t textEnd;
  bool checkedReads;   // process_vm_readv works here
  uint64_t stackLow;   // the target's own stack, for unchecked reads
  uint64_t stackHigh;
};
constinit SampleSlot g_slot{};
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

std::mutex g_attachMutex;
bool g_handlerInstalled = false;
bool g_attached = false;

struct ImageScan {
  ExecutableImage image;
  uint64_t textBegin = 0;
  uint64_t textEnd = 0;
};

ImageScan ScanMainExecutable() {
  ImageScan scan;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* out = static_cast<ImageScan*>(data);
        uint64_t low = UINT64_MAX;
        uint64_t high = 0;
        uint64_t textLow = UINT64_MAX;
        uint64_t textHigh = 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = info->dlpi_phdr[i];
          if (header.p_type != PT_LOAD) continue;
          const uint64_t begin = info->dlpi_addr + header.p_vaddr;
          const uint64_t end = begin + header.p_memsz;
          low = std::min(low, begin);
          high = std::max(high, end);
          if ((header.p_flags & PF_X) != 0) {
            textLow = std::min(textLow, begin);
            textHigh = std::max(textHigh, end);
          }
        }
        if (low < high) {
          // The ELF header sits at the start of the first page of the first segment.
          const uint64_t base = low & ~uint64_t{0xFFF};
          out->image = {base, high - base};
        }
        if (textLow < textHigh) {
          out->textBegin = textLow;
          out->textEnd = textHigh;
        }
        return 1;  // the main program is always reported first
      },
      &scan);
  return scan;
}

// Reads `size` bytes at `address` without faulting on a bad address.
// Async-signal-safe.
bool ReadStack(uint64_t address, void* out, size_t size) {
  if (g_slot.checkedReads) {
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
  }
  if (address < g_slot.stackLow || address > g_slot.stackHigh || g_slot.stackHigh - address < size) return false;
  std::memcpy(out, reinterpret_cast<const void*>(address), size);
  return true;
}

bool InText(uint64_t address, uint64_t before) {
  return address >= g_slot.textBegin + before && address < g_slot.textEnd;
}

// True when `address` follows a call instruction of the executable: call rel32
// (E8), or an indirect call (FF /2) through a register or memory operand. A
// direct call must lead to a function starting at most 1 MiB before `callee`
// (the interrupted instruction) when that is in the executable.
bool FollowsCallInExecutable(uint64_t address, uint64_t callee) {
  if (!InText(address, 7)) return false;
  const auto* code = reinterpret_cast<const uint8_t*>(address);
  if (code[-5] == 0xE8) {
    if (!InText(callee, 0)) return true;  // through the PLT: the target says nothing
    int32_t displacement;
    std::memcpy(&displacement, code - 4, sizeof displacement);
    const uint64_t target = address + static_cast<uint64_t>(static_cast<int64_t>(displacement));
    return target <= callee && callee - target < (1u << 20);
  }
  for (int length : {2, 3, 6, 7}) {
    if (code[-length] == 0xFF && ((code[1 - length] >> 3) & 7) == 2) return true;
  }
  return false;
}

// Where the return address of the interrupted function is while its frame is
// not set up (entry, push %rbp, mov %rsp,%rbp) or already torn down (ret):
// the offset from the stack pointer, or -1 when the frame pointer holds it.
int ReturnAddressOffsetAt(uint64_t rip) {
  if (!InText(rip, 0) || rip + 4 > g_slot.textEnd) return -1;
  const auto* code = reinterpret_cast<const uint8_t*>(rip);
  if (code[0] == 0xF3 && code[1] == 0x0F && code[2] == 0x1E && code[3] == 0xFA) return 0;  // endbr64
  if (code[0] == 0x55 || code[0] == 0xC3) return 0;                                       // push %rbp, ret
  if (code[0] == 0x48 && code[1] == 0x89 && code[2] == 0xE5) return 8;                    // mov %rsp,%rbp
  return -1;
}

// Async-signal-safe.
size_t WalkStack(const ucontext_t& context, uint64_t* frames) {
  const uint64_t rip = static_cast<uint64_t>(context.uc_mcontext.gregs[REG_RIP]);
  const uint64_t rsp = static_cast<uint64_t>(context.uc_mcontext.gregs[REG_RSP]);
  uint64_t rbp = static_cast<uint64_t>(context.uc_mcontext.gregs[REG_RBP]);
  if (rip == 0) return 0;
  size_t count = 0;
  frames[count++] = rip;

  // Functions that use no stack keep no frame even with frame pointers on, and
  // library code keeps none at all: while the interrupted function has not
  // set up its own frame, its return address is on top of the stack and the
  // frame pointer still belongs to its caller.
  const int offset = ReturnAddressOffsetAt(rip);
  uint64_t returnAddress = 0;
  if (offset >= 0) {
    if (ReadStack(rsp + static_cast<uint64_t>(offset), &returnAddress, 8) && returnAddress != 0) {
      frames[count++] = returnAddress;
    }
  } else if (ReadStack(rsp, &returnAddress, 8) && FollowsCallInExecutable(returnAddress, rip)) {
    frames[count++] = returnAddress;
  }

  uint64_t floor = rsp;
  while (count < kMaxStackSampleFrames) {
    if (rbp < floor || (rbp & 7) != 0 || rbp - rsp > kMaxStackSpan) break;
    uint64_t record[2];  // saved frame pointer, return address
    if (!ReadStack(rbp, record, sizeof record) || record[1] == 0) break;
    frames[count++] = record[1];
    floor = rbp + 16;
    rbp = record[0];
  }
  return count;
}

void OnSampleSignal(int, siginfo_t*, void* context) {
  const int savedErrno = errno;
  const pid_t target = g_slot.targetTid.load(std::memory_order_acquire);
  if (target != 0 && target == static_cast<pid_t>(syscall(SYS_gettid)) && context != nullptr) {
    const uint64_t request = g_slot.requested.load(std::memory_order_acquire);
    if (request != g_slot.completed.load(std::memory_order_relaxed)) {
      g_slot.frameCount = WalkStack(*static_cast<const ucontext_t*>(context), g_slot.frames);
      g_slot.completed.store(request, std::memory_order_release);
    }
  }
  errno = savedErrno;
}

Status InstallHandlerLocked() {
  if (g_handlerInstalled) return Status::Ok();
  struct sigaction previous{};
  if (sigaction(kSampleSignal, nullptr, &previous) != 0) return ErrnoStatus("sigaction(SIGPROF) query", errno);
  const bool foreign = (previous.sa_flags & SA_SIGINFO) != 0
                           ? previous.sa_sigaction != nullptr
                           : (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN);
  if (foreign) return Status::Error(EBUSY, "Another handler of SIGPROF is installed in this process.");
  struct sigaction action{};
  action.sa_sigaction = OnSampleSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (sigaction(kSampleSignal, &action, nullptr) != 0) return ErrnoStatus("sigaction(SIGPROF)", errno);
  g_handlerInstalled = true;
  return Status::Ok();
}

bool CheckedReadsWork() {
  uint64_t probe = 0x5A5A5A5A5A5A5A5Aull;
  uint64_t copy = 0;
  iovec local{&copy, sizeof copy};
  iovec remote{&probe, sizeof probe};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof copy) && copy == probe;
}

}  // namespace

ExecutableImage MainExecutableImage() { return ScanMainExecutable().image; }

Status ThreadSampler::AttachToCurrentThread() {
  std::lock_guard lock(g_attachMutex);
  if (attached_) return Status::Ok();
  if (g_attached) return Status::Error(EBUSY, "Another thread sampler is attached in this process.");
  if (Status status = InstallHandlerLocked(); !status) return status;

  const ImageScan scan = ScanMainExecutable();
  g_slot.textBegin = scan.textBegin;
  g_slot.textEnd = scan.textEnd;
  g_slot.checkedReads = CheckedReadsWork();
  g_slot.stackLow = 0;
  g_slot.stackHigh = 0;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    void* stackAddress = nullptr;
    size_t stackSize = 0;
    if (pthread_attr_getstack(&attributes, &stackAddress, &stackSize) == 0) {
      g_slot.stackLow = reinterpret_cast<uint64_t>(stackAddress);
      g_slot.stackHigh = g_slot.stackLow + stackSize;
    }
    pthread_attr_destroy(&attributes);
  }

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, kSampleSignal);
  if (const int error = pthread_sigmask(SIG_UNBLOCK, &set, nullptr); error != 0) {
    return ErrnoStatus("pthread_sigmask", error);
  }
  g_slot.completed.store(g_slot.requested.load(std::memory_order_relaxed), std::memory_order_relaxed);
  g_slot.targetTid.store(static_cast<pid_t>(syscall(SYS_gettid)), std::memory_order_release);
  g_attached = true;
  attached_ = true;
  return Status::Ok();
}

ThreadSampler::~ThreadSampler() {
  if (!attached_) return;
  std::lock_guard lock(g_attachMutex);
  // A signal still in flight finds no target and does nothing.
  g_slot.targetTid.store(0, std::memory_order_release);
  g_attached = false;
}

bool ThreadSampler::Sample(StackSample& sample, int64_t timeoutNanoseconds) {
  sample.frameCount = 0;
  if (!attached_) return false;
  const pid_t target = g_slot.targetTid.load(std::memory_order_acquire);
  const uint64_t request = g_slot.requested.load(std::memory_order_relaxed) + 1;
  g_slot.requested.store(request, std::memory_order_release);
  if (syscall(SYS_tgkill, getpid(), target, kSampleSignal) != 0) return false;

  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (g_slot.completed.load(std::memory_order_acquire) != request) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t waited = (now.tv_sec - start.tv_sec) * 1'000'000'000 + (now.tv_nsec - start.tv_nsec);
    if (waited >= timeoutNanoseconds) return false;
    std::this_thread::yield();
  }
  const size_t count = g_slot.frameCount;
  std::memcpy(sample.frames, g_slot.frames, count * sizeof(uint64_t));
  sample.frameCount = count;
  return count > 0;
}

}  // namespace platform
