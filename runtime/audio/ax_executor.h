// The AX command-list executor. Once per 5 ms audio frame the game's AX
// library builds a command list in guest memory and mails its length and
// address to the DSP; the mailbox copies the list here (CopyCmdList) and runs
// it (ExecuteGcCommandList) on the mailing thread. One run renders 160
// samples: it fills the nine mix buffers of the AX instance, renders the
// voices into them, swaps AUX buffers with the game's effect code through
// guest memory and writes the final 16-bit stereo block into guest memory.
//
// Every call expects the caller to hold the AX instance's mutex. Malformed
// lists end quietly; only a guest access that guest memory refuses raises
// Memory::AccessViolation, which passes to the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/audio/ax_instance.h"

namespace AxDspHle {

struct AXPBGc;
struct AXMixControl;

// The most commands one run carries out; stops endless chains of lists.
inline constexpr uint32_t kMaxCommandsPerList = 4096;
// The most voice blocks one run renders; stops endless voice lists.
inline constexpr uint32_t kMaxVoicesPerList = 256;

class AXWii {
 public:
  // Copies `words` big-endian u16 words from guest `address` into the command
  // buffer in host order, at most kCommandBufferWords (a longer list is
  // truncated, with one message per process). Leaves the list length alone.
  static void CopyCmdList(uint32_t address, uint32_t words);
  // Runs the command buffer from word 0 for the instance's list length.
  static void ExecuteGcCommandList();

  // Waits for an asynchronous mixer to go idle (none is ever started) and
  // applies the deferred guest-buffer writes. Takes no instance mutex.
  static void JoinMix();
  // Joins the mixer, then, under the instance mutex, keeps the hash of the
  // task's microcode image when it is not 0.
  static void ConfigureFromTask(uint32_t task);

  // Reads bytes / 2 big-endian u16 words from guest base + offset into
  // destination (at a byte offset), in host order.
  static void CopyGuestToStruct(uint32_t base, uint32_t offset, uint16_t* destination, size_t destinationOffset,
                                size_t bytes);
  // The reverse: host-order words from source (at a byte offset) to guest
  // base + offset, big-endian.
  static void CopyStructToGuest(uint32_t base, uint32_t offset, const uint16_t* source, size_t sourceOffset,
                                size_t bytes);

  // The AUX exchange of bus 0 (AUX A) or 1 (AUX B): hands the bus's three
  // buffers to the game at writeAddress (unless 0) and adds the game's
  // processed three buffers at readAddress to the main mix.
  static void GcMixAUXSamples(uint32_t bus, uint32_t writeAddress, uint32_t readAddress);
  // Main surround as s32 to surroundAddress (unless 0); soft-clipped main
  // right and left as 160 big-endian s16 pairs, right first, to stereoAddress.
  static void GcOutputSamples(uint32_t surroundAddress, uint32_t stereoAddress);

  // Renders the voice list from head into the mix buffers, at most `budget`
  // blocks; returns the number of blocks walked.
  static uint32_t GcProcessVoices(uint32_t head, uint32_t budget);
  // Renders one 32-sample sub-frame of a running voice at sample offset
  // 32 * subFrame.
  static void GcProcessVoice(AXPBGc& pb, uint32_t subFrame, const AXMixControl& control);
};

}  // namespace AxDspHle
