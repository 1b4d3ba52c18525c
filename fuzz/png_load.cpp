// A PNG file as a mod may ship it, read from a temporary file: whatever its
// bytes, the loader refuses it with an error or gives width x height RGBA8
// texels, and the C function hands out the same.
#include "easel/config.h"
#include "easel/easel.h"
#include "easel/gfx/png.h"
#include "easel/webgpu/gpu.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

using namespace easel::gfx;

namespace {

// One scratch file per process, removed with its folder at exit.
const std::filesystem::path& scratch_file() {
  struct Folder {
    Folder() {
      std::random_device random;
      path = std::filesystem::temp_directory_path() /
             ("ferrowick-fuzz-png-" + std::to_string(random()) + std::to_string(random()));
      std::filesystem::create_directories(path);
      file = path / "fuzz.png";
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
    std::filesystem::path file;
  };
  static const Folder folder;
  return folder.file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The loader's errors about bad files are expected here. A device limit of
  // 2048 keeps the largest image this target can allocate at 16 MiB, so the
  // runs go to parsing rather than to clearing memory.
  easel::g_config.logLevel = EASEL_LOG_FATAL;
  easel::webgpu::g_graphicsConfig.maxTextureDimension = 2048;
  const std::filesystem::path& path = scratch_file();
  {
    // A fresh file each time: rewriting one in place makes ext4 flush it to
    // disk on every run.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const std::optional<ConvertedTexture> image = png::load_png_file(path);
  if (image && (image->format != WGPUTextureFormat_RGBA8Unorm ||
                image->data.size() != uint64_t{image->width} * image->height * 4)) {
    __builtin_trap();
  }
  int width = -1;
  int height = -1;
  uint8_t* texels = easel_load_png_rgba(path.string().c_str(), &width, &height);
  if ((texels != nullptr) != image.has_value() ||
      (texels != nullptr && (static_cast<uint32_t>(width) != image->width ||
                             static_cast<uint32_t>(height) != image->height ||
                             std::memcmp(texels, image->data.data(), image->data.size()) != 0))) {
    __builtin_trap();
  }
  std::free(texels);
  return 0;
}
