// Guest GX values the renderer has no drawing for: register fields wide
// enough to hold values the GX does not define (diffuse function 3, fog
// type 8, konst selections between the fractions and the colours, indirect
// scales past 8, post matrices past the twenty, line and point texture
// offsets past 5). Guest data is
// outside input, so each is drawn as the nearest value that has a drawing,
// and the first draw that meets a value logs it; the draw and the game go
// on. The key builder and the uniform builder ask here, so keys, stored
// pipeline rows and generated shaders only ever hold drawable values.
#pragma once

#include <cstdint>

namespace easel::gx {

// 3 (undefined) draws as 2, clamped.
uint32_t drawn_diffuse_function(uint32_t diffFn);
// 8 (the orthographic form of no fog) and values past 15 draw no fog (0).
uint32_t drawn_fog_type(uint32_t fogType);
// Colour 8-11 draw as the nearer of 7 (1/8) and 12 (konst colour 0); alpha
// 8-15 as the nearer of 7 and 16 (konst 0's red); past 31 as 31.
uint32_t drawn_konst_color_selection(uint32_t kcSel);
uint32_t drawn_konst_alpha_selection(uint32_t kaSel);
// Scales past 8 shift by 8.
uint32_t drawn_indirect_scale(uint32_t scale);
// Dual-transform post matrices 124, 126 and 127, past the twenty matrices
// (64-123) and beside the identity (125), are the identity.
uint32_t drawn_post_matrix(uint32_t postMatrix);
// Offsets past 5 (a whole texel) are 5.
uint32_t drawn_line_tex_offset(uint32_t offset);
uint32_t drawn_point_tex_offset(uint32_t offset);

// Forgets which values were logged.
void reset_unsupported_value_logs_for_testing();

}  // namespace easel::gx
