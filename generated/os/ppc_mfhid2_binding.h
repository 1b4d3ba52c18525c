// Hand-written: the build-time binding of guest PPCMfhid2 (0x800F8C34).
// The address has no translated body; its replacement takes the CpuContext
// and is registered as translated code with f14..f31 preserved, so translated
// callers reach it through DispatchKnownTranslatedCpuTargetStatic<0x800F8C34>.
// Include this header wherever that instance is used.
#pragma once

#include "runtime/cpu/invoke_direct.h"
#include "runtime/cpu/ppc_mfhid2_hle.h"

template <>
struct KnownTranslatedCpuTarget<0x800F8C34> : KnownTranslatedCpuTargetBinding<PPCMfhid2_HLE, kNonvolatileFprMask> {};
