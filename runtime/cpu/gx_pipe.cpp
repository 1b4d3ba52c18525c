/*
 * Routes pipe stores to whichever sink is installed and keeps a bounded recording when none is.
 * SetSink publishes the sink together with two function pointers, which lead either straight into
 * the sink or to wrappers that look it up on each call and use its virtual Write. Bursts take the
 * virtual path.
 */
#include "runtime/cpu/gx_pipe.h"

#include <atomic>
#include <bit>
#include <cstdio>

namespace GxPipe {
namespace {
std::atomic<Sink*> g_sink{nullptr};
}  // namespace

// Constant-initialised, so a store made while static constructors run already finds a callable
// function and needs no null test.
constinit std::atomic<Write32Function> g_write32{&WriteWordThroughSink};
constinit std::atomic<WriteFunction> g_write{&WriteThroughSink};
constinit StoreWindow g_storeWindow;

void Sink::WriteBurst(const uint8_t* bytes, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) Write(bytes[i], 1);
}

void RecordingSink::Write(uint32_t value, uint32_t size) {
  std::lock_guard<std::mutex> lock(mutex);
  // A full recording keeps its earliest entries and only counts later ones, which bounds its
  // memory.
  if (entries.size() >= capacity) {
    ++dropped;
    return;
  }
  entries.push_back({value, size});
}

std::vector<RecordingSink::Entry> RecordingSink::Entries() const {
  std::lock_guard<std::mutex> lock(mutex);
  return entries;
}

std::vector<uint8_t> RecordingSink::Bytes() const {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<uint8_t> bytes;
  for (const Entry& entry : entries) {
    // Shifts the highest used byte out first: value 0x1234 with size 2 gives 0x12, then 0x34.
    for (uint32_t i = entry.size; i > 0; --i) bytes.push_back(static_cast<uint8_t>(entry.value >> (8 * (i - 1))));
  }
  return bytes;
}

uint64_t RecordingSink::Dropped() const {
  std::lock_guard<std::mutex> lock(mutex);
  return dropped;
}

void RecordingSink::Clear() {
  std::lock_guard<std::mutex> lock(mutex);
  entries.clear();
  dropped = 0;
}

RecordingSink& DefaultRecordingSink() {
  // Built on first use, so it exists for any store that comes before the first SetSink.
  static RecordingSink sink;
  return sink;
}

void SetSink(Sink* sink) {
  // Stores in an open window belong to the sink being replaced.
  if (g_storeWindow.settle != nullptr) g_storeWindow.settle();
  g_sink.store(sink, std::memory_order_release);
  // A null sink has no direct functions, so both pointers fall back to the wrappers, and those
  // reach the recording sink through CurrentSink.
  const bool direct = sink != nullptr && sink->directWrite32 != nullptr;
  g_write32.store(direct ? sink->directWrite32 : &WriteWordThroughSink, std::memory_order_release);
  const bool directNarrow = sink != nullptr && sink->directWrite != nullptr;
  g_write.store(directNarrow ? sink->directWrite : &WriteThroughSink, std::memory_order_release);
}

Sink& CurrentSink() {
  Sink* sink = g_sink.load(std::memory_order_acquire);
  return sink != nullptr ? *sink : DefaultRecordingSink();
}

void WriteWordThroughSink(uint32_t value) { CurrentSink().Write(value, 4); }
void WriteThroughSink(uint32_t value, uint32_t size) { CurrentSink().Write(value, size); }

}  // namespace GxPipe

PipeRing g_pipeRing;
uint32_t g_pipeRingPos = 0;

void GxPipe::WriteFloatThroughSink(uint32_t bits) {
  try {
    g_write32.load(std::memory_order_acquire)(bits);
  } catch (...) {
    std::fputs("[gx] FIFO write float failed\n", stderr);
  }
}

void GX_HLE_FIFO_WriteBurst(const uint8_t* bytes, uint32_t length) {
  if (bytes == nullptr || length == 0) return;
  GxPipe::CurrentSink().WriteBurst(bytes, length);
}
