/*
 * Checks text conversion, file names, the system report and the refusal of MetalFX. The file test
 * makes a round trip through a real folder, and the report is read back through the log callback,
 * with the global configuration restored at the end.
 */
#include "easel/config.h"
#include "easel/system/system_info.h"
#include "easel/webgpu/gpu.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

TEST(SystemInfo, WideTextToUtf8) {
  EXPECT_EQ(easel::wideStringToUtf8(u""), "");
  EXPECT_EQ(easel::wideStringToUtf8(u"AMD Ryzen 9"), "AMD Ryzen 9");
  EXPECT_EQ(easel::wideStringToUtf8(u"Jos\u00e9 \u20ac"), "Jos\xc3\xa9 \xe2\x82\xac");
  // This character lies above U+FFFF, so its two UTF-16 units must be joined into one four-byte
  // sequence.
  EXPECT_EQ(easel::wideStringToUtf8(u"\U0001F600"), "\xf0\x9f\x98\x80");
  // A literal cannot spell half a surrogate pair, so the units are given as numbers with their own
  // terminator. One bad unit empties the whole result; the valid 'a' before it is not kept.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(easel::wideStringToUtf8(lone), "");
  const char16_t trailing[] = {0xDC00, 0};
  EXPECT_EQ(easel::wideStringToUtf8(trailing), "");
}

TEST(SystemInfo, Utf8PathsOpenTheRightFile) {
  // A folder of this process's own, so that parallel runs never share it.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("easel_utf8_test_" + std::to_string(::getpid()));
  // Process ids are reused, so an earlier run may have left a folder of this name.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string leaf = "Jos\xc3\xa9-\xe2\x82\xac.txt";
  const std::string name = dir.string() + "/" + leaf;
  {
    // The inner scope closes the stream, which flushes the text before the file is opened for
    // reading.
    std::ofstream out(fs_path_from_string(name));
    out << "ok";
  }
  std::ifstream in(fs_path_from_string(name));
  std::string text;
  in >> text;
  EXPECT_EQ(text, "ok");
  // The file on disk carries exactly the UTF-8 bytes of the name, not a
  // re-encoding that only this function would undo.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{leaf});
  std::filesystem::remove_all(dir);
}

TEST(SystemInfo, ReportLogsEveryLineThroughItsModule) {
  const EaselInitConfig saved = easel::g_config;
  easel::g_config.logCallback = &easel_test::LogCapture::callback;
  easel_test::LogCapture::clear();
  easel::log_system_information();
  // Mostly just the labels are compared, since the values depend on the machine; the architecture
  // is fixed, so this test expects an x86_64 build.
  for (const char* line : {"CPU model: ", "Memory: ", "Architecture: x86_64", "OS: ", "Detected GPU: "}) {
    EXPECT_TRUE(easel_test::LogCapture::contains("easel::system_info", line)) << line;
  }
  easel::g_config = saved;
}

TEST(SystemInfo, MetalFxIsRefused) {
  std::string error;
  EXPECT_FALSE(easel::webgpu::metalfx::supported(nullptr, WGPUBackendType_OpenGLES));
  EXPECT_EQ(easel::webgpu::metalfx::create(nullptr, nullptr, {640, 480}, error), nullptr);
  EXPECT_EQ(error, "MetalFX is not available in this build");
}

}  // namespace
