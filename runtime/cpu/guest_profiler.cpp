/*
 * Runs one sampling profile per process, from finding the request to writing the results.
 * OnFramePresented attaches a sampler to the thread that calls it and moves it, with a copy of the
 * request, into a detached thread, so the frame does not wait. There RunProfile sleeps out the
 * delay, gathers stacks on a 1 ms grid and hands them to Report. Frames stay raw addresses until
 * sampling has ended; the costlier naming and writing come after it.
 */
#include "runtime/cpu/guest_profiler.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/folders.h"
#include "platform/thread_sampler.h"

namespace guest_profiler {
namespace {

constexpr int64_t kSamplePeriodNanoseconds = 1'000'000;
// The longest delay a signed 64-bit nanosecond count can hold.
constexpr double kLongestDelaySeconds = 9223372036.0;

int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void WriteStandardError(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void Report(const ProfileSamples& samples, const RunOptions& options) {
  const NamingContext naming = NamingContext::ForThisProcess(CollectTranslatedEntries());
  // Without the file the summary is still worth having.
  if (std::FILE* file = std::fopen(options.stacksFile.c_str(), "w")) {
    const std::string stacks = FormatStacks(samples, naming);
    std::fwrite(stacks.data(), 1, stacks.size(), file);
    std::fclose(file);
  }
  const std::string summary = FormatSummary(samples, naming);
  if (options.writeSummary) {
    options.writeSummary(summary);
  } else {
    WriteStandardError(summary);
  }
}

}  // namespace

// Text after the second number is ignored, so the newline that fgets keeps does no harm: "5:10\n"
// gives delay 5 and duration 10. A negative delay is accepted and means no wait in RunProfile.
std::optional<ProfileRequest> ParseProfileRequest(const char* text) {
  if (text == nullptr) return std::nullopt;
  ProfileRequest request;
  if (std::sscanf(text, "%lf:%lf", &request.delay, &request.duration) != 2) return std::nullopt;
  // Written as a negated comparison so that a NaN duration is refused along with zero and negative
  // ones.
  if (!(request.duration > 0)) return std::nullopt;
  return request;
}

std::optional<ProfileRequest> FindProfileRequest(const char* environmentValue,
                                                 const std::filesystem::path& profileFile) {
  // A set variable decides alone: if its text does not parse, the result is no request and the
  // file is not tried.
  if (environmentValue != nullptr) return ParseProfileRequest(environmentValue);
  std::FILE* file = std::fopen(profileFile.c_str(), "r");
  if (file == nullptr) return std::nullopt;
  char firstLine[64];
  const bool read = std::fgets(firstLine, sizeof firstLine, file) != nullptr;
  std::fclose(file);
  if (!read) return std::nullopt;
  return ParseProfileRequest(firstLine);
}

ProfileSamples RunProfile(platform::ThreadSampler& sampler, const ProfileRequest& request,
                          const RunOptions& options) {
  if (request.delay > 0) {
    // Converting a double beyond the int64_t range is undefined, so long delays, infinity
    // included, are clamped before the cast. Rounding up keeps a delay below one nanosecond from
    // becoming zero.
    const int64_t delay = request.delay >= kLongestDelaySeconds
                              ? INT64_MAX
                              : static_cast<int64_t>(std::ceil(request.delay * 1e9));
    std::this_thread::sleep_for(std::chrono::nanoseconds(delay));
  }

  ProfileSamples samples;
  const int64_t start = SteadyNanoseconds();
  // Kept as a double because a large duration in nanoseconds could overflow int64_t.
  const double deadline = static_cast<double>(start) + request.duration * 1e9;
  int64_t tick = start;
  platform::StackSample stack;
  // The deadline is tested only between rounds, so the last sample may fall after it: with quick
  // rounds, a duration of 2.5 ms samples at 1, 2 and 3 ms.
  while (deadline > static_cast<double>(SteadyNanoseconds())) {
    // Ticks stay on the 1 ms grid from the start: a late round is followed by
    // immediate ones. Yielding, not sleeping, keeps the period regular.
    tick += kSamplePeriodNanoseconds;
    while (SteadyNanoseconds() < tick) std::this_thread::yield();
    // A failed sample is dropped but its tick is spent. The stack object can be reused each round
    // because Add copies the frames.
    if (sampler.Sample(stack)) samples.Add(stack.frames, stack.frameCount);
  }

  Report(samples, options);
  return samples;
}

}  // namespace guest_profiler

void GuestProfiler::OnFramePresented() {
  // Called at every frame and by some guest polls: the usual path is one load.
  static std::atomic<bool> started{false};
  // The plain load spares later calls an atomic write, and the exchange lets one caller through if
  // several arrive together. The flag is set before the request is looked up, so a missing or bad
  // request is not looked for again.
  if (started.load(std::memory_order_relaxed) || started.exchange(true, std::memory_order_relaxed)) return;

  const char* environmentValue = std::getenv("HALVQ_PROFILE");
  std::filesystem::path profileFile;
  if (environmentValue == nullptr) {
    const std::optional<std::filesystem::path> executable = platform::ExecutablePath();
    if (!executable) return;
    profileFile = executable->parent_path() / "profile.txt";
  }
  const std::optional<guest_profiler::ProfileRequest> request =
      guest_profiler::FindProfileRequest(environmentValue, profileFile);
  if (!request) return;

  auto sampler = std::make_unique<platform::ThreadSampler>();
  // Must run here and not in the new thread, since it targets whichever thread calls it.
  if (platform::Status status = sampler->AttachToCurrentThread(); !status) {
    guest_profiler::WriteStandardError("[runtime] profile not started: " + status.message() + "\n");
    return;
  }
  try {
    // An exception leaving a thread function ends the process, so the lambda catches inside; the
    // outer catch covers only a failure to create the thread.
    std::thread([sampler = std::move(sampler), request = *request] {
      try {
        guest_profiler::RunProfile(*sampler, request, {});
      } catch (const std::exception& error) {
        // A developer tool must not take the game down with it.
        std::fprintf(stderr, "[runtime] profile failed: %s\n", error.what());
      }
    }).detach();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "[runtime] profile not started: the sampling thread could not start (%s).\n", error.what());
  }
}
