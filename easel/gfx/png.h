// PNG files as RGBA8 images (replacement textures, the start-up screen).
//
// Every PNG comes out as 8-bit RGBA: grey becomes RGB, palettes and tRNS
// chunks are expanded, 16-bit channels are stripped and a missing alpha is
// filled with 0xFF. Failures are logged at error level on "easel::gfx::png"
// and give an empty result; an image with a side beyond the device's 2-D
// texture limit is refused by libpng while it reads the header, before any
// image memory is allocated. Any thread.
#pragma once

#include "easel/common.h"

#include <filesystem>
#include <optional>

namespace easel::gfx::png {

std::optional<ConvertedTexture> load_png_file(const std::filesystem::path& path);

}  // namespace easel::gfx::png
