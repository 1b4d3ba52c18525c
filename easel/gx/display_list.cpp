// Display lists of the GX API: recording into the caller's buffer with the
// shadow saved and restored around it, and replay through the command
// processor, split across staging batches when a draw does not fit.
#include "easel/gfx/staging.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/gx_api.h"
#include "easel/gx/services.h"
#include "easel/gx/shadow.h"
#include "easel/log.h"

#include <cstring>

namespace {

namespace fifo = easel::gx::fifo;

const easel::Module Log{"easel::gx"};

// The shadow as it was when recording began.
GXShadowData sSavedGXData;

// Puts the replay flag back however the replay ends.
class ReplayFlagScope {
 public:
  ReplayFlagScope() : saved_(fifo::g_replayingDisplayList) { fifo::g_replayingDisplayList = true; }
  ~ReplayFlagScope() { fifo::g_replayingDisplayList = saved_; }
  ReplayFlagScope(const ReplayFlagScope&) = delete;
  ReplayFlagScope& operator=(const ReplayFlagScope&) = delete;

 private:
  bool saved_;
};

// Decodes a list at once; a draw that does not fit the staging batch splits
// the batch and decoding resumes at it.
void process_display_list(const uint8_t* data, uint32_t length, bool bigEndian) {
  ReplayFlagScope replaying;
  if (length == 0) {
    return;
  }
  uint32_t consumed = fifo::process(data, length, bigEndian);
  while (consumed < length) {
    easel::gx::g_gxServices.split_staging_batch();
    const uint32_t n = fifo::process(data + consumed, length - consumed, bigEndian);
    if (n == 0) {
      throw easel::gfx::StagingCapacityError("display list draw does not fit after capacity submission");
    }
    consumed += n;
  }
}

// What every call does first: the pending shadow state goes ahead of the
// list.
void flush_before_call() {
  if (__gx->dirtyState != 0) {
    __GXSetDirtyState();
  }
  if (pending_flush_word(*__gx) != 0) {
    __GXSendFlushPrim();
  }
}

// A list with bytes but no address cannot be read.
bool readable_list(const char* function, const void* list, uint32_t length) {
  if (list == nullptr && length != 0) {
    Log.error("{}: null display list of {} bytes, not called", function, length);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

void GXBeginDisplayList(void* list, uint32_t capacity) {
  // Pending state belongs to the FIFO buffer, not to the list.
  if (__gx->dirtyState != 0) {
    __GXSetDirtyState();
  }
  if (__gx->dlSaveContext != 0) {
    sSavedGXData = *__gx;
  }
  __gx->inDispList = 1;
  fifo::begin_display_list(list, capacity);
}

uint32_t GXEndDisplayList(void) {
  // Pending state set inside the list ends the list.
  if (__gx->dirtyState != 0) {
    __GXSetDirtyState();
  }
  const uint32_t length = fifo::end_display_list();
  if (__gx->dlSaveContext != 0) {
    *__gx = sSavedGXData;
  }
  __gx->inDispList = 0;
  return length;
}

bool GXDisplayListIsEmpty(void) {
  return fifo::in_display_list() && fifo::detail::sDlWritePos == 0 && __gx->dirtyState == 0;
}

void GXCallDisplayList(const void* list, uint32_t length) {
  flush_before_call();
  const bool readable = readable_list("GXCallDisplayList", list, length);
  if (fifo::in_display_list()) {
    // Nested lists are inlined, padding and all, or dropped whole when they
    // do not fit.
    using namespace fifo::detail;
    if (readable && length != 0 && length <= sDlSize - sDlWritePos) {
      std::memcpy(sDlBuffer + sDlWritePos, list, length);
      sDlWritePos += length;
    }
    return;
  }
  fifo::drain();
  if (readable) {
    process_display_list(static_cast<const uint8_t*>(list), length, true);
  }
}

void GXCallDisplayListLE(const void* list, uint32_t length) {
  flush_before_call();
  fifo::drain();
  if (readable_list("GXCallDisplayListLE", list, length)) {
    process_display_list(static_cast<const uint8_t*>(list), length, false);
  }
}

}  // extern "C"
