// Stand-ins until the display copies, the display settings' sibling hooks and
// this game's immediate-geometry hook land: the names and declarations the
// real code will have, each recording its calls (StandInLog,
// runtime/cpu/stand_in_log.h). Main thread only.
#pragma once

#include <cstdint>

struct CpuContext;

// Set by the sibling port's dynamic-aspect code; cleared whenever a renderer
// frame is begun. Nothing sets it while this stands in.
extern bool g_kvrzDynamicAspectSurfacePending;

// Records "GX__SetDispCopySrc <left> <top> <width> <height>".
void GX__SetDispCopySrc(uint16_t left, uint16_t top, uint16_t width, uint16_t height);
// Records "GX__SetDispCopyDst <width> <height>".
void GX__SetDispCopyDst(uint16_t width, uint16_t height);

// The game's routine that stores the current instance block: block = the
// word at r4 (when r4 is in main RAM), stored at r13 - 0x6B18; r3 = 1.
// Records "Gloam_ImmInstanceNode 0x<block>"; its diagnostic lines are left
// to the real one.
void Gloam_ImmInstanceNode(CpuContext* ctx);
extern "C" void func_801895E8(CpuContext* ctx);
