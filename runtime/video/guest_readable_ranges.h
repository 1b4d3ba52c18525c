// Tells the renderer which host memory its commands may read: every mapped
// guest region, through its host alias, and the arena of the display-list
// arrays repacked to a small stride. Called by RuntimeMain once guest
// memory is mapped, beside the guest-write hooks.
#pragma once

namespace GxBridge {
void RegisterGuestReadableRanges();
}  // namespace GxBridge
