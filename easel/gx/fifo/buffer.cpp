/*
 * Stores encoded GX bytes until the command processor decodes them. The inline appenders in the
 * header handle the case where a value fits and come here to grow the heap buffer. A display list
 * borrows the caller's memory between begin and end, and the heap bytes are left alone meanwhile.
 * Draining hands the heap bytes to process and sets the size to zero once all of them are
 * consumed.
 */
#include "easel/gx/fifo/buffer.h"

#include "easel/common.h"
#include "easel/gfx/staging.h"
#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/services.h"

#include <algorithm>
#include <cstdlib>

namespace easel::gx::fifo {

namespace detail {
uint8_t* sBufferData = nullptr;
uint32_t sBufferSize = 0;
uint32_t sBufferCapacity = 0;
bool sInDisplayList = false;
uint8_t* sDlBuffer = nullptr;
uint32_t sDlSize = 0;
uint32_t sDlWritePos = 0;
}  // namespace detail

using namespace detail;

namespace {

constexpr uint32_t kInitialCapacity = 0x10000;
constexpr uint32_t kListAlignment = 32;

}  // namespace

void init() {
  reset_cp_register_cache();
  std::free(sBufferData);
  sBufferData = static_cast<uint8_t*>(std::malloc(kInitialCapacity));
  if (sBufferData == nullptr) {
    Log.fatal("Cannot allocate the FIFO buffer ({} bytes)", kInitialCapacity);
  }
  sBufferSize = 0;
  sBufferCapacity = kInitialCapacity;
  sInDisplayList = false;
  sDlBuffer = nullptr;
  sDlSize = 0;
  sDlWritePos = 0;
}

// The sum is 64-bit so that a total past UINT32_MAX is caught instead of wrapping. A full
// 65,536-byte buffer asked for 100,000 more gets max(131,072, 165,536) = 165,536 bytes. realloc
// may move the block, so pointers into the old one end here.
void grow(uint32_t len) {
  const uint64_t size = uint64_t{sBufferSize} + len;
  if (size > UINT32_MAX) {
    Log.fatal("FIFO buffer would pass 4 GiB ({} + {} bytes)", sBufferSize, len);
  }
  const uint64_t capacity = std::min<uint64_t>(std::max<uint64_t>(uint64_t{sBufferCapacity} * 2, size), UINT32_MAX);
  auto* grown = static_cast<uint8_t*>(std::realloc(sBufferData, capacity));
  if (grown == nullptr) {
    Log.fatal("Cannot grow the FIFO buffer to {} bytes", capacity);
  }
  sBufferData = grown;
  sBufferCapacity = static_cast<uint32_t>(capacity);
}

void write_data_grow(const void* source, uint32_t len) {
  if (len > sBufferCapacity - sBufferSize) {
    grow(len);
  }
  if (len != 0) {
    std::memcpy(sBufferData + sBufferSize, source, len);
  }
  sBufferSize += len;
}

void begin_display_list(void* buffer, uint32_t capacity) {
  sInDisplayList = true;
  sDlBuffer = static_cast<uint8_t*>(buffer);
  // A null buffer gets capacity 0, which makes write() drop every value instead of storing through
  // null.
  sDlSize = buffer != nullptr ? capacity : 0;
  sDlWritePos = 0;
}

uint32_t end_display_list() {
  sInDisplayList = false;
  const uint32_t written = sDlWritePos;
  // With 40 bytes written into a 50-byte buffer, padded is 64, length becomes 50 and 10 zero bytes
  // follow the list.
  const uint64_t padded = align_up(written, kListAlignment);
  // The padding, and the length handed back, stop at the caller's capacity:
  // a list that filled a buffer whose size is not a multiple of 32 must not
  // claim bytes past its end.
  const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(padded, sDlSize));
  if (length > written) {
    std::memset(sDlBuffer + written, 0, length - written);
  }
  sDlBuffer = nullptr;
  sDlSize = 0;
  sDlWritePos = 0;
  return length;
}

bool in_display_list() { return sInDisplayList; }

void drain() {
  g_gxServices.wait_for_frame_worker_sealed();
  if (sBufferSize == 0) {
    return;
  }
  uint32_t consumed = process(sBufferData, sBufferSize, true);
  // A short count means a draw met a full staging batch. After the split that draw starts an empty
  // batch, so zero progress now means it can never fit.
  while (consumed < sBufferSize) {
    g_gxServices.split_staging_batch();
    const uint32_t n = process(sBufferData + consumed, sBufferSize - consumed, true);
    if (n == 0) {
      throw gfx::StagingCapacityError("FIFO draw does not fit after capacity submission");
    }
    consumed += n;
  }
  sBufferSize = 0;
}

uint32_t get_buffer_size() { return sBufferSize; }
const uint8_t* get_buffer_data() { return sBufferData; }
void clear_buffer() { sBufferSize = 0; }

}  // namespace easel::gx::fifo
