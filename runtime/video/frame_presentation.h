// The end of a guest frame: VI_HLE_PresentFrame ends the renderer frame,
// paces the game thread to the retrace clock (sleeping in 1 ms slices while
// guest alarms and the audio mix keep running), measures and logs frame
// times, and begins the next renderer frame. VI_HLE_SetXfbReady records that
// a display copy produced a frame. Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <span>

// `countFrame`: a frame of the game (counted, measured, clears the ready
// frame buffer); `paced`: hold the thread to the retrace clock. Returns at
// once when a presentation is already in progress.
void VI_HLE_PresentFrame(bool countFrame, bool paced);
// A display copy into the guest frame buffer at `xfb` has finished a frame.
void VI_HLE_SetXfbReady(uint32_t xfb);

// The debug files and switches a developer drops beside the game.
namespace ViDebugFiles {
// The first integer of the stream as the standard extraction reads it
// (leading whitespace skipped, an optional sign); nothing when the stream
// does not begin with one or it does not fit in 32 bits.
std::optional<int32_t> ParseLeadingInteger(std::istream& in);
// The same for a file; nothing when it cannot be opened.
std::optional<int32_t> ReadLeadingInteger(const std::filesystem::path& file);
// The frame number in "drawdump.txt" in the working directory, read once for
// every reader in the process; -1 without the file or a leading integer.
int32_t DrawDumpTarget();
}  // namespace ViDebugFiles

namespace FramePresentation {
// Compares the read-only data sections of the DOL at that path with guest
// memory and logs each differing word (40 a section at most). A missing or
// short file does nothing.
void CheckReadOnlyData(const std::filesystem::path& dolFile);
// The same on the file's bytes; a section reaching past them is compared up
// to their end.
void CheckReadOnlyData(std::span<const uint8_t> dol);
}  // namespace FramePresentation
