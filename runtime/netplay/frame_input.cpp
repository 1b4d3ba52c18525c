/*
 * Holds one frame of remote input that readers share until the next latch. Latch fills it either
 * from an installed source or, without one, by sampling the local remotes; Get then hands out
 * records from it. Readers between two latches therefore see the same input, however often they
 * ask.
 */
#include "runtime/netplay/frame_input.h"

#include <utility>

#include "runtime/cpu/det_clock.h"
#include "runtime/input/input_bindings.h"
#include "runtime/input/input_hooks.h"
#include "runtime/netplay/frame_input_testing.h"

namespace {
FrameInput::Frame g_frame{};
FrameInput::Source g_source;
const FrameInput::Remote kNone{};

const FrameInputTesting::LocalReads kRealReads{
    .effectiveKind = &WiiRemoteInput::EffectiveKind,
    .readSample = &WiiRemoteInput::ReadKpadSample,
    .inputBlocked = &InputBindings::InputBlocked,
};
const FrameInputTesting::LocalReads* g_reads = &kRealReads;

// Buttons, sticks and triggers released; accelerometers and the attachment
// flags stay, so a blocked remote still reads as held the same way.
void ClearHeldInput(WiiRemoteInput::KpadSample& sample) {
  sample.hold = 0;
  sample.nunchukStick[0] = sample.nunchukStick[1] = 0.0f;
  sample.classicHold = 0;
  for (float& stick : sample.classicSticks) stick = 0.0f;
  for (int16_t& stick : sample.classicSticksRaw) stick = 0;
  sample.classicTriggerL = 0;
  sample.classicTriggerR = 0;
}
}  // namespace

namespace FrameInput {
bool Active() { return DetClock::Enabled(); }

void SetSource(Source source) { g_source = std::move(source); }

void Latch(uint32_t frame) {
  // The source writes into the stored frame itself, which still holds the previous frame's records
  // when it is called.
  if (g_source) {
    g_source(frame, g_frame);
    return;
  }
  g_frame = SampleLocal();
}

// The reference points into the stored frame, so its contents change at the next Latch. A port out
// of range gets the empty record.
const Remote& Get(uint32_t port) { return port < g_frame.size() ? g_frame[port] : kNone; }

Frame SampleLocal() {
  Frame records{};
  const bool blocked = g_reads->inputBlocked();
  for (uint32_t port = 0; port < records.size(); ++port) {
    Remote& record = records[port];
    record.kind = g_reads->effectiveKind(port);
    if (!WiiRemoteInput::IsRemote(record.kind) || !g_reads->readSample(port, record.sample)) {
      // Clears the kind and whatever a failed read left in the sample, so an absent remote is
      // always the same empty record.
      record = Remote{};
      continue;
    }
    record.present = 1;
    InputHooksCall::FilterGameInput(port, record.sample);
    constexpr uint32_t kConfirm = WiiRemoteInput::kButtonTwo | WiiRemoteInput::kButtonA;
    // Either button is enough. This comes after the filter but before the clearing below, so a
    // press still counts while input is blocked.
    if ((record.sample.hold & kConfirm) != 0 && InputHooksCall::StartupScreenVisible()) {
      InputHooksCall::NotifyStrapInputAccepted();
    }
    if (blocked) ClearHeldInput(record.sample);
  }
  return records;
}
}  // namespace FrameInput

namespace FrameInputTesting {
void SetLocalReads(const LocalReads* reads) { g_reads = reads != nullptr ? reads : &kRealReads; }

// Leaves the local reads as they are; SetLocalReads with null restores those.
void Reset() {
  g_frame = FrameInput::Frame{};
  g_source = nullptr;
}
}  // namespace FrameInputTesting
