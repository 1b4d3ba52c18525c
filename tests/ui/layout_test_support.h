// A game folder in a temporary folder, and a texture upload that records
// what it is given instead of reaching a renderer, for the layout tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/config/runtime_config_file.h"
#include "runtime/ui/layout_texture.h"
#include "tests/config/config_test_support.h"
#include "tests/ui/layout_fixtures.h"

namespace layout_test {

struct Upload {
  uint32_t width;
  uint32_t height;
  std::vector<uint8_t> pixels;
};

// Every upload since the last Clear; handles count from 1000.
inline std::vector<Upload>& Uploads() {
  static std::vector<Upload> uploads;
  return uploads;
}

inline uint64_t RecordUpload(uint32_t width, uint32_t height, const void* rgba) {
  const auto* bytes = static_cast<const uint8_t*>(rgba);
  Uploads().push_back({width, height, std::vector<uint8_t>(bytes, bytes + uint64_t{width} * height * 4)});
  return 999 + Uploads().size();
}

// The configured game folder is a fresh temporary folder for each test, and
// uploads are recorded.
class LayoutTest : public testing::Test {
 protected:
  void SetUp() override {
    Uploads().clear();
    previous_ = GameLayout::SetTextureUploaderForTesting(&RecordUpload);
    RuntimeConfigFile::UseDvdRootForThisRun(folder_.path());
  }
  void TearDown() override {
    RuntimeConfigFile::UseDvdRootForThisRun({});
    GameLayout::SetTextureUploaderForTesting(previous_);
  }

  // Writes `bytes` at files/<path> of the game folder.
  void WriteGameFile(const std::string& path, const layout_fixtures::Bytes& bytes) {
    const std::filesystem::path full = folder_.path() / "files" / path;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  const std::filesystem::path& GameFolder() const { return folder_.path(); }

 private:
  config_test::TempFolder folder_;
  GameLayout::TextureUploader previous_ = nullptr;
};

}  // namespace layout_test
