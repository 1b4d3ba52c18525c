// Pipeline lookup by hash, the two request queues and the compile workers.
#include "easel/gfx/pipeline_cache.h"

#include "easel/gfx/gfx.h"
#include "easel/gfx/gfx_testing.h"
#include "easel/gfx/pipeline_cache_db.h"
#include "easel/gfx/pipeline_cache_testing.h"
#include "easel/gfx/stats.h"
#include "easel/log.h"
#include "easel/webgpu/gpu.h"
#include "easel/webgpu/gpu_cache.h"
#include "platform/thread_name.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace easel::gfx {
namespace {

const Module Log{"easel::gfx::pipeline_cache"};

// Pending requests past which new ones stop queueing.
constexpr size_t kMaxPendingPipelines = 256;
// Queued requests compiled by one frame end without workers.
constexpr uint64_t kPipelinesPerFrameEnd = 5;

struct CachedPipeline {
  webgpu::RenderPipeline pipeline;
  uint32_t firstFrame = 0;
};

// A request leaves its queue before it is compiled, but its hash stays in g_pendingPipelines until
// the result is in the map, so a repeat request in between is not queued twice.
struct PendingPipeline {
  uint64_t hash = 0;
  uint32_t firstFrame = 0;
  PipelineBuilder builder;
};

std::mutex g_pipelineMutex;
// Shared by workers waiting for work and callers waiting for a pipeline, so wake-ups use
// notify_all: notify_one could wake a thread that has no use for the change.
std::condition_variable g_pipelineCv;
absl::flat_hash_map<uint64_t, CachedPipeline> g_pipelines;
std::deque<PendingPipeline> g_priorityPipelines;
std::deque<PendingPipeline> g_backgroundPipelines;
// Hashes in either queue plus those taken out and still being compiled. A hash here is in at most
// one queue.
absl::flat_hash_set<uint64_t> g_pendingPipelines;
std::vector<std::thread> g_pipelineThreads;
// Set at start-up and cleared at shutdown, both while no request runs.
bool g_hasPipelineThread = false;
// Stays set after shutdown until the next initialize_pipeline_cache; it ends waits for pipelines
// as well as the workers.
bool g_pipelineThreadEnd = false;
uint64_t g_activeBackgroundPipelineWorkers = 0;
// Written by the frame brackets; read by requests (both on the recording
// thread), kept under the mutex as well.
bool g_pipelineFrameActive = false;
uint64_t g_pipelinesPerFrame = 0;
// Written by the settings overlay, read by requests and by the encoder.
std::atomic<bool> g_skipUnreadyGxPipelines{false};
uint32_t g_prewarmCount = 0;
std::chrono::steady_clock::time_point g_prewarmStart;
std::atomic<bool> g_prewarmActive{false};

// Test seams: a worker count that wins over the device's, and workers that
// take nothing while held.
std::optional<uint32_t> g_workerOverride;
bool g_workersHeld = false;
std::atomic<uint64_t> g_frameBegins{0};

// The statistics record's first two fields are the counters themselves.
std::atomic_ref<uint32_t> queued_counter() { return std::atomic_ref<uint32_t>(g_stats.queuedPipelines); }
std::atomic_ref<uint32_t> created_counter() { return std::atomic_ref<uint32_t>(g_stats.createdPipelines); }

PipelineCacheWrite make_write(ShaderType type, uint64_t hash, const void* config, size_t size, uint32_t frame) {
  PipelineCacheWrite write;
  write.type = type;
  write.hash = hash;
  // The version is read from the first four bytes of the configuration; a shorter one leaves the
  // field as it was initialised.
  if (size >= sizeof(uint32_t)) {
    std::memcpy(&write.version, config, sizeof(uint32_t));
  }
  write.config = std::make_unique<uint8_t[]>(size);
  std::memcpy(write.config.get(), config, size);
  write.size = size;
  write.firstFrame = frame;
  return write;
}

// Called after g_pipelineMutex is released, so the cache writer's own lock is not taken inside it.
void issue(std::optional<PipelineCacheWrite>& write) {
  if (write) {
    enqueue_pipeline_cache_write(std::move(*write));
    write.reset();
  }
}

std::deque<PendingPipeline>::iterator find_in(std::deque<PendingPipeline>& queue, uint64_t hash) {
  return std::find_if(queue.begin(), queue.end(), [hash](const PendingPipeline& p) { return p.hash == hash; });
}

// Takes a queued request out of whichever queue holds it (mutex held); it
// stays in the pending set.
std::optional<PendingPipeline> take_queued(uint64_t hash) {
  for (std::deque<PendingPipeline>* queue : {&g_priorityPipelines, &g_backgroundPipelines}) {
    if (auto it = find_in(*queue, hash); it != queue->end()) {
      PendingPipeline request = std::move(*it);
      queue->erase(it);
      return request;
    }
  }
  return std::nullopt;
}

// Finds a queued request (mutex held). With promote, a background request
// moves to the end of the priority queue. A request a worker is compiling
// is in neither queue: none.
PendingPipeline* touch_pending_pipeline(uint64_t hash, bool promote) {
  if (auto it = find_in(g_priorityPipelines, hash); it != g_priorityPipelines.end()) {
    return &*it;
  }
  auto it = find_in(g_backgroundPipelines, hash);
  if (it == g_backgroundPipelines.end()) {
    return nullptr;
  }
  if (!promote) {
    return &*it;
  }
  g_priorityPipelines.push_back(std::move(*it));
  g_backgroundPipelines.erase(it);
  g_pipelineCv.notify_all();
  return &g_priorityPipelines.back();
}

void write_prewarm_summary() {
  webgpu::serialize_pipeline_caches();
  const webgpu::BlobCacheStats blobs = webgpu::blob_cache_stats();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_prewarmStart);
  Log.info("Pipeline prewarm finished: {} pipelines in {:.1f} s (Dawn blob cache: {}/{} hits, {} stores, {:.1f} MiB "
           "loaded)",
           g_prewarmCount, static_cast<double>(elapsed.count()) * 0.001, blobs.hits, blobs.lookups, blobs.stores,
           static_cast<double>(blobs.loadedBytes) / 1048576.0);
}

void compile_pending_pipeline(PendingPipeline request) {
  // Built without the mutex, so another thread can insert the same hash meanwhile; the first
  // insert wins and the later pipeline is dropped.
  webgpu::RenderPipeline pipeline = request.builder();
  webgpu::RenderPipeline duplicate;
  uint32_t left = 0;
  {
    // The insert and the removal from the pending set share one critical section: a waiter that
    // found the hash in neither would take the pipeline as unavailable.
    std::lock_guard lock(g_pipelineMutex);
    auto [it, inserted] = g_pipelines.try_emplace(request.hash);
    if (inserted) {
      it->second = CachedPipeline{std::move(pipeline), request.firstFrame};
      created_counter().fetch_add(1);
    } else {
      duplicate = std::move(pipeline);
    }
    g_pendingPipelines.erase(request.hash);
    // Counted down with the insert, so that whoever finds the pipeline also
    // finds it no longer queued.
    left = queued_counter().fetch_sub(1) - 1;
  }
  g_pipelineCv.notify_all();
  duplicate.reset();
  request.builder = nullptr;
  // The subtraction above yields the old count, so the last request sees 1 and has 0 left. The
  // exchange lets one thread write the summary, once per prewarm. The count covers both queues, so
  // frame requests can delay it.
  if (left == 0 && g_prewarmActive.exchange(false)) {
    write_prewarm_summary();
  }
}

// Compiles a request on the calling thread (step of a request that may not
// wait for the queues).
uint64_t compile_synchronously(ShaderType type, uint64_t hash, const void* config, size_t size,
                               MakePipelineBuilder makeBuilder, bool persist, uint32_t frame) {
  webgpu::RenderPipeline pipeline = makeBuilder()();
  webgpu::RenderPipeline duplicate;
  std::optional<PipelineCacheWrite> write;
  {
    std::lock_guard lock(g_pipelineMutex);
    // A copy still queued is withdrawn so that no worker builds it again. If a worker already has
    // it, it is in neither queue, and that worker removes the pending entry and counts it down
    // itself.
    if (take_queued(hash)) {
      g_pendingPipelines.erase(hash);
      queued_counter().fetch_sub(1);
    }
    auto [it, inserted] = g_pipelines.try_emplace(hash);
    if (inserted) {
      it->second = CachedPipeline{std::move(pipeline), frame};
      created_counter().fetch_add(1);
    } else {
      duplicate = std::move(pipeline);
      if (persist && frame < it->second.firstFrame) {
        it->second.firstFrame = frame;
      }
    }
    // Written even when another thread's pipeline won; the database upsert keeps the lower of the
    // two first frames.
    if (persist) {
      write = make_write(type, hash, config, size, frame);
    }
  }
  duplicate.reset();
  issue(write);
  g_pipelineCv.notify_all();
  return hash;
}

void pipeline_worker() {
  platform::SetCurrentThreadName("easel-pipeline");
  for (;;) {
    PendingPipeline request;
    bool background = false;
    {
      std::unique_lock lock(g_pipelineMutex);
      // The end flag wins over a hold. Priority requests ignore the background limit; with 22
      // background compiles running, a further background request waits for one to finish.
      g_pipelineCv.wait(lock, [] {
        return g_pipelineThreadEnd ||
               (!g_workersHeld && (!g_priorityPipelines.empty() ||
                                   (!g_backgroundPipelines.empty() &&
                                    g_activeBackgroundPipelineWorkers < kMaxBackgroundPipelineWorkers)));
      });
      if (g_pipelineThreadEnd) {
        return;
      }
      if (!g_priorityPipelines.empty()) {
        request = std::move(g_priorityPipelines.front());
        g_priorityPipelines.pop_front();
      } else {
        request = std::move(g_backgroundPipelines.front());
        g_backgroundPipelines.pop_front();
        // Counted under the same lock that took the request, so two workers cannot both slip under
        // the limit.
        ++g_activeBackgroundPipelineWorkers;
        background = true;
      }
    }
    compile_pending_pipeline(std::move(request));
    if (background) {
      {
        std::lock_guard lock(g_pipelineMutex);
        --g_activeBackgroundPipelineWorkers;
      }
      // The notification inside the compile came before the count fell, so a worker asleep at the
      // limit needs this second one.
      g_pipelineCv.notify_all();
    }
  }
}

// Hands out the pipeline once the map holds it. With promote, a queued request first moves ahead
// of the others; fatal decides whether a pipeline that cannot come ends the program or returns
// false.
bool wait_pipeline_impl(uint64_t hash, webgpu::RenderPipeline& pipeline, bool fatal, bool promote) {
  std::unique_lock lock(g_pipelineMutex);
  if (!g_pipelines.contains(hash) && promote && g_pendingPipelines.contains(hash)) {
    if (std::optional<PendingPipeline> request = take_queued(hash)) {
      g_priorityPipelines.push_front(std::move(*request));
    }
    g_pipelineCv.notify_all();
  }
  if (!g_hasPipelineThread && !g_pipelines.contains(hash)) {
    // No worker will ever take a queued request: compile it here rather
    // than wait for a frame end that this wait holds up.
    if (std::optional<PendingPipeline> request = take_queued(hash)) {
      lock.unlock();
      compile_pending_pipeline(std::move(*request));
      lock.lock();
    }
  }
  // Absent from both the map and the pending set means nobody will deliver it: it was never
  // requested, or was dropped to make room. The thread-end flag keeps a shutdown from leaving the
  // caller asleep.
  g_pipelineCv.wait(lock, [hash] {
    return g_pipelines.contains(hash) || !g_pendingPipelines.contains(hash) || g_pipelineThreadEnd;
  });
  if (const auto it = g_pipelines.find(hash); it != g_pipelines.end()) {
    pipeline = it->second.pipeline;
    return true;
  }
  lock.unlock();
  if (!fatal) {
    Log.error("Pipeline 0x{:x} is unavailable for a persistent resolve pass; dropping its draw", hash);
    return false;
  }
  Log.fatal("Pipeline 0x{:x} is unavailable at its ordered draw boundary", hash);
}

}  // namespace

uint64_t pipeline_hash(ShaderType type, const void* config, size_t size) {
  // The map is keyed by this hash alone, with no type or bytes to compare, so the seed is what
  // keeps equal bytes of two types apart.
  return XXH3_64bits_withSeed(config, size, static_cast<XXH64_hash_t>(type));
}

// Returns the hash on each path; the paths differ in who compiles. A known pipeline costs no
// compile. Below the pending limit, a new GX request in a frame goes to the workers' priority
// queue and a new request outside a frame to the background queue. Other types in a frame compile
// on the calling thread even when workers exist.
uint64_t find_pipeline_impl(ShaderType type, const void* config, size_t size, MakePipelineBuilder makeBuilder,
                            bool persist, std::optional<uint32_t> firstFrame) {
  const uint64_t hash = pipeline_hash(type, config, size);
  const uint32_t frame = firstFrame ? *firstFrame : current_frame();
  std::optional<PipelineCacheWrite> write;
  std::unique_lock lock(g_pipelineMutex);
  const bool frameActive = g_pipelineFrameActive;
  const bool workerBound = type == ShaderType::GX && frameActive && g_hasPipelineThread;
  const bool skip = workerBound && g_skipUnreadyGxPipelines.load(std::memory_order_relaxed);

  if (const auto it = g_pipelines.find(hash); it != g_pipelines.end()) {
    // For example, a stored 120 and a persisted request at 40 lower it to 40 and write a row; a
    // later one at 200 changes nothing.
    if (persist && frame < it->second.firstFrame) {
      it->second.firstFrame = frame;
      write = make_write(type, hash, config, size, frame);
    }
    lock.unlock();
    issue(write);
    return hash;
  }

  if (g_pendingPipelines.contains(hash)) {
    // In a frame this also moves a background request to the priority queue. A request already
    // being compiled yields null and keeps its frame number.
    if (PendingPipeline* pending = touch_pending_pipeline(hash, frameActive);
        pending != nullptr && frame < pending->firstFrame) {
      pending->firstFrame = frame;
      if (persist) {
        write = make_write(type, hash, config, size, frame);
      }
    }
    lock.unlock();
    if (frameActive && !workerBound) {
      // The synchronous compile writes its own row.
      return compile_synchronously(type, hash, config, size, makeBuilder, persist, frame);
    }
    issue(write);
    return hash;
  }

  if (frameActive && !workerBound) {
    lock.unlock();
    return compile_synchronously(type, hash, config, size, makeBuilder, persist, frame);
  }
  // At exactly 256 pending, dropping one leaves 255, so the new request passes the next check and
  // brings the set back to 256.
  if (workerBound && !firstFrame && g_pendingPipelines.size() >= kMaxPendingPipelines &&
      !g_backgroundPipelines.empty()) {
    // The newest prewarm request makes room; asked for again, it comes back.
    PendingPipeline dropped = std::move(g_backgroundPipelines.back());
    g_backgroundPipelines.pop_back();
    g_pendingPipelines.erase(dropped.hash);
    queued_counter().fetch_sub(1);
  }
  // Start-up loads give firstFrame and are not limited. With skip set the request is queued past
  // the limit, since its draw can be left out until a worker is done.
  if (!firstFrame && g_pendingPipelines.size() >= kMaxPendingPipelines && !skip) {
    lock.unlock();
    return compile_synchronously(type, hash, config, size, makeBuilder, persist, frame);
  }
  (workerBound ? g_priorityPipelines : g_backgroundPipelines).push_back(PendingPipeline{hash, frame, makeBuilder()});
  // Still under the lock that queued it, so no worker can finish the request before it is marked
  // pending and counted; otherwise the count would drop below zero.
  g_pendingPipelines.insert(hash);
  queued_counter().fetch_add(1);
  if (persist) {
    write = make_write(type, hash, config, size, frame);
  }
  lock.unlock();
  issue(write);
  g_pipelineCv.notify_all();
  return hash;
}

bool try_pipeline(uint64_t hash, webgpu::RenderPipeline& pipeline) {
  std::lock_guard lock(g_pipelineMutex);
  const auto it = g_pipelines.find(hash);
  if (it == g_pipelines.end()) {
    return false;
  }
  pipeline = it->second.pipeline;
  return true;
}

bool wait_pipeline(uint64_t hash, webgpu::RenderPipeline& pipeline) {
  return wait_pipeline_impl(hash, pipeline, true, false);
}

bool wait_pipeline_for_persistent_pass(uint64_t hash, webgpu::RenderPipeline& pipeline) {
  return wait_pipeline_impl(hash, pipeline, false, true);
}

void set_skip_unready_pipelines(bool skip) { g_skipUnreadyGxPipelines.store(skip); }
bool skip_unready_pipelines() { return g_skipUnreadyGxPipelines.load(); }
uint32_t queued_pipeline_count() { return queued_counter().load(); }

void begin_pipeline_frame() {
  g_frameBegins.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(g_pipelineMutex);
  g_pipelineFrameActive = true;
  if (!g_hasPipelineThread) {
    g_pipelinesPerFrame = 0;
  }
}

void end_pipeline_frame() {
  bool drain = false;
  {
    std::lock_guard lock(g_pipelineMutex);
    g_pipelineFrameActive = false;
    drain = !g_hasPipelineThread && g_pipelinesPerFrame < kPipelinesPerFrameEnd;
  }
  while (drain) {
    PendingPipeline request;
    {
      std::lock_guard lock(g_pipelineMutex);
      std::deque<PendingPipeline>* queue = !g_priorityPipelines.empty()     ? &g_priorityPipelines
                                           : !g_backgroundPipelines.empty() ? &g_backgroundPipelines
                                                                            : nullptr;
      if (queue == nullptr) {
        break;
      }
      request = std::move(queue->front());
      queue->pop_front();
    }
    compile_pending_pipeline(std::move(request));
    std::lock_guard lock(g_pipelineMutex);
    // The fifth compile brings the count to 5 and ends the loop; whatever is still queued stays
    // for a later frame end.
    drain = ++g_pipelinesPerFrame < kPipelinesPerFrameEnd;
  }
}

uint32_t pipeline_worker_count(WGPUBackendType backend, uint32_t hardwareThreads) {
  if (backend == WGPUBackendType_WebGPU || backend == WGPUBackendType_OpenGL ||
      backend == WGPUBackendType_OpenGLES) {
    return 0;
  }
  // Covers 0, which hardware_concurrency returns when it does not know, and keeps the unsigned
  // subtraction below from wrapping.
  if (hardwareThreads < 3) {
    return 1;
  }
  // 8 threads give 6 workers; 32 give 30, cut to 22.
  return std::min(hardwareThreads - 2, kMaxBackgroundPipelineWorkers);
}

void initialize_pipeline_cache() {
  uint32_t workers = 0;
  {
    std::lock_guard lock(g_pipelineMutex);
    g_pipelineFrameActive = false;
    g_pipelineThreadEnd = false;
    g_activeBackgroundPipelineWorkers = 0;
    workers = g_workerOverride ? *g_workerOverride
                               : pipeline_worker_count(webgpu::g_backendType, std::thread::hardware_concurrency());
    g_hasPipelineThread = workers != 0;
  }
  for (uint32_t i = 0; i < workers; ++i) {
    g_pipelineThreads.emplace_back(pipeline_worker);
  }
  if (workers != 0) {
    Log.info("Enabled {} priority pipeline compilation workers ({} background prewarm)", workers,
             kMaxBackgroundPipelineWorkers);
  }
  // Runs after the workers start, so they compile rows while later ones are still being read. The
  // loaded requests ask for no persistence, so nothing needs the writer yet.
  load_pipeline_cache();
  if (const uint32_t queued = queued_counter().load(); queued != 0) {
    // What is still queued now, which can be fewer than the rows loaded, since workers may have
    // finished some.
    g_prewarmCount = queued;
    g_prewarmStart = std::chrono::steady_clock::now();
    // Set last: a thread that clears it reads the count and start time written above.
    g_prewarmActive = true;
  }
  start_pipeline_cache_writer();
}

void shutdown_pipeline_cache() {
  {
    std::lock_guard lock(g_pipelineMutex);
    // Set under the mutex, so a worker between testing its condition and going to sleep cannot
    // miss the wake-up.
    g_pipelineThreadEnd = true;
  }
  g_pipelineCv.notify_all();
  for (std::thread& thread : g_pipelineThreads) {
    thread.join();
  }
  g_pipelineThreads.clear();
  shutdown_pipeline_cache_db();
  absl::flat_hash_map<uint64_t, CachedPipeline> pipelines;
  std::deque<PendingPipeline> priority;
  std::deque<PendingPipeline> background;
  {
    std::lock_guard lock(g_pipelineMutex);
    g_hasPipelineThread = false;
    g_activeBackgroundPipelineWorkers = 0;
    g_pipelineFrameActive = false;
    g_pipelinesPerFrame = 0;
    pipelines.swap(g_pipelines);
    priority.swap(g_priorityPipelines);
    background.swap(g_backgroundPipelines);
    g_pendingPipelines.clear();
    g_workersHeld = false;
  }
  g_prewarmActive = false;
  // Requests thrown away above were not counted down, so the count is reset outright.
  queued_counter().store(0);
  created_counter().store(0);
  // Released without the mutex: releasing a pipeline calls into the device.
}

namespace test_seams {

// Replaces an existing entry and raises the created count either way; the pending set is not
// touched.
void store_pipeline_for_testing(uint64_t hash, webgpu::RenderPipeline pipeline) {
  std::lock_guard lock(g_pipelineMutex);
  g_pipelines[hash] = CachedPipeline{std::move(pipeline), current_frame()};
  created_counter().fetch_add(1);
}

void set_pipeline_workers_for_testing(std::optional<uint32_t> count) {
  std::lock_guard lock(g_pipelineMutex);
  // Read by the next initialize_pipeline_cache; workers already running stay. An empty value
  // returns the choice to the device.
  g_workerOverride = count;
}

void hold_pipeline_workers_for_testing(bool held) {
  {
    std::lock_guard lock(g_pipelineMutex);
    g_workersHeld = held;
  }
  g_pipelineCv.notify_all();
}

PipelineQueues pipeline_queues_for_testing() {
  std::lock_guard lock(g_pipelineMutex);
  PipelineQueues queues;
  for (const PendingPipeline& p : g_priorityPipelines) {
    queues.priority.push_back(p.hash);
  }
  for (const PendingPipeline& p : g_backgroundPipelines) {
    queues.background.push_back(p.hash);
  }
  // Pending minus the lengths of both queues is the number of requests taken out and not yet
  // finished.
  queues.pending = g_pendingPipelines.size();
  queues.compiled = g_pipelines.size();
  return queues;
}

std::optional<uint32_t> pipeline_first_frame_for_testing(uint64_t hash) {
  std::lock_guard lock(g_pipelineMutex);
  if (const auto it = g_pipelines.find(hash); it != g_pipelines.end()) {
    return it->second.firstFrame;
  }
  for (std::deque<PendingPipeline>* queue : {&g_priorityPipelines, &g_backgroundPipelines}) {
    if (const auto it = find_in(*queue, hash); it != queue->end()) {
      return it->firstFrame;
    }
  }
  // Also the answer for a request being compiled, which is in neither queue.
  return std::nullopt;
}

uint64_t pipeline_frame_begins_for_testing() { return g_frameBegins.load(); }

bool has_pipeline_workers_for_testing() {
  std::lock_guard lock(g_pipelineMutex);
  return g_hasPipelineThread;
}

// Polls snapshots, so done runs without the mutex. There is no time limit, so the caller must pass
// a condition that will come true.
void wait_for_pipeline_queues_for_testing(bool (*done)(const PipelineQueues&)) {
  for (;;) {
    if (done(pipeline_queues_for_testing())) {
      return;
    }
    std::this_thread::yield();
  }
}

}  // namespace test_seams

}  // namespace easel::gfx

extern "C" {
void easel_set_skip_unready_pipelines(bool skip) { easel::gfx::set_skip_unready_pipelines(skip); }
bool easel_get_skip_unready_pipelines(void) { return easel::gfx::skip_unready_pipelines(); }
uint32_t easel_get_queued_pipeline_count(void) { return easel::gfx::queued_pipeline_count(); }
}
