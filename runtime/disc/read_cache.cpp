/*
 * Reads a list of whole files into a shared map on a detached thread and answers lookups from that
 * map at any time. Starting a preload fixes its cap and counts it as running before the thread
 * exists; the thread reads each file without the lock and takes it only to check or insert an
 * entry. When the list is done it lowers the running count and wakes waiters. A lookup during the
 * preload finds just the files inserted so far.
 */
#include "runtime/disc/read_cache.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/thread_priority.h"
#include "runtime/config/runtime_config_file.h"

namespace fs = std::filesystem;

namespace {

// Never destroyed: the detached preload thread may still be reading while the
// process's exit runs static destructors.
struct ReadCacheState {
  std::mutex mutex;  // g_readCacheMutex: guards the map and the counters, not the bytes
  std::unordered_map<std::string, CachedFileBytes> cache;  // g_readCache
  std::condition_variable idle;
  int running = 0;
  uint64_t cap = kReadCacheCapBytes;
};
ReadCacheState& State() {
  static ReadCacheState* const state = new ReadCacheState;
  return *state;
}

std::string Key(const fs::path& path) { return path.native(); }

bool Present(ReadCacheState& state, const std::string& key) {
  std::lock_guard<std::mutex> lock(state.mutex);
  const auto found = state.cache.find(key);
  return found != state.cache.end() && found->second != nullptr;
}

std::shared_ptr<std::vector<uint8_t>> ReadWhole(const fs::path& path, uint64_t size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  auto bytes = std::make_shared<std::vector<uint8_t>>(size);
  in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(size));
  // A file that became shorter after its size was taken ends the read early and is not cached.
  if (!in || static_cast<uint64_t>(in.gcount()) != size) return nullptr;
  return bytes;
}

void Preload(std::vector<fs::path> paths, uint64_t cap) {
  ReadCacheState& state = State();
  // Best effort: without the lower priority the pass still runs.
  (void)platform::EnterThreadBackgroundMode();
  const auto start = std::chrono::steady_clock::now();
  uint64_t total = 0;
  uint64_t files = 0;
  for (const fs::path& path : paths) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    // With a cap of 100 and sizes 60, 50 and 30, the first is taken, the second would make 110 and
    // is passed over, and the third brings the total to 90. Only files added by this run count.
    if (ec || size == 0 || total + size > cap) continue;
    const std::string key = Key(path);
    if (Present(state, key)) continue;
    std::shared_ptr<std::vector<uint8_t>> bytes = ReadWhole(path, size);
    if (bytes == nullptr) continue;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      // If an overlapping preload inserted the same path during the read, emplace keeps that
      // entry, so bytes already handed out remain the cached ones.
      state.cache.emplace(key, std::move(bytes));
    }
    total += size;
    ++files;
  }
  (void)platform::LeaveThreadBackgroundMode();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "[dvd] read cache: %llu file(s), %llu MiB in %lld ms\n", static_cast<unsigned long long>(files),
               static_cast<unsigned long long>(total >> 20), static_cast<long long>(elapsed));
  std::fflush(stderr);
  std::lock_guard<std::mutex> lock(state.mutex);
  // Lowered only after the last insertion, so a waiter that sees 0 finds everything this run
  // cached.
  --state.running;
  state.idle.notify_all();
}

}  // namespace

void StartReadCachePreload(std::vector<fs::path> hostPaths) {
  ReadCacheState& state = State();
  uint64_t cap;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    cap = state.cap;
    // Counted before the thread starts; otherwise a wait right after this call could see 0 and
    // return too early.
    ++state.running;
  }
  try {
    std::thread(Preload, std::move(hostPaths), cap).detach();
  } catch (...) {
    // No thread exists to lower the count, and leaving it raised would make every later wait hang.
    std::lock_guard<std::mutex> lock(state.mutex);
    --state.running;
    throw;
  }
}

CachedFileBytes FindCachedFile(const fs::path& hostPath) {
  ReadCacheState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  const auto found = state.cache.find(Key(hostPath));
  // The shared pointer is copied under the lock, so the caller's bytes outlive a clearing of the
  // map.
  return found != state.cache.end() ? found->second : nullptr;
}

void SetReadCacheCapForTesting(uint64_t capBytes) {
  ReadCacheState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.cap = capBytes;
}

void WaitForReadCachePreloadForTesting() {
  ReadCacheState& state = State();
  std::unique_lock<std::mutex> lock(state.mutex);
  state.idle.wait(lock, [&state] { return state.running == 0; });
}

void ResetReadCacheForTesting() {
  // The wait locks the mutex itself, so it has to finish before the lock below. Clearing without
  // it would let a running preload fill the map again.
  WaitForReadCachePreloadForTesting();
  ReadCacheState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.cache.clear();
  state.cap = kReadCacheCapBytes;
}
