#include "easel/gfx/png.h"

#include "easel/easel.h"
#include "easel/gfx/texture.h"
#include "easel/log.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <string_view>

namespace easel::gfx::png {
namespace {

const Module Log{"easel::gfx::png"};

// A decoded image; trivially destructible so that it may live where
// libpng's longjmp can pass.
struct Image {
  uint32_t width;
  uint32_t height;
  uint8_t* pixels;  // calloc'd, rows of `size / height` bytes
  uint64_t size;
};

void read_from_stream(png_structp png, png_bytep data, size_t length) {
  auto& stream = *static_cast<std::istream*>(png_get_io_ptr(png));
  stream.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(length));
  if (stream.eof() || stream.fail() || stream.bad()) {
    png_error(png, "file read failed!");
  }
}

// libpng reports errors by longjmp back to the setjmp below. Between the two
// every local here is trivially destructible, and the read callback returns
// from the stream before it raises an error, so the jump skips no
// destructor. Memory of our own is held in volatile pointers and freed on
// both ways out.
bool read_png(std::istream& stream, Image& image) {
  // The linked library's own version string, which its check always accepts.
  png_structp png = png_create_read_struct(png_get_libpng_ver(nullptr), nullptr, nullptr, nullptr);
  if (png == nullptr) {
    Log.error("png_create_read_struct failed");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    Log.error("png_create_info_struct failed");
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  uint8_t* volatile pixels = nullptr;
  png_bytep* volatile rows = nullptr;
  if (setjmp(*png_set_longjmp_fn(png, std::longjmp, sizeof(std::jmp_buf))) != 0) {
    Log.error("libpng encountered an error");
    std::free(rows);
    std::free(pixels);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // libpng refuses larger sides while it checks the header, so neither the
  // size arithmetic below nor the allocation can run away.
  const uint32_t maxSide = max_texture_dimension();
  png_set_user_limits(png, maxSide, maxSide);
  png_set_read_fn(png, &stream, read_from_stream);
  png_read_info(png, info);

  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bitDepth = 0;
  int colorType = 0;
  int interlace = 0;
  int compression = 0;
  int filter = 0;
  if (png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, &compression, &filter) == 0) {
    Log.error("libpng unable to read IHDR");
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const size_t rowBytes = png_get_rowbytes(png, info);
  size_t size = 0;
  if (__builtin_mul_overflow(rowBytes, size_t{height}, &size)) {
    png_error(png, "image too large");
  }
  pixels = static_cast<uint8_t*>(std::calloc(size, 1));
  rows = static_cast<png_bytep*>(std::calloc(height, sizeof(png_bytep)));
  if (pixels == nullptr || rows == nullptr) {
    png_error(png, "out of memory");
  }
  for (png_uint_32 row = 0; row < height; ++row) {
    rows[row] = pixels + size_t{row} * rowBytes;
  }
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::free(rows);
  image = {width, height, pixels, size};
  return true;
}

}  // namespace

std::optional<ConvertedTexture> load_png_file(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    Log.error("failed to open file: {}", path.string());
    return std::nullopt;
  }
  Image image{};
  if (!read_png(stream, image)) {
    return std::nullopt;
  }
  ConvertedTexture result;
  result.format = WGPUTextureFormat_RGBA8Unorm;
  result.width = image.width;
  result.height = image.height;
  result.mipCount = 1;
  result.data = ByteBuffer::adopt(image.pixels, image.size);
  return result;
}

}  // namespace easel::gfx::png

extern "C" uint8_t* easel_load_png_rgba(const char* path, int* outWidth, int* outHeight) {
  if (path == nullptr) {
    return nullptr;
  }
  const std::filesystem::path file(std::u8string_view(reinterpret_cast<const char8_t*>(path)));
  const std::optional<easel::gfx::ConvertedTexture> image = easel::gfx::png::load_png_file(file);
  if (!image || image->data.empty()) {
    return nullptr;
  }
  auto* texels = static_cast<uint8_t*>(std::malloc(image->data.size()));
  if (texels == nullptr) {
    return nullptr;
  }
  std::memcpy(texels, image->data.data(), image->data.size());
  if (outWidth != nullptr) {
    *outWidth = static_cast<int>(image->width);
  }
  if (outHeight != nullptr) {
    *outHeight = static_cast<int>(image->height);
  }
  return texels;
}
