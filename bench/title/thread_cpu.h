// CPU time of the process's threads by role, for the frame benchmarks that
// set the program's threads against one raw WebGPU loop: every thread of the
// process but the driver's rasteriser threads ("llvmpipe-N") counts, read
// from /proc/self/task/*/schedstat, so the game thread, the frame worker,
// the presenter and the compile workers count on the program's side and the
// one calling thread on the raw side. The threads carry the renderer's names
// for them (platform/thread_name.h).
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace title_bench {

enum ThreadGroup : uint32_t {
  kGame,           // the calling thread: the game's, or the raw loop's
  kFrameWorker,
  kPresenter,
  kCacheWriter,
  kCompileWorkers,
  kInterpolation,
  kOtherThreads,
  kRasteriser,     // the driver's; not counted on either side
  kGroupCount,
};
inline constexpr const char* kGroupNames[kGroupCount] = {"game thread",     "frame worker",  "presenter",
                                                         "pipeline-cache writer", "compile workers",
                                                         "interpolation workers", "other threads", "rasteriser"};

inline ThreadGroup GroupOf(const std::string& name) {
  if (name.rfind("llvmpipe", 0) == 0) return kRasteriser;
  if (name == "easel-frame") return kFrameWorker;
  if (name == "easel-present") return kPresenter;
  if (name == "easel-cachedb") return kCacheWriter;
  if (name == "easel-pipeline") return kCompileWorkers;
  if (name == "easel-interp") return kInterpolation;
  return kOtherThreads;
}

// Whether the task is running or waiting for a processor ("R" in its
// stat, the field after the name's closing bracket).
inline bool Runnable(const std::string& task) {
  std::string stat;
  std::getline(std::ifstream(task + "/stat"), stat);
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'R';
}

// The thread that measures: the one that first asks.
inline long MeasuringThread() {
  static const long self = gettid();
  return self;
}

// Calls visit(tid, task folder, group) for each thread of the process, the
// measuring one as kGame, until visit returns false.
template <typename Visit>
void ForEachThread(Visit&& visit) {
  const long self = MeasuringThread();
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    const long tid = std::strtol(entry->d_name, nullptr, 10);
    std::string name;
    std::getline(std::ifstream(task + "/comm"), name);
    if (!visit(tid, task, tid == self ? kGame : GroupOf(name))) break;
  }
  closedir(dir);
}

// Waits, for at most `limit`, until no thread but the measuring one and the
// rasteriser's is running or waiting to run. A thread that has said it is
// idle still runs until it is asleep again (its waiter's wake-up, its way
// back to its wait); on a loaded machine that tail was seen to land in the
// raw loop's window that followed, 1-3.5 us a frame of the frame worker and
// the presenter.
inline void WaitUntilOtherThreadsSleep(std::chrono::milliseconds limit = std::chrono::milliseconds(200)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool running = false;
    ForEachThread([&running](long, const std::string& task, ThreadGroup group) {
      running = group != kGame && group != kRasteriser && Runnable(task);
      return !running;
    });
    if (!running || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
}

inline uint64_t ReadSchedNanos(const std::string& task) {
  std::ifstream in(task + "/schedstat");
  uint64_t nanos = 0;
  in >> nanos;
  return nanos;
}

// Every thread's CPU time so far, by thread id.
struct ThreadTime {
  long tid = 0;
  ThreadGroup group = kOtherThreads;
  uint64_t nanos = 0;
};
inline std::vector<ThreadTime> ReadThreadTimes() {
  std::vector<ThreadTime> times;
  ForEachThread([&times](long tid, const std::string& task, ThreadGroup group) {
    times.push_back({tid, group, ReadSchedNanos(task)});
    return true;
  });
  return times;
}

// What the threads spent between two readings, in seconds a frame by group.
struct ThreadCpu {
  double group[kGroupCount] = {};
  // Every thread but the rasteriser's.
  double counted() const {
    double sum = 0;
    for (uint32_t g = 0; g < kGroupCount; ++g) sum += g == kRasteriser ? 0.0 : group[g];
    return sum;
  }
  // What threads other than the calling one spent (the rasteriser's aside).
  double others() const { return counted() - group[kGame]; }
};

inline ThreadCpu Between(const std::vector<ThreadTime>& start, const std::vector<ThreadTime>& end,
                         uint32_t frames) {
  ThreadCpu out;
  for (const ThreadTime& t : end) {
    uint64_t before = 0;
    for (const ThreadTime& s : start) {
      if (s.tid == t.tid) before = s.nanos;
    }
    out.group[t.group] += static_cast<double>(t.nanos - std::min(before, t.nanos)) * 1e-9 / frames;
  }
  return out;
}

}  // namespace title_bench
