// Frame capture: the BMP layout, and captures of renderer frames.
#include "easel/frame/frame_capture.h"
#include "easel/gfx/gfx.h"
#include "easel/gx/gx_state.h"
#include "tests/easel/frame/frame_session.h"

#include <fstream>
#include <iterator>

namespace {

using easel_test::FrameSession;
using easel_test::LogCapture;

// Nothing checks the range, so the caller must know that at + 3 is inside the vector. The top byte
// is widened to unsigned before its shift because a uint8_t promotes to int, where 128 or more
// shifted by 24 would reach the sign bit.
uint32_t le32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// A 3x2 picture: pixel (x, y) has red 10x+y, green 100+y, blue 200+x,
// alpha 255-x-y; each row padded to 16 bytes as a readback would be.
std::vector<uint8_t> rows_3x2(bool bgra) {
  // Three pixels fill 12 of the 16 bytes in a row. The last four keep 0xEE, so a copy that ignored
  // the row stride would carry filler into the pixels compared below.
  std::vector<uint8_t> rows(2 * 16, 0xEE);
  for (uint8_t y = 0; y < 2; ++y) {
    for (uint8_t x = 0; x < 3; ++x) {
      uint8_t* p = &rows[y * 16 + x * 4];
      // The channels stay in separate ranges (red 0 to 21, green 100 to 101, blue 200 to 202,
      // alpha 252 to 255), so a swapped channel, row or column gives a wrong value.
      const uint8_t r = static_cast<uint8_t>(10 * x + y), g = static_cast<uint8_t>(100 + y),
                    b = static_cast<uint8_t>(200 + x), a = static_cast<uint8_t>(255 - x - y);
      p[0] = bgra ? b : r;
      p[1] = g;
      p[2] = bgra ? r : b;
      p[3] = a;
    }
  }
  return rows;
}

// The parameter is true when the source rows are BGRA and false when they are RGBA. Both must give
// the same file bytes.
class CaptureBitmap : public ::testing::TestWithParam<bool> {};

TEST_P(CaptureBitmap, IsBottomUpBgra) {
  const bool bgra = GetParam();
  const std::vector<uint8_t> rows = rows_3x2(bgra);
  const std::vector<uint8_t> bmp = easel::capture_bitmap(3, 2, rows.data(), 16, bgra);
  // 54 header bytes and two rows of 3 * 4 = 12 bytes make 78. The 16-byte source stride is gone,
  // and 12 is already a multiple of four, so the file rows need no padding. This has to be an
  // ASSERT because the checks below index up to byte 77.
  ASSERT_EQ(bmp.size(), 78u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(le32(bmp, 2), 78u) << "file size";
  EXPECT_EQ(le32(bmp, 10), 54u) << "pixel offset";
  EXPECT_EQ(le32(bmp, 14), 40u) << "info header size";
  EXPECT_EQ(le32(bmp, 18), 3u);
  EXPECT_EQ(le32(bmp, 22), 2u) << "positive height: bottom-up";
  EXPECT_EQ(bmp[26] | bmp[27] << 8, 1) << "planes";
  EXPECT_EQ(bmp[28] | bmp[29] << 8, 32) << "bits per pixel";
  EXPECT_EQ(le32(bmp, 30), 0u) << "uncompressed";
  EXPECT_EQ(le32(bmp, 34), 24u) << "pixel bytes";
  for (uint32_t fileRow = 0; fileRow < 2; ++fileRow) {
    const uint32_t y = 1 - fileRow;  // the bottom row comes first
    for (uint32_t x = 0; x < 3; ++x) {
      // Worked through for file row 0, x 0: y is 1 and the offset is 54, where the bytes must be
      // 200, 101, 1, 254.
      const size_t at = 54 + fileRow * 12 + x * 4;
      EXPECT_EQ(bmp[at + 0], 200 + x) << x << "," << y << " blue";
      EXPECT_EQ(bmp[at + 1], 100 + y) << x << "," << y << " green";
      EXPECT_EQ(bmp[at + 2], 10 * x + y) << x << "," << y << " red";
      EXPECT_EQ(bmp[at + 3], 255 - x - y) << x << "," << y << " alpha";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SourceOrder, CaptureBitmap, ::testing::Values(false, true),
                         [](const auto& param) { return std::string(param.param ? "FromBgra" : "FromRgba"); });

using FrameCapture = FrameSession;

std::filesystem::path capture_path(const char* name) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "easel_tests";
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / name;
  // A file left by an earlier run would satisfy the read in one test and break the "does not
  // exist" checks in the others. Removing a path that is not there is no error.
  std::filesystem::remove(path);
  return path;
}

TEST_F(FrameCapture, TheRequestedFrameIsWrittenAsABitmap) {
  start(/*worker=*/true);
  const std::array<uint8_t, 4> clear{255, 128, 0, 255};
  easel::gx::g_gxState.clearColor = color_of(clear);
  ASSERT_TRUE(easel_begin_frame());
  const std::filesystem::path path = capture_path("requested.bmp");
  // The frame number counts ends: this frame is encoded as the next one.
  easel_request_frame_capture(easel::gfx::current_frame() + 1, path.c_str());
  easel_end_frame();
  // The capture is made on the worker. This begin and the wait after it let the ended frame
  // finish, so the request state and the file can be examined without a race.
  ASSERT_TRUE(easel_begin_frame());
  easel_wait_for_frame_worker();
  // A served request is cleared, so later frames are not captured again.
  EXPECT_EQ(easel::requested_frame_capture(), easel::kNoFrameCapture);
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> bmp{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // 640 * 528 * 4 + 54 = 1,351,734 bytes. A missing or unreadable file gives an empty vector and
  // stops here, before the header is indexed.
  ASSERT_EQ(bmp.size(), 54u + kWidth * kHeight * 4) << LogCapture::dump();
  EXPECT_EQ(le32(bmp, 18), kWidth);
  EXPECT_EQ(le32(bmp, 22), kHeight);
  // The frame's clear colour, as blue, green, red, alpha.
  EXPECT_EQ((std::vector<uint8_t>{bmp[54], bmp[55], bmp[56], bmp[57]}), (std::vector<uint8_t>{0, 128, 255, 255}));
  EXPECT_TRUE(LogCapture::contains("easel", "Captured rendered frame to '" + path.string() + "' (640x528)"));
}

TEST_F(FrameCapture, AFrameAlreadyPassedIsReportedMissedAndForgotten) {
  // With no worker the end handles the request on this thread, so the log can be checked as soon
  // as easel_end_frame returns.
  start(/*worker=*/false);
  ASSERT_TRUE(easel_begin_frame());
  easel_end_frame();
  ASSERT_TRUE(easel_begin_frame());
  const uint32_t frame = easel::gfx::current_frame();
  // One whole frame has been ended first so that an earlier number exists. At zero, frame - 1
  // would wrap to the largest uint32_t and name a future frame instead.
  ASSERT_GT(frame, 0u);
  const std::filesystem::path path = capture_path("missed.bmp");
  easel_request_frame_capture(frame - 1, path.c_str());
  easel_end_frame();
  EXPECT_TRUE(LogCapture::contains("easel", "Missed requested frame capture " + std::to_string(frame - 1)));
  EXPECT_EQ(easel::requested_frame_capture(), easel::kNoFrameCapture);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(FrameCapture, AFormatItCannotReadIsLoggedAndWritesNothing) {
  start(/*worker=*/false);
  ASSERT_TRUE(easel_begin_frame());
  const std::filesystem::path path = capture_path("half_float.bmp");
  // No + 1 here, unlike the bitmap test: prepare_frame_capture is called by hand below, before any
  // end has moved the frame number on.
  easel_request_frame_capture(easel::gfx::current_frame(), path.c_str());
  {
    // The texture, the encoder and the capture calls use the device, so they share one turn. The
    // block releases the lock before easel_end_frame runs.
    std::lock_guard turn(easel::webgpu::device_thread_lock());
    WGPUTextureDescriptor descriptor{};
    descriptor.usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {4, 4, 1};
    descriptor.format = WGPUTextureFormat_RGBA16Float;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    easel::webgpu::PresentSource source;
    source.texture =
        easel::webgpu::Texture::adopt(wgpuDeviceCreateTexture(easel::webgpu::g_device.get(), &descriptor));
    source.size = descriptor.size;
    source.format = descriptor.format;
    easel::webgpu::CommandEncoder encoder = easel::webgpu::CommandEncoder::adopt(
        wgpuDeviceCreateCommandEncoder(easel::webgpu::g_device.get(), nullptr));
    std::optional<easel::PendingFrameCapture> capture = easel::prepare_frame_capture(encoder.get(), source);
    EXPECT_FALSE(capture.has_value());
    // Completing an empty capture is part of the test: it must accept the missing value and leave
    // no file behind.
    easel::complete_frame_capture(capture);
  }
  EXPECT_TRUE(LogCapture::contains("easel", "capture does not support texture format RGBA16Float"))
      << LogCapture::dump();
  EXPECT_EQ(log_level_of("easel", "capture does not support texture format"), EASEL_LOG_ERROR);
  // A request that fails is dropped as well, not kept for the next frame.
  EXPECT_EQ(easel::requested_frame_capture(), easel::kNoFrameCapture);
  EXPECT_FALSE(std::filesystem::exists(path));
  // The frame ends only after the checks, so what they see comes from the direct calls above and
  // not from the frame's own capture step.
  easel_end_frame();
}

}  // namespace
