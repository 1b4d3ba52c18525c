/*
 * Caches the debug switches read from environment variables and hands the GX counters and vertex
 * state to C callers. The first read_switches_once() fills the cache, and later calls return it
 * unchanged, so a variable altered afterwards goes unnoticed until the cache is reset. The Take
 * functions zero what they read, so two callers would split the counts between them.
 */
#include "easel/gx/fifo/stats.h"

#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/fifo/xf.h"
#include "easel/gx/gx_state.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace easel::gx {

std::atomic<uint64_t> g_statCopies{0};
std::atomic<uint64_t> g_statCopyCreates{0};

}  // namespace easel::gx

namespace easel::gx::fifo {

namespace detail {
std::optional<Switches> g_switches;
}  // namespace detail

using detail::g_switches;

namespace {

// The fallback applies only when the variable is unset; text that is not a number, such as "abc",
// gives 0.
int32_t integer_variable(const char* name, int32_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : fallback;
}

Switches read_switches() {
  Switches sw;
  sw.vtxIdx = integer_variable("GLOAM_VTX_IDX", -1);
  // Presence alone counts: GLOAM_IDX_CHECK=0 also turns this on.
  sw.idxCheck = std::getenv("GLOAM_IDX_CHECK") != nullptr;
  sw.skipLines = integer_variable("GLOAM_SKIP_LINES", 0);
  sw.noMerge = integer_variable("HALVQ_NO_MERGE", 0);
  if (const char* range = std::getenv("GLOAM_SKIP_DRAWS"); range != nullptr) {
    unsigned first = 0;
    unsigned last = 0;
    // Both numbers must parse: "10-20" gives first 10 and last 20, while "10" leaves all three
    // fields untouched.
    if (std::sscanf(range, "%u-%u", &first, &last) == 2) {
      sw.skipDraws = true;
      sw.skipFirst = first;
      sw.skipLast = last;
    }
  }
  sw.shadowTest = integer_variable("GLOAM_SHADOW_TEST", 0);
  sw.flatTest = integer_variable("QLN_FLAT_TEST", 0);
  return sw;
}

uint64_t take(std::atomic<uint64_t>& counter, uint64_t* out) {
  // Reading and zeroing in one atomic step keeps a concurrent increment from being lost between
  // them. A null out still clears the counter.
  const uint64_t value = counter.exchange(0, std::memory_order_relaxed);
  if (out != nullptr) {
    *out = value;
  }
  return value;
}

}  // namespace

const Switches& detail::read_switches_once() {
  if (!g_switches) {
    g_switches = read_switches();
  }
  return *g_switches;
}

namespace test_seams {
void set_switches(const Switches& values) { g_switches = values; }
// Ends the lifetime of the cached object, so references from read_switches_once() must not be kept
// across it.
void reload_switches() { g_switches.reset(); }
}  // namespace test_seams

}  // namespace easel::gx::fifo

using namespace easel::gx;
using namespace easel::gx::fifo;

extern "C" void EaselTakeGxStats(uint64_t* processNanos, uint64_t* lockNanos, uint64_t* draws) {
  take(g_statProcessNanos, processNanos);
  take(g_statLockNanos, lockNanos);
  take(g_statDraws, draws);
}

extern "C" uint64_t EaselGxProcessNanosTotal(void) {
  return g_statProcessTotalNanos.load(std::memory_order_relaxed);
}

extern "C" void EaselTakeCopyStats(uint64_t* copies, uint64_t* copyCreates) {
  take(g_statCopies, copies);
  take(g_statCopyCreates, copyCreates);
}

extern "C" void EaselSetWidePerspectiveAspect(float aspect) { g_widePerspectiveAspect = aspect; }

extern "C" void easel_qln_vtx_state(uint8_t* descriptor, uint8_t* formats) {
  const GXState& s = g_gxState;
  if (descriptor != nullptr) {
    for (size_t a = 0; a < kAttrCount; ++a) {
      descriptor[a] = static_cast<uint8_t>(s.vtxDesc[a]);
    }
  }
  if (formats != nullptr) {
    for (size_t f = 0; f < s.vtxFmts.size(); ++f) {
      for (size_t a = 0; a < kAttrCount; ++a) {
        const VertexAttrFormat& attr = s.vtxFmts[f][a];
        // Three bytes per attribute, format by format: attribute 2 of format 1 starts at 3 *
        // kAttrCount + 6. The buffer needs vtxFmts.size() * 3 * kAttrCount bytes.
        uint8_t* out = formats + f * 3 * kAttrCount + a * 3;
        out[0] = static_cast<uint8_t>(attr.compCount);
        out[1] = static_cast<uint8_t>(attr.compType);
        out[2] = attr.frac;
      }
    }
  }
}
