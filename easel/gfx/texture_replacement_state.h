// The texture-replacement module's state that both of its units touch: the
// index and icon sets built at start, the roots, the palette records and the
// button-icon style values. Only texture_replacement_index.cpp and
// texture_replacement.cpp include this header; the rest of the renderer goes
// through the functions of texture_replacement_index.h and
// texture_replacement.h.
//
// Main thread only, except the style values and the change flag.
#pragma once

#include "easel/gfx/texture_replacement_index.h"

#include <absl/container/flat_hash_map.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>

namespace easel::gfx::texture_replacement::detail {

using ReplacementIndex = absl::flat_hash_map<RuntimeTextureKey, ReplacementIndexEntry>;

extern std::filesystem::path s_replacementRoot;
extern std::filesystem::path s_dumpRoot;
extern ReplacementIndex s_replacementIndex;
// One set per style, in the order of kButtonIconStyles.
extern std::array<ReplacementIndex, 3> s_buttonIconIndex;

// The style BUTTON_ICONS forces, -1 when none.
extern std::atomic<int32_t> s_buttonIconForced;
// The requested style, -1 for none.
extern std::atomic<int32_t> s_buttonIconStyle;
// The style whose icon set takes part in lookups, -1 for none.
extern std::atomic<int32_t> s_appliedButtonIconStyle;
// The requested style changed and was not yet applied.
extern std::atomic<bool> s_buttonIconStyleChanged;

extern absl::flat_hash_map<const GXTlutObj*, TlutMetadata> s_pendingTluts;
extern std::array<TlutMetadata, kTlutSlotCount> s_loadedTluts;

// Empties the index, the icon sets and every palette record and clears both
// roots; the style values stay.
void clear_index_state();

}  // namespace easel::gfx::texture_replacement::detail
