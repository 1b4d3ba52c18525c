// Seams for tests of the texture layer. Nothing in the renderer calls them.
#pragma once

namespace easel::gfx::test_seams {

// Gives sampled textures made from now on the CopySrc usage too, so tests can
// read their levels back (the renderer itself never copies from them).
void set_sampled_textures_readable_for_testing(bool readable);

}  // namespace easel::gfx::test_seams
