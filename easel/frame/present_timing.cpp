// Statistics of recent presents for easel_get_present_timing: a ring of the
// last 512 successful presents, each with the interval since the one before.
#include "easel/frame/presenter.h"
#include "easel/frame/steady_clock.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <vector>

namespace easel {
namespace {

// Keeps a ring of recent presents and turns those of the last second into interval and rate
// figures. Recording stores the time of a present and the gap since the one before. The reader
// filters the ring under the mutex into a local list and does the arithmetic after letting go, so
// recording is not held up by it. A reset also forgets the last present, so no interval spans it.
struct PresentSample {
  int64_t presentNanos = 0;
  int64_t intervalNanos = 0;  // 0 for the first present
  uint8_t repeated = 0;
};

constexpr uint32_t kSampleCount = 512;

std::mutex g_presentTimingMutex;
std::array<PresentSample, kSampleCount> g_presentTimingSamples{};
uint32_t g_presentTimingWriteIndex = 0;
uint32_t g_presentTimingSampleCount = 0;
uint64_t g_totalPresentCount = 0;
int64_t g_lastSuccessfulPresentNanos = 0;
bool g_lastSuccessfulPresentValid = false;

}  // namespace

void record_successful_present(bool repeated) {
  std::lock_guard lock(g_presentTimingMutex);
  const int64_t now = steady_now_ns();
  // The first present after the start or a reset gets 0, which the reader skips because it takes
  // only positive intervals.
  const int64_t interval = g_lastSuccessfulPresentValid ? now - g_lastSuccessfulPresentNanos : 0;
  g_presentTimingSamples[g_presentTimingWriteIndex] = {now, interval, static_cast<uint8_t>(repeated ? 1 : 0)};
  g_presentTimingWriteIndex = (g_presentTimingWriteIndex + 1) % kSampleCount;
  g_presentTimingSampleCount = std::min(g_presentTimingSampleCount + 1, kSampleCount);
  ++g_totalPresentCount;
  g_lastSuccessfulPresentNanos = now;
  g_lastSuccessfulPresentValid = true;
}

void reset_present_timing() {
  std::lock_guard lock(g_presentTimingMutex);
  g_presentTimingSamples = {};
  g_presentTimingWriteIndex = 0;
  g_presentTimingSampleCount = 0;
  g_totalPresentCount = 0;
  g_lastSuccessfulPresentNanos = 0;
  g_lastSuccessfulPresentValid = false;
}

}  // namespace easel

using namespace easel;

extern "C" void easel_get_present_timing(EaselPresentTiming* timing) {
  if (timing == nullptr) {
    return;
  }
  std::vector<double> intervals;
  size_t distinct = 0;
  uint64_t total = 0;
  {
    std::lock_guard lock(g_presentTimingMutex);
    total = g_totalPresentCount;
    const int64_t now = steady_now_ns();
    intervals.reserve(g_presentTimingSampleCount);
    // Until the ring is full the used slots are 0 to count - 1, afterwards all 512. Starting at
    // slot 0 rather than the oldest is fine, since the figures do not depend on order.
    for (uint32_t i = 0; i < g_presentTimingSampleCount; ++i) {
      const PresentSample& sample = g_presentTimingSamples[i];
      if (now - sample.presentNanos <= kNanosPerSecond && sample.intervalNanos > 0) {
        intervals.push_back(nanos_to_millis(sample.intervalNanos));
        distinct += sample.repeated == 0;
      }
    }
  }
  *timing = EaselPresentTiming{};
  timing->totalPresents = total;
  // Without a usable interval only the total is reported, and nothing is divided by a count of
  // zero.
  if (intervals.empty()) {
    return;
  }
  const double n = static_cast<double>(intervals.size());
  double sum = 0.0;
  for (double value : intervals) {
    sum += value;
  }
  const double mean = sum / n;
  double squares = 0.0;
  for (double value : intervals) {
    squares += (value - mean) * (value - mean);
  }
  std::sort(intervals.begin(), intervals.end());
  timing->sampleCount = static_cast<uint32_t>(intervals.size());
  timing->meanIntervalMs = mean;
  timing->stdDevIntervalMs = std::sqrt(squares / n);
  // The position is rounded down: 60 samples give 59 * 0.95 = 56.05, so index 56.
  timing->p95IntervalMs = intervals[static_cast<size_t>(static_cast<double>(intervals.size() - 1) * 0.95)];
  timing->presentsPerSecond = mean > 0.0 ? 1000.0 / mean : 0.0;
  // A mean of 10 ms is 100 presents a second; if 50 of 100 samples were not repeats, that makes 50
  // distinct pictures.
  timing->distinctPicturesPerSecond = timing->presentsPerSecond * static_cast<double>(distinct) / n;
}
