// A fixture for the GX replacements: the bridge fixture (real guest memory,
// the GX API over the recording services) with every replacement's counters
// and once-read switches fresh, no guest context, and a run in a temporary
// working directory, so that the debug files the replacements look for
// ("drawdump.txt", "alphatest_off.txt") are the test's own.
//
// What a replacement forwards is compared with a direct call of the
// renderer function: Sent() gives the FIFO bytes one call leaves from a
// fresh API shadow, so equal bytes mean equal arguments.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/cpu/cpu_context.h"
#include "runtime/video/draw_dump.h"
#include "runtime/video/efb_copies.h"
#include "runtime/video/pixel_engine_replacements.h"
#include "runtime/video/tev_channel_replacements.h"
#include "runtime/video/display_list_host.h"
#include "runtime/video/transform_replacements.h"
#include "runtime/video/vi_retrace.h"
#include "runtime/video/vi_testing.h"
#include "tests/config/config_test_support.h"
#include "tests/video/bridge_test_support.h"

namespace bridge_test {

class GxReplacementTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    TevChannelReplacementsTesting::Reset();
    PixelEngineReplacementsTesting::Reset();
    TransformReplacementsTesting::Reset();
    g_qlnEaselDlActive = false;
    ViRetrace::s_presentedXfbFrames = 0;
    previousDirectory_ = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    ViTesting::ResetPresentation();  // "drawdump.txt" is read again, from here
  }
  void TearDown() override {
    std::filesystem::current_path(previousDirectory_);
    g_currentCpuContext = nullptr;
    BridgeTest::TearDown();
  }

  std::vector<uint8_t> Sent(const std::function<void()>& call) {
    easel::gx::reset_shadow();
    easel::gx::fifo::clear_buffer();
    call();
    GXFlush();
    return take_bytes();
  }
  // What the call printed on standard error.
  static std::string Printed(const std::function<void()>& call) {
    testing::internal::CaptureStderr();
    call();
    return testing::internal::GetCapturedStderr();
  }
  // A file in the working directory.
  void WriteFile(const char* name, const std::string& text) { std::ofstream(folder / name) << text; }
  // Presents the frame "drawdump.txt" names, which opens the draw-dump window.
  void OpenDrawDumpWindow() {
    WriteFile("drawdump.txt", "5");
    ViRetrace::s_presentedXfbFrames = 5;
  }

  static void PutBytes(uint32_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) Memory::Write8(static_cast<uint32_t>(address + i), bytes[i]);
  }
  static void PutFloats(uint32_t address, const std::vector<float>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
      Memory::Write32(static_cast<uint32_t>(address + 4 * i), std::bit_cast<uint32_t>(values[i]));
    }
  }

  config_test::TempFolder folder;
  config_test::ScopedEnvironment environment;

 private:
  std::filesystem::path previousDirectory_;
};

}  // namespace bridge_test
