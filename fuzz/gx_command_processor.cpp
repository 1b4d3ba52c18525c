// A GX command stream as the bridge forwards it from the game (any bytes a
// guest wrote), decoded by the command processor in both byte orders. Every
// packet must stay inside the range, every Easel pointer must be read only
// inside the readable arena, and nothing may be undefined behaviour.
//
// One input: two control bytes, then the stream; draws are recorded
// through the recording fake. Bits of the first: 0-1 the staging capacity
// of the fake (unlimited, 64, 256 or 4096 vertex bytes), 2 frame
// interpolation, 3 the draw dump, 4 the merge-suspect diagnostic, 5
// wide-screen widening, 6-7 the cull experiment. Bit 0 of the second: a
// display-list call; the others are ignored.
//
// Without the call, the stream is decoded in each byte order once as a live
// stream and once as a display-list replay. A draw that does not fit splits
// the batch and decoding resumes at it, as the FIFO drain does. With it, the
// stream goes once through GXCallDisplayList in big-endian order and
// GXCallDisplayListLE in little-endian order, as the bridge forwards the
// game's lists: a draw that does not fit splits the batch there too, one
// that fits no batch ends the stream (the call's capacity error), and the
// call must put the replay flag back.
//
// Host pointers in the stream can name the arena: 64 KiB mapped at the fixed
// address kArenaAddress (the guest window's MEM1 position), so that seed
// inputs can carry pointers into it. A draw whose vertex format has a
// component type outside the GX's tables is refused with the rest of its
// packet.
#include "easel/config.h"
#include "easel/gfx/staging.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/fifo/dump.h"
#include "easel/gx/fifo/format.h"
#include "easel/gx/fifo/host_ranges.h"
#include "easel/gx/fifo/record.h"
#include "easel/gx/fifo/xf.h"
#include "easel/gx/gx.h"
#include "easel/gx/gx_api.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"
#include "easel/gx/shadow.h"
#include "platform/virtual_memory.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

using namespace easel::gx;
using namespace easel::gx::fifo;

namespace {

constexpr uintptr_t kArenaAddress = FERROWICK_GUEST_BASE + 0x80000000ull;
constexpr uint64_t kArenaSize = 64 * 1024;

void discard_log(EaselLogLevel, const char*, const char*, uint32_t) {}

// The arena's bytes: mapped at its fixed address when that is free, else
// (never in the fuzzing build) on the heap, where seed pointers miss it.
const uint8_t* arena() {
  static const uint8_t* const bytes = [] {
    uint8_t* memory = nullptr;
    bool elsewhere = false;
    platform::Section section;
    if (platform::ReserveFixed(kArenaAddress, kArenaSize, elsewhere).ok() &&
        platform::CreateSection(kArenaSize, "gx-fuzz-arena", section).ok() &&
        platform::MapSectionAt(section, 0, kArenaSize, kArenaAddress).ok()) {
      memory = reinterpret_cast<uint8_t*>(kArenaAddress);
    } else {
      memory = static_cast<uint8_t*>(std::calloc(kArenaSize, 1));
    }
    for (uint64_t i = 0; i < kArenaSize; ++i) {
      memory[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    }
    return memory;
  }();
  return bytes;
}

// The draw dump's texture files go to a folder of their own, removed at exit.
const std::string& dump_folder() {
  struct Folder {
    Folder() {
      path = std::filesystem::temp_directory_path() / ("ferrowick-gx-fuzz-" + std::to_string(std::random_device()()));
      std::filesystem::create_directories(path);
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
  };
  static const Folder folder;
  static const std::string text = folder.path.string();
  return text;
}

// Decoding modes: a live stream, a display-list replay through the
// command processor, or a display-list call through the API.
enum class Mode { Live, Replay, Call };

void run(const uint8_t* stream, uint32_t size, bool bigEndian, Mode mode, uint8_t control,
         RecordingServices& services) {
  g_gxState = GXState();
  g_gxState.stateEpoch = next_gx_state_epoch();
  init();
  services.reset();
  constexpr uint64_t kCapacities[] = {UINT64_MAX, 64, 256, 4096};
  services.set_staging_capacity(kCapacities[control & 3]);
  g_replayingDisplayList = mode == Mode::Replay;
  reset_shadow();
  easel::gx::detail::g_frameInterpolationFps = (control & 4) != 0 ? 120 : 0;
  g_qlnDrawDump = (control >> 3) & 1;
  // The dump starts each input afresh, its texture files kept out of the
  // working directory.
  test_seams::reset_draw_dump();
  test_seams::set_draw_dump_folder(dump_folder());
  test_seams::set_merge_suspects_enabled((control & 0x10) != 0);
  g_widePerspectiveAspect = (control & 0x20) != 0 ? 16.0f / 9.0f : 0.0f;
  g_qlnCullOff = control >> 6;

  if (mode == Mode::Call) {
    try {
      bigEndian ? GXCallDisplayList(stream, size) : GXCallDisplayListLE(stream, size);
    } catch (const easel::gfx::StagingCapacityError&) {
      // A draw that fits no batch: the runtime treats it as fatal.
    }
    if (g_replayingDisplayList) {
      __builtin_trap();  // the call left the replay flag set
    }
    report_merge_suspects(true);
    return;
  }
  uint32_t consumed = process(stream, size, bigEndian);
  while (consumed < size) {
    g_gxServices.split_staging_batch();
    const uint32_t n = process(stream + consumed, size - consumed, bigEndian);
    if (n == 0) {
      break;  // the draw fits no batch: the drain's capacity error
    }
    consumed += n;
  }
  report_merge_suspects(true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  easel::g_config.logCallback = discard_log;
  easel::g_config.logLevel = EASEL_LOG_DEBUG;
  static const EaselHostRange range{arena(), kArenaSize};
  static const ScopedReadableRanges readable(std::span<const EaselHostRange>(&range, 1));
  if (size < 2 || size > UINT32_MAX) {
    return 0;
  }
  const uint8_t control = data[0];
  const bool call = (data[1] & 1) != 0;
  // A copy of exactly the stream's bytes, so that a read past it is caught.
  const uint32_t length = static_cast<uint32_t>(size - 2);
  auto* stream = static_cast<uint8_t*>(std::malloc(length == 0 ? 1 : length));
  std::memcpy(stream, data + 2, length);
  RecordingServices services;
  for (const bool bigEndian : {true, false}) {
    if (call) {
      run(stream, length, bigEndian, Mode::Call, control, services);
    } else {
      run(stream, length, bigEndian, Mode::Live, control, services);
      run(stream, length, bigEndian, Mode::Replay, control, services);
    }
  }
  test_seams::set_merge_suspects_enabled(false);
  g_replayingDisplayList = false;
  easel::gx::detail::g_frameInterpolationFps = 0;
  std::free(stream);
  return 0;
}
