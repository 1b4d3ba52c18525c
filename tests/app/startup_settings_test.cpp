// What the start-up makes of the settings: parsed from real "Config.toml"
// text, so the settings reader's own rules (an unknown graphics_api is left
// unset, values out of range are dropped) take part.
#include "runtime/app/startup_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

#include "runtime/app/renderer_callbacks.h"
#include "tests/config/config_test_support.h"

namespace {
namespace fs = std::filesystem;

// Turns settings text into the config the cases below start from, through the real reader. Only
// one stderr capture can be open at a time in GoogleTest, so this must not be called while a test
// holds a capture of its own. The captured text is thrown away: the cases check the resulting
// values, not the reader's messages.
RuntimeUserConfig Parse(const std::string& toml) {
  std::istringstream in(toml);
  testing::internal::CaptureStderr();  // the reader reports what it drops
  RuntimeUserConfig config = RuntimeConfigFile::ParseConfig(in, "Config.toml");
  testing::internal::GetCapturedStderr();
  return config;
}

// Only the exact lower-case names select a backend. "d3d12" gives D3D12, while "Vulkan" ends as
// AUTO, the same as no setting at all. The last check passes "D3D12" straight to the function, so
// the exact comparison is shown to hold without the reader filtering first.
TEST(StartupSettings, RequestedBackendComparesNamesExactly) {
  struct Case {
    const char* toml;
    EaselBackend backend;
  };
  const Case cases[] = {
      {"", EASEL_BACKEND_AUTO},
      {"[video]\ngraphics_api = \"auto\"\n", EASEL_BACKEND_AUTO},
      {"[video]\ngraphics_api = \"d3d12\"\n", EASEL_BACKEND_D3D12},
      {"[video]\ngraphics_api = \"vulkan\"\n", EASEL_BACKEND_VULKAN},
      {"[video]\ngraphics_api = \"Vulkan\"\n", EASEL_BACKEND_AUTO},
      {"[video]\ngraphics_api = \"opengl\"\n", EASEL_BACKEND_AUTO},
  };
  for (const Case& c : cases) EXPECT_EQ(RequestedGraphicsBackend(Parse(c.toml).graphics_api), c.backend) << c.toml;
  // A text the reader would not keep still asks for nothing.
  EXPECT_EQ(RequestedGraphicsBackend(std::string("D3D12")), EASEL_BACKEND_AUTO);
}

// The line depends on requested against running. With AUTO requested, or with both equal, it just
// names the running backend; when a definite request differs from what runs, it quotes the
// configured text and the backend used instead. So "d3d12" requested with Vulkan running gives the
// long fallback line. A backend without a name of its own here, such as METAL or the out-of-range
// value 9, reads "unknown".
TEST(StartupSettings, BackendReportLine) {
  struct Case {
    const char* configured;
    EaselBackend requested;
    EaselBackend running;
    const char* line;
  };
  const Case cases[] = {
      {"", EASEL_BACKEND_AUTO, EASEL_BACKEND_OPENGLES, "graphics backend: opengles"},
      {"", EASEL_BACKEND_AUTO, EASEL_BACKEND_OPENGL, "graphics backend: opengl"},
      {"", EASEL_BACKEND_AUTO, EASEL_BACKEND_METAL, "graphics backend: unknown"},
      {"", EASEL_BACKEND_AUTO, static_cast<EaselBackend>(9), "graphics backend: unknown"},
      {"auto", EASEL_BACKEND_AUTO, EASEL_BACKEND_VULKAN, "graphics backend: vulkan"},
      {"vulkan", EASEL_BACKEND_VULKAN, EASEL_BACKEND_VULKAN, "graphics backend: vulkan"},
      {"d3d12", EASEL_BACKEND_D3D12, EASEL_BACKEND_D3D12, "graphics backend: d3d12"},
      {"d3d12", EASEL_BACKEND_D3D12, EASEL_BACKEND_VULKAN,
       "graphics_api=\"d3d12\" is not available on this system; easel fell back to \"vulkan\". See the "
       "[easel::gpu] lines above for the reason."},
      {"vulkan", EASEL_BACKEND_VULKAN, EASEL_BACKEND_OPENGLES,
       "graphics_api=\"vulkan\" is not available on this system; easel fell back to \"opengles\". See the "
       "[easel::gpu] lines above for the reason."},
      {"", EASEL_BACKEND_AUTO, EASEL_BACKEND_AUTO, "graphics backend: auto"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GraphicsBackendReportLine(c.configured, c.requested, c.running), c.line) << c.line;
  }
}

// The aspect is settled by the first setting that decides: a valid aspect_mode, then force_16_9
// when true (1), then widescreen when false (0), and otherwise fill (2). For example, force_16_9 =
// false decides nothing, so widescreen = true leads on to 2. A dropped aspect_mode of 7 counts as
// unset, and widescreen = false then gives 0.
TEST(StartupSettings, BootDisplaySettings) {
  struct Case {
    const char* name;
    const char* video;
    int32_t aspect;
    float scale;
  };
  const Case cases[] = {
      {"nothing set: fill, 2.25", "", 2, 2.25f},
      {"aspect_mode wins over the rest", "aspect_mode = 0\nforce_16_9 = true\nwidescreen = true\n", 0, 2.25f},
      {"cinematic", "aspect_mode = 3\n", 3, 2.25f},
      {"force_16_9 before widescreen", "force_16_9 = true\nwidescreen = false\n", 1, 2.25f},
      {"force_16_9 false: widescreen decides", "force_16_9 = false\nwidescreen = true\n", 2, 2.25f},
      {"widescreen false: 4:3", "widescreen = false\n", 0, 2.25f},
      {"an aspect_mode out of range is not set", "aspect_mode = 7\nwidescreen = false\n", 0, 2.25f},
      {"resolution_multiplier 0: the screen's size", "resolution_multiplier = 0.0\n", 2, 0.0f},
      {"resolution_multiplier 4.5", "resolution_multiplier = 4.5\n", 2, 4.5f},
  };
  // The section header is added here, so the rows hold bare keys. The scales compare exactly
  // because 0, 2.25 and 4.5 have exact binary forms; a row with a value such as 0.1 would need
  // care with its float literal.
  for (const Case& c : cases) {
    const DisplaySettings::Settings settings = BootDisplaySettings(Parse(std::string("[video]\n") + c.video));
    EXPECT_EQ(settings.aspect, c.aspect) << c.name;
    EXPECT_EQ(settings.scale, c.scale) << c.name;
  }
}

TEST(StartupSettings, HdrLimits) {
  struct Case {
    const char* video;
    bool enabled;
    float paperWhite;
    float peak;
  };
  // Out-of-range nits move to the nearest limit instead of going back to the defaults of 200 and
  // 1000. Paper white stays within 80 to 1000 and peak within 80 to 10000, so 20 becomes 80 and
  // 20000 becomes 10000. The brightness values are filled in even when HDR is off.
  const Case cases[] = {
      {"", false, 200.0f, 1000.0f},
      {"hdr = true\n", true, 200.0f, 1000.0f},
      {"hdr = false\nhdr_paper_white_nits = 300.0\n", false, 300.0f, 1000.0f},
      {"hdr_paper_white_nits = 20.0\nhdr_peak_nits = 20000.0\n", false, 80.0f, 10000.0f},
      {"hdr_paper_white_nits = 5000.0\nhdr_peak_nits = 10.0\n", false, 1000.0f, 80.0f},
      {"hdr_paper_white_nits = 80.0\nhdr_peak_nits = 10000.0\n", false, 80.0f, 10000.0f},
  };
  for (const Case& c : cases) {
    const HdrSettings hdr = HdrSettingsFromConfig(Parse(std::string("[video]\n") + c.video));
    EXPECT_EQ(hdr.enabled, c.enabled) << c.video;
    EXPECT_EQ(hdr.paperWhiteNits, c.paperWhite) << c.video;
    EXPECT_EQ(hdr.peakNits, c.peak) << c.video;
  }
}

TEST(StartupSettings, RendererRecordDefaults) {
  // The record stays in a named local while the config's C strings are read. The cache path is not
  // passed in: it is derived from the user folder by adding "Cache".
  const RendererStartupRecord record = BuildRendererStartupRecord(Parse(""), true, "Title", "/data/user",
                                                                  fs::path("/opt/game"), &RuntimeEaselLogCallback);
  const EaselInitConfig c = record.Config();
  EXPECT_STREQ(c.appName, "Title");
  EXPECT_STREQ(c.configPath, "/data/user");
  EXPECT_STREQ(c.cachePath, "/data/user/Cache");
  EXPECT_STREQ(c.basePath, "/opt/game");
  EXPECT_EQ(c.desiredBackend, EASEL_BACKEND_AUTO);
  EXPECT_EQ(c.msaa, 1u);
  EXPECT_EQ(c.maxTextureAnisotropy, 0u);
  EXPECT_EQ(c.startFullscreen, 0u);
  EXPECT_EQ(c.allowJoystickBackgroundEvents, 1u);
  EXPECT_EQ(c.pauseOnFocusLost, 0u);
  EXPECT_EQ(c.textureReplacements, 1u);
  EXPECT_EQ(c.textureDumps, 0u);
  EXPECT_EQ(c.disableCopyFilter, 1u);
  EXPECT_EQ(c.windowPosValid, 0u);
  // With no stored size the width follows the widescreen flag passed above: 480 * 16 / 9 is about
  // 853.3, and 854 is expected. The 4:3 counterpart, 640, is covered in the next test.
  EXPECT_EQ(c.windowWidth, 854u);
  EXPECT_EQ(c.windowHeight, 480u);
  EXPECT_EQ(c.logCallback, &RuntimeEaselLogCallback);
  EXPECT_EQ(c.logLevel, 0);
  EXPECT_EQ(c.imGuiInitCallback, nullptr);
  EXPECT_EQ(c.pipelineCacheDir, nullptr);
  EXPECT_EQ(c.vertexFetchCompat, 0u);
}

TEST(StartupSettings, RendererRecordFromSettings) {
  struct Case {
    const char* name;
    const char* video;
    bool widescreen;
    uint32_t width;
    uint32_t height;
    uint8_t replacements;
    uint8_t dumps;
    uint8_t positionKnown;
  };
  // Width and height fall back separately, so a stored height of 720 keeps the default width of
  // 640. A position is different: it counts only when both coordinates are set. Negative
  // coordinates are valid, as -5 shows. Dumping needs replacement to be on, whatever texture_dumps
  // says.
  const Case cases[] = {
      {"4:3 boot: 640 wide", "", false, 640, 480, 1, 0, 0},
      {"widescreen boot: 854 wide", "", true, 854, 480, 1, 0, 0},
      {"a stored size wins", "window_width = 1000\nwindow_height = 600\n", true, 1000, 600, 1, 0, 0},
      {"only a stored height", "window_height = 720\n", false, 640, 720, 1, 0, 0},
      {"dumping with replacement", "texture_dumps = true\n", false, 640, 480, 1, 1, 0},
      {"no dumping without replacement", "texture_replacements = false\ntexture_dumps = true\n", false, 640, 480,
       0, 0, 0},
      {"both coordinates: position known", "window_x = -5\nwindow_y = 7\n", false, 640, 480, 1, 0, 1},
      {"one coordinate: position unknown", "window_x = 5\n", false, 640, 480, 1, 0, 0},
  };
  for (const Case& c : cases) {
    const RendererStartupRecord record = BuildRendererStartupRecord(
        Parse(std::string("[video]\n") + c.video), c.widescreen, "Title", "/u", std::nullopt, nullptr);
    const EaselInitConfig config = record.Config();
    EXPECT_EQ(config.windowWidth, c.width) << c.name;
    EXPECT_EQ(config.windowHeight, c.height) << c.name;
    EXPECT_EQ(config.textureReplacements, c.replacements) << c.name;
    EXPECT_EQ(config.textureDumps, c.dumps) << c.name;
    EXPECT_EQ(config.windowPosValid, c.positionKnown) << c.name;
    // The expected coordinates are fixed here, not held in the rows, so another row with a known
    // position must use -5 and 7 or bring its own columns.
    if (c.positionKnown) {
      EXPECT_EQ(config.windowPosX, -5) << c.name;
      EXPECT_EQ(config.windowPosY, 7) << c.name;
    }
    EXPECT_EQ(config.basePath, nullptr) << c.name;
  }
  // This record is a temporary that ends with the statement, so the checks below look only at
  // numbers and a null pointer. Checks on text fields belong with a named record, as in the loop
  // above.
  const EaselInitConfig other =
      BuildRendererStartupRecord(Parse("[video]\nmsaa = 8\ndisable_copy_filter = false\ngpu_compat = 1\n"
                                       "graphics_api = \"vulkan\"\n"),
                                 false, "Title", "/u", fs::path(), nullptr)
          .Config();
  EXPECT_EQ(other.msaa, 8u);
  EXPECT_EQ(other.disableCopyFilter, 0u);
  EXPECT_EQ(other.vertexFetchCompat, 1u);
  EXPECT_EQ(other.desiredBackend, EASEL_BACKEND_VULKAN);
  EXPECT_EQ(other.basePath, nullptr);  // an empty folder is no folder
}

TEST(StartupSettings, CacheDirectoryFailureIsLoggedOnly) {
  config_test::TempFolder root;
  // Neither "a" nor "b" exists yet, so the missing parents have to be created too.
  CreateRendererCacheDirectory(root / "a" / "b" / "Cache");
  EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "Cache"));

  // A regular file standing where a parent folder is needed makes creation fail. The call must
  // still return normally, since an exception would fail the test.
  config_test::WriteFile(root / "file", "not a folder");
  testing::internal::CaptureStderr();
  CreateRendererCacheDirectory(root / "file" / "Cache");
  const std::string log = testing::internal::GetCapturedStderr();
  // A position of 0 means the log starts with this text. What follows the colon is left
  // uncompared, because the wording of a system error differs between platforms.
  EXPECT_EQ(log.rfind("[runtime] Unable to create renderer cache directory " + (root / "file" / "Cache").string() +
                          ": ",
                      0),
            0u)
      << log;
  EXPECT_GT(log.size(), 60u);
  EXPECT_EQ(log.back(), '\n');
}

TEST(StartupSettings, DisplayReportLine) {
  // The three sizes differ on purpose: the line must take the window from width and height and
  // "native" from the pixel size. Had the 640x528 framebuffer size been used, no row would match.
  EaselInitResult renderer{};
  renderer.windowSize.width = 854;
  renderer.windowSize.height = 480;
  renderer.windowSize.fbWidth = 640;
  renderer.windowSize.fbHeight = 528;
  renderer.windowSize.pixelWidth = 1708;
  renderer.windowSize.pixelHeight = 960;
  struct Case {
    DisplaySettings::Settings settings;
    bool widescreen;
    const char* line;
  };
  // The render count is the scale times 480, as in 1.5 * 480 = 720, and the scale is printed
  // without trailing zeros. A scale of 0 is reported as 0 lines, not replaced by the native
  // height.
  const Case cases[] = {
      {{2, 2.25f}, true,
       "[runtime-config] display aspect=fill SCGetAspectRatio=1 render=1080 lines (2.25x) window=854x480 "
       "native=1708x960"},
      {{0, 0.0f}, false,
       "[runtime-config] display aspect=original 4:3 SCGetAspectRatio=0 render=0 lines (0x) window=854x480 "
       "native=1708x960"},
      {{1, 1.5f}, true,
       "[runtime-config] display aspect=16:9 SCGetAspectRatio=1 render=720 lines (1.5x) window=854x480 "
       "native=1708x960"},
      {{3, 4.5f}, true,
       "[runtime-config] display aspect=cinematic 2.39:1 SCGetAspectRatio=1 render=2160 lines (4.5x) "
       "window=854x480 native=1708x960"},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayReportLine(c.settings, c.widescreen, renderer), c.line);
}

// The report's line count: whole lines of scale x 480, 0 for a scale that is
// not positive (NaN included), never a wrapped count.
TEST(StartupSettings, LinesForScale) {
  struct Case {
    float scale;
    uint32_t lines;
  };
  // NaN fails every ordered comparison, so a plain "scale <= 0" test would let it through. 1e30
  // has to be limited before conversion, because converting a float too large for the integer type
  // is undefined in C++. At the small end, 0.001 * 480 is 0.48, which gives 0 lines although the
  // scale is positive.
  const Case cases[] = {{0.0f, 0},    {-1.0f, 0},      {std::nanf(""), 0},     {0.5f, 240},
                        {2.25f, 1080}, {4.5f, 2160}, {1e30f, UINT32_MAX}, {0.001f, 0}};
  for (const Case& c : cases) EXPECT_EQ(DisplaySettings::LinesForScale(c.scale), c.lines) << c.scale;
}

}  // namespace
