// The processor check that runs before anything else of the program: the
// whole executable is built for x86-64-v3, so a processor or operating system
// without it gets a clear message instead of an illegal-instruction crash.
//
// This unit is built for baseline x86-64 and uses no heap, no streams and no
// other part of the program, so it runs on any 64-bit x86 processor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host_cpu_check {

// Fixed text buffer; input past 1,023 characters is cut silently.
struct TextBuffer {
  char text[1024];
  size_t length;

  // Out of line, like Append: an inline copy built for x86-64-v3 elsewhere
  // could be the one the linker keeps for this unit.
  void Clear();
  void Append(const char* s);
};

// Where the check gets its answers; tests inject their own.
struct Probe {
  void (*cpuid)(uint32_t leaf, uint32_t subLeaf, uint32_t regs[4]);  // EAX, EBX, ECX, EDX
  uint64_t (*xgetbv)(uint32_t index);
};

// The real processor.
Probe HardwareProbe();

// Fills `missing` with the missing features in table order ("AVX2, BMI2"), or
// with the operating-system message when only the AVX register state is off.
// Returns true when the processor passes.
bool CheckBaseline(const Probe& probe, TextBuffer& missing);

}  // namespace host_cpu_check

extern "C" {
// Runs the check on the real processor; returns null when it passes, never
// returns otherwise.
const char* KvrzHostCpuBaselineInit();
}

// Writes the report to standard error, shows the message box when a display is
// there, and exits with code 1 around every other exit handler.
[[noreturn]] void ReportUnsupportedCpu(const char* missingList);
void WriteStdErrEarly(const char* text);
