// The guest sampling profiler: a developer tool that samples the main thread's
// host call stack every millisecond for a while and reports where the time
// went, by translated guest function and by outside module.
//
// Asked for with HALVQ_PROFILE="<delay>:<duration>" (seconds) or, when that
// variable is absent, the same text on the first line of "profile.txt" beside
// the executable. The raw stacks go to "profile_stacks.txt" in the working
// directory and the summary to standard error. One profile per process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "runtime/cpu/guest_profiler_report.h"

namespace platform {
class ThreadSampler;
}

namespace GuestProfiler {
// Called on the main thread at every presented frame (and from a few start-up
// paths). The first call reads the request and, when there is one, starts the
// sampling thread aimed at the calling thread; every later call returns at once.
void OnFramePresented();
}  // namespace GuestProfiler

namespace guest_profiler {

struct ProfileRequest {
  double delay = 0;     // seconds before sampling starts
  double duration = 0;  // seconds of sampling, > 0
};

// "<delay>:<duration>"; no value unless both numbers parse and duration > 0.
std::optional<ProfileRequest> ParseProfileRequest(const char* text);

// The request from the environment variable's value when it is set (non-null),
// else from the first line, at most 63 characters, of `profileFile`.
std::optional<ProfileRequest> FindProfileRequest(const char* environmentValue,
                                                 const std::filesystem::path& profileFile);

struct RunOptions {
  std::filesystem::path stacksFile = "profile_stacks.txt";
  // Receives the summary; standard error when empty.
  std::function<void(const std::string&)> writeSummary;
};

// One whole profile on the calling thread: waits out the delay, samples the
// sampler's thread every millisecond until the duration has passed, then
// names the samples and reports. Returns the samples taken.
ProfileSamples RunProfile(platform::ThreadSampler& sampler, const ProfileRequest& request,
                          const RunOptions& options);

}  // namespace guest_profiler
