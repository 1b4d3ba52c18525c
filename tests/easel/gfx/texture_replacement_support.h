// Fixtures of the texture-replacement tests: a temp folder as the renderer's
// configuration and cache directories, files written into it, texture and
// palette objects over host bytes.
#pragma once

#include "easel/config.h"
#include "easel/gfx/texture_replacement.h"
#include "easel/gfx/texture_replacement_testing.h"
#include "easel/gx/gx_api.h"
#include "tests/config/config_test_support.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace replacement_test {

namespace fs = std::filesystem;
using easel_test::LogCapture;

inline void write_file(const fs::path& path, const std::vector<uint8_t>& bytes = {}) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A texture object over bytes with explicit size and format.
inline GXTexObj tex_obj(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t height, GXTexFmt format,
                        uint32_t tlut = 0) {
  GXTexObj obj{};
  obj.data = bytes.data();
  obj.width = width;
  obj.height = height;
  obj.format = format;
  obj.tlut = tlut;
  return obj;
}

// Big-endian 16-bit palette entries.
inline std::vector<uint8_t> palette_bytes(const std::vector<uint16_t>& entries) {
  std::vector<uint8_t> out;
  for (const uint16_t entry : entries) {
    out.push_back(static_cast<uint8_t>(entry >> 8));
    out.push_back(static_cast<uint8_t>(entry));
  }
  return out;
}

// The messages of the replacement module at one level, in order.
inline std::vector<std::string> messages(EaselLogLevel level) {
  std::vector<std::string> out;
  for (const easel_test::LogLine& line : LogCapture::lines()) {
    if (line.module == "easel::gfx::texture_replacement" && line.level == level) {
      out.push_back(line.message);
    }
  }
  return out;
}

// Replacement on, dumps off, no BUTTON_ICONS; the folders live in a temp
// folder. Tests put files there, then call initialize().
class ReplacementFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = easel::g_config;
    environment_.Unset("BUTTON_ICONS");
    easel::gfx::texture_replacement::test_seams::reset_button_icon_styles_for_testing();
    LogCapture::clear();
    configDir_ = (temp_ / "config").string();
    cacheDir_ = (temp_ / "cache").string();
    easel::g_config = EaselInitConfig{};
    easel::g_config.configPath = configDir_.c_str();
    easel::g_config.cachePath = cacheDir_.c_str();
    easel::g_config.textureReplacements = 1;
    easel::g_config.logCallback = &LogCapture::callback;
    easel::g_config.logLevel = EASEL_LOG_DEBUG;
  }
  void TearDown() override {
    easel::gfx::texture_replacement::shutdown();
    easel::gfx::texture_replacement::test_seams::reset_button_icon_styles_for_testing();
    easel::gfx::texture_replacement::test_seams::set_replacement_cache_budget_for_testing(
        easel::gfx::texture_replacement::kReplacementCacheBudget);
    easel::g_config = saved_;
  }

  fs::path config() const { return temp_ / "config"; }
  fs::path replacements() const { return config() / "texture_replacements"; }
  fs::path mod_textures(const std::string& mod) const { return config() / "mods" / mod / "textures"; }
  fs::path icons(const std::string& style) const { return config() / "button_icons" / style; }
  fs::path dumps() const { return temp_ / "cache" / "texture_dumps"; }

  config_test::TempFolder temp_;
  config_test::ScopedEnvironment environment_;
  std::string configDir_;
  std::string cacheDir_;
  EaselInitConfig saved_{};
};

}  // namespace replacement_test
