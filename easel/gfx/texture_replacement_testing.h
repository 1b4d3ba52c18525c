// Seams for tests of texture replacement. Nothing in the renderer calls them.
#pragma once

#include <cstdint>

namespace easel::gfx::texture_replacement::test_seams {

// The cache's budget in bytes (kReplacementCacheBudget until set).
void set_replacement_cache_budget_for_testing(uint64_t bytes);
// The bytes the cache holds now.
uint64_t replacement_cache_bytes_for_testing();
// Puts the button-icon style values back to their start (nothing forced,
// requested or applied, no change pending), as before BUTTON_ICONS was read.
void reset_button_icon_styles_for_testing();

}  // namespace easel::gfx::texture_replacement::test_seams
