/*
 * Checks at start-up that the processor and operating system offer what x86-64-v3 needs, and ends
 * the process with exit code 1 if they do not. An entry in the pre-initialisation array starts the
 * check, which walks a table of CPUID bits and gathers the names of absent features in a text
 * buffer. When something is missing, the list goes to standard error and, if a display variable is
 * set, to a message box. CPUID and XGETBV are reached through function pointers, so the same logic
 * also runs on made-up answers.
 */
#include "runtime/cpu/host_cpu_check.h"

#include <SDL2/SDL.h>
#include <cpuid.h>
#include <unistd.h>

// This unit talks to the OS directly: it runs before the platform layer (built
// for x86-64-v3) may execute a single instruction.

namespace host_cpu_check {
namespace {

// The values index the regs array that a probe fills, so they must keep its EAX, EBX, ECX, EDX
// order.
enum Reg : uint32_t { kEax = 0, kEbx = 1, kEcx = 2, kEdx = 3 };

// One CPUID bit and where to find it: AVX2 counts as present when leaf 7, sub-leaf 0 returns EBX
// with bit 5 set.
struct RequiredFeature {
  const char* name;
  uint32_t leaf;
  uint32_t subLeaf;
  uint32_t reg;
  uint32_t bit;
  // Marks the OSXSAVE row, whose presence is what permits the later XGETBV.
  bool needsOsAvxState;
};

constexpr RequiredFeature kRequiredFeatures[] = {
    {"SSE3", 0x1, 0, kEcx, 0, false},
    {"SSSE3", 0x1, 0, kEcx, 9, false},
    {"FMA", 0x1, 0, kEcx, 12, false},
    {"CMPXCHG16B", 0x1, 0, kEcx, 13, false},
    {"SSE4.1", 0x1, 0, kEcx, 19, false},
    {"SSE4.2", 0x1, 0, kEcx, 20, false},
    {"MOVBE", 0x1, 0, kEcx, 22, false},
    {"POPCNT", 0x1, 0, kEcx, 23, false},
    {"OSXSAVE", 0x1, 0, kEcx, 27, true},
    {"AVX", 0x1, 0, kEcx, 28, false},
    {"F16C", 0x1, 0, kEcx, 29, false},
    {"BMI1", 0x7, 0, kEbx, 3, false},
    {"AVX2", 0x7, 0, kEbx, 5, false},
    {"BMI2", 0x7, 0, kEbx, 8, false},
    {"LAHF-SAHF", 0x80000001, 0, kEcx, 0, false},
    {"LZCNT", 0x80000001, 0, kEcx, 5, false},
};

constexpr char kOsAvxStateMissing[] = "operating system support for AVX register state (XCR0 YMM bits)";

void HardwareCpuid(uint32_t leaf, uint32_t subLeaf, uint32_t regs[4]) {
  __cpuid_count(leaf, subLeaf, regs[0], regs[1], regs[2], regs[3]);
}

uint64_t HardwareXgetbv(uint32_t index) {
  uint32_t lo = 0;
  uint32_t hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

}  // namespace

void TextBuffer::Clear() {
  length = 0;
  text[0] = '\0';
}

// Appends at length and terminates the text again on each call, so it can be read as a C string at
// any point. One byte stays reserved for the terminator.
void TextBuffer::Append(const char* s) {
  while (*s != '\0' && length < sizeof(text) - 1) text[length++] = *s++;
  text[length] = '\0';
}

Probe HardwareProbe() { return Probe{&HardwareCpuid, &HardwareXgetbv}; }

bool CheckBaseline(const Probe& probe, TextBuffer& missing) {
  missing.Clear();
  uint32_t regs[4] = {};
  probe.cpuid(0, 0, regs);
  const uint32_t maxBasic = regs[kEax];
  probe.cpuid(0x80000000u, 0, regs);
  const uint32_t maxExtended = regs[kEax];

  bool testOsState = false;
  bool anyMissing = false;
  for (const RequiredFeature& f : kRequiredFeatures) {
    // Basic and extended leaves have separate maxima. A leaf above its maximum returns no
    // meaningful data, so it is not queried and its features count as missing: with a basic
    // maximum of 5, the three leaf 7 features are listed.
    const uint32_t highest = (f.leaf & 0x80000000u) ? maxExtended : maxBasic;
    bool present = false;
    if (f.leaf <= highest) {
      probe.cpuid(f.leaf, f.subLeaf, regs);
      present = ((regs[f.reg] >> f.bit) & 1u) != 0;
    }
    if (present) {
      if (f.needsOsAvxState) testOsState = true;
      continue;
    }
    if (anyMissing) missing.Append(", ");
    missing.Append(f.name);
    anyMissing = true;
  }
  if (anyMissing) return false;
  if (!testOsState) return true;
  // XGETBV raises an illegal-instruction fault unless OSXSAVE is set; a processor without that bit
  // has already returned false above.
  const uint64_t xcr0 = probe.xgetbv(0);
  // Bits 1 and 2 say that the system saves XMM and YMM state, and AVX needs both: 0x7 passes, 0x3
  // does not.
  if ((xcr0 & 0x6u) == 0x6u) return true;
  missing.Append(kOsAvxStateMissing);
  return false;
}

}  // namespace host_cpu_check

void WriteStdErrEarly(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  while (length > 0) {
    // A write may accept only part of the text, so the loop advances by what was taken and tries
    // the rest.
    const ssize_t written = ::write(STDERR_FILENO, text, length);
    if (written <= 0) return;  // no usable standard error: nothing to report to
    text += written;
    length -= static_cast<size_t>(written);
  }
}

void ReportUnsupportedCpu(const char* missingList) {
  static host_cpu_check::TextBuffer message;
  message.Clear();
  message.Append(
      "This build needs a processor that supports AVX2 and the rest of the x86-64-v3 instruction set.\n\n"
      "Missing on this machine: ");
  message.Append(missingList);
  message.Append(
      "\n\nx86-64-v3 covers Intel Core processors from Haswell (4th generation, 2013) onward and AMD "
      "processors from Excavator (2015) onward.");
  // Standard error comes first, so the report is already out if the message box fails or blocks.
  WriteStdErrEarly("[runtime] ");
  WriteStdErrEarly(message.text);
  WriteStdErrEarly("\n");
  // The box needs a display; without one the line above is the whole report.
  const char* display = SDL_getenv("DISPLAY");
  const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
  if ((display != nullptr && *display != '\0') || (wayland != nullptr && *wayland != '\0')) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Ferrowick - Unsupported Processor", message.text, nullptr);
  }
  ::_exit(1);
}

extern "C" const char* KvrzHostCpuBaselineInit() {
  static host_cpu_check::TextBuffer missing;
  if (host_cpu_check::CheckBaseline(host_cpu_check::HardwareProbe(), missing)) return nullptr;
  // Does not return, so a caller that gets control back knows the check passed.
  ReportUnsupportedCpu(missing.text);
}

namespace {
// Adapts the check to the void signature of the array entry; the result can be dropped because
// failure never gets back here.
void KvrzHostCpuBaselineCtor() { (void)KvrzHostCpuBaselineInit(); }
}  // namespace

// The executable's pre-initialisation array runs before every constructor of the
// program, prioritised ones included.
__attribute__((section(".preinit_array"), used)) static void (*const kHostCpuBaselineEntry)() =
    &KvrzHostCpuBaselineCtor;
