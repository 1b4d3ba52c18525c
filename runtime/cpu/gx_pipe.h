// The GX write-gather pipe as seen from the core: guest stores to the pipe
// address end here and go to the installed sink. The video subsystem installs
// the real FIFO writer; until then (and in tests) a recording sink keeps the
// writes.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "runtime/cpu/recomp_mod.h"

namespace GxPipe {

// A plain function doing what Write(value, 4) does.
using Write32Function = void (*)(uint32_t value);
// A plain function doing what Write(value, size) does.
using WriteFunction = void (*)(uint32_t value, uint32_t size);

// Write(value, 4) on the current sink through its virtual call.
void WriteWordThroughSink(uint32_t value);
// The word store of the installed sink: its directWrite32 when it names one,
// else WriteWordThroughSink. SetSink keeps it, so that a word store is one
// indirect call (translated code stores words to the pipe more than anything).
extern constinit std::atomic<Write32Function> g_write32;
// The word store of a float the window had no room for, through g_write32:
// an exception inside is reported and the value dropped.
void WriteFloatThroughSink(uint32_t bits);
// Write(value, size) on the current sink through its virtual call.
void WriteThroughSink(uint32_t value, uint32_t size);
// The byte and half-word store of the installed sink: its directWrite when
// it names one, else WriteThroughSink. A draw's indices are such stores.
extern constinit std::atomic<WriteFunction> g_write;

// A stretch of the installed sink's own buffer that stores fill in order
// with no call. The sink opens it only where a store needs nothing of it but
// its bytes (big-endian, in order) and its ring entry, and settles the
// stores made there (counting their bytes, and closing the window) before it
// does anything else. SetSink settles it too. A store of n bytes fits while
// next + n <= its width's end: `end` for bytes, `halfEnd` and `wordEnd` for
// the wider ones, each either `end` or the window's start (that width always
// calls). Closed, every field is null. Main thread only, like every pipe
// store.
struct StoreWindow {
  uint8_t* next = nullptr;  // where the next store's bytes go
  uint8_t* end = nullptr;
  uint8_t* halfEnd = nullptr;
  uint8_t* wordEnd = nullptr;
  void (*settle)() = nullptr;
};
extern constinit StoreWindow g_storeWindow;

class Sink {
 public:
  Sink() = default;
  // A sink that names its word store (and its narrower one) gets those
  // stores through that function directly: the hot path skips the virtual
  // dispatch.
  explicit Sink(Write32Function write32, WriteFunction write = nullptr) : directWrite32(write32), directWrite(write) {}
  virtual ~Sink() = default;
  // The low size bytes of value (size 1, 2 or 4), most significant first.
  virtual void Write(uint32_t value, uint32_t size) = 0;
  // Bytes in order, same effect as writing them one by one.
  virtual void WriteBurst(const uint8_t* bytes, uint32_t length);

  const Write32Function directWrite32 = nullptr;
  const WriteFunction directWrite = nullptr;
};

// Records every write in order, up to a cap (later writes are counted only).
class RecordingSink final : public Sink {
 public:
  struct Entry {
    uint32_t value;
    uint32_t size;
  };
  explicit RecordingSink(size_t maxEntries = 1u << 20) : capacity(maxEntries) {}
  void Write(uint32_t value, uint32_t size) override;
  std::vector<Entry> Entries() const;
  // The recorded writes as the pipe's byte stream.
  std::vector<uint8_t> Bytes() const;
  uint64_t Dropped() const;
  void Clear();

 private:
  mutable std::mutex mutex;
  size_t capacity;
  std::vector<Entry> entries;
  uint64_t dropped = 0;
};

// Installs the sink that receives pipe writes (null restores the built-in
// recording sink). The caller keeps it alive while installed.
void SetSink(Sink* sink);
Sink& CurrentSink();
// The built-in sink, active until another one is installed.
RecordingSink& DefaultRecordingSink();

}  // namespace GxPipe

constexpr uint32_t kPipeRingSize = 4096;

// The diagnostic ring of recent stores, read only by the pipe's dump. The
// store numbered n (g_pipeRingPos before it) owns slot n % kPipeRingSize.
// Every store writes its size there; only stores narrower than a word, the
// ones the dump prints, also write their value and the guest address of the
// code that made them. A word store is only counted by the dump, so it costs
// one byte in a ring that stays in the cache. The stores made through the
// window write their entries as they go; the sink writes the others.
struct PipeRing {
  uint8_t size[kPipeRingSize];  // 1, 2 or 4; 0 for a slot never written
  uint32_t value[kPipeRingSize];
  uint32_t guestAddress[kPipeRingSize];
};
extern PipeRing g_pipeRing;
extern uint32_t g_pipeRingPos;

namespace GxPipe {
// The ring entry of one word store.
inline void RecordWordStore() {
  g_pipeRing.size[g_pipeRingPos % kPipeRingSize] = 4;
  ++g_pipeRingPos;
}
// The ring entry of one store of 1 or 2 bytes, made by the code running now.
inline void RecordNarrowStore(uint32_t value, uint32_t size) {
  const uint32_t slot = g_pipeRingPos % kPipeRingSize;
  g_pipeRing.size[slot] = static_cast<uint8_t>(size);
  g_pipeRing.value[slot] = value;
  g_pipeRing.guestAddress[slot] = RecompMod::CurrentTranslatedExecutionAddress();
  ++g_pipeRingPos;
}
// A word store into the window, with its ring entry; false when the window
// has no room for a word.
inline bool StoreWordInWindow(uint32_t value) {
  StoreWindow& window = g_storeWindow;
  uint8_t* const next = window.next;
  if (window.wordEnd - next < 4) return false;
  const uint32_t bigEndian = __builtin_bswap32(value);
  std::memcpy(next, &bigEndian, 4);
  window.next = next + 4;
  RecordWordStore();
  return true;
}
}  // namespace GxPipe

inline void GX_HLE_FIFO_Write8(uint32_t value) {
  GxPipe::StoreWindow& window = GxPipe::g_storeWindow;
  uint8_t* const next = window.next;
  if (window.end - next >= 1) [[likely]] {
    *next = static_cast<uint8_t>(value);
    window.next = next + 1;
    GxPipe::RecordNarrowStore(value & 0xFF, 1);
    return;
  }
  GxPipe::g_write.load(std::memory_order_acquire)(value & 0xFF, 1);
}
inline void GX_HLE_FIFO_Write16(uint32_t value) {
  GxPipe::StoreWindow& window = GxPipe::g_storeWindow;
  uint8_t* const next = window.next;
  if (window.halfEnd - next >= 2) [[likely]] {
    const uint16_t bigEndian = __builtin_bswap16(static_cast<uint16_t>(value));
    std::memcpy(next, &bigEndian, 2);
    window.next = next + 2;
    GxPipe::RecordNarrowStore(value & 0xFFFF, 2);
    return;
  }
  GxPipe::g_write.load(std::memory_order_acquire)(value & 0xFFFF, 2);
}
inline void GX_HLE_FIFO_Write32(uint32_t value) {
  if (GxPipe::StoreWordInWindow(value)) [[likely]] return;
  GxPipe::g_write32.load(std::memory_order_acquire)(value);
}

// Pushes the IEEE single bits; an exception inside is reported and the value
// dropped. A store into the window cannot fail, so it has no handler.
inline void GX_HLE_FIFO_WriteFloat(float value) {
  const auto bits = std::bit_cast<uint32_t>(value);
  if (GxPipe::StoreWordInWindow(bits)) [[likely]] return;
  GxPipe::WriteFloatThroughSink(bits);
}
// Null or empty does nothing.
void GX_HLE_FIFO_WriteBurst(const uint8_t* bytes, uint32_t length);
