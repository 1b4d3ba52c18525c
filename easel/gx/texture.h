// The GX API's texture-object and TLUT module state, as tests reach it. The
// functions themselves are declared with the rest of the API in gx_api.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace easel::gx::texture_test_seams {

// The next id the texture-object and TLUT-object initialisers hand out (0
// makes the next initialisation end the program, as a wrapped counter does).
void set_next_tex_obj_id(uint32_t id);
void set_next_tlut_obj_id(uint32_t id);
uint32_t next_tex_obj_id();
uint32_t next_tlut_obj_id();
// Palettes the TLUT identity map remembers; forgetting them all.
size_t tlut_identity_count();
void clear_tlut_identities();

}  // namespace easel::gx::texture_test_seams
