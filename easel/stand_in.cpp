/*
 * Keeps one process-wide list of recorded calls behind a mutex, for tests to read back, count and
 * clear.
 */
#include "easel/stand_in.h"

#include <mutex>

namespace easel::stand_in {
namespace {

// Stand-ins run every frame in a real session: keep only the recent calls.
constexpr size_t kMaxCalls = 4096;

struct Log {
  std::mutex mutex;
  std::vector<Call> calls;
};

Log& log() {
  // Built on first use, so it is ready even for a call made during static initialisation.
  static Log instance;
  return instance;
}

}  // namespace

void record(std::string_view name, std::string detail) {
  Log& l = log();
  std::lock_guard lock(l.mutex);
  if (l.calls.size() >= kMaxCalls) {
    // A full list loses its older half: at 4096 entries the first 2048 go, and the new call
    // becomes number 2049.
    l.calls.erase(l.calls.begin(), l.calls.begin() + kMaxCalls / 2);
  }
  l.calls.push_back({std::string(name), std::move(detail)});
}

std::vector<Call> calls() {
  Log& l = log();
  std::lock_guard lock(l.mutex);
  return l.calls;
}

size_t count(std::string_view name) {
  Log& l = log();
  std::lock_guard lock(l.mutex);
  size_t n = 0;
  for (const Call& call : l.calls) {
    n += call.name == name;
  }
  return n;
}

void clear() {
  Log& l = log();
  std::lock_guard lock(l.mutex);
  l.calls.clear();
}

}  // namespace easel::stand_in
