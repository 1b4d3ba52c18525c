/*
 * Checks the rules by which the WebGPU layer picks toggles, limits, formats and picture sizes,
 * without opening a device: plain values go in, and the choice that comes out is compared with a
 * worked result. The later tests deal with state that belongs to the process, namely the
 * lost-device record, the log callback and the flags that steer error reports. They clear or
 * restore it themselves, since a loss left on record would end the program at the next check.
 */
#include "easel/config.h"
#include "easel/webgpu/gpu.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace easel::webgpu;

TEST(GfxFlags, TokensAreTrimmedOfSpacesAndEmptyOnesDropped) {
  EXPECT_EQ(parse_gfx_flags("  validate ,, -use_dxc"), (std::vector<std::string>{"validate", "-use_dxc"}));
  EXPECT_EQ(parse_gfx_flags(""), std::vector<std::string>{});
  EXPECT_EQ(parse_gfx_flags(",,, ,"), std::vector<std::string>{});
  // Just the space character is trimmed, so the tab before nobc stays. Case and a leading + or -
  // are kept for whoever reads the list.
  EXPECT_EQ(parse_gfx_flags("Validate,+x,\tnobc"), (std::vector<std::string>{"Validate", "+x", "\tnobc"}));
}

TEST(GfxFlags, TogglesKeepValidationAndRobustnessOnUnlessAsked) {
  const DeviceToggles defaults = device_toggles({}, WGPUBackendType_OpenGLES);
  EXPECT_EQ(defaults.enabled, (std::vector<std::string>{"use_dxc", "use_user_defined_labels_in_backend",
                                                        "disable_symbol_renaming", "enable_immediate_error_handling"}));
  EXPECT_TRUE(defaults.disabled.empty());

  // A + token is appended to enabled and a - token to disabled; "validate" is no toggle, and a
  // lone + or - is dropped. "-use_dxc" leaves the default in enabled, so the name stands in both
  // lists.
  const DeviceToggles tokens =
      device_toggles(parse_gfx_flags(" validate ,, -use_dxc,+skip_validation,+,-"), WGPUBackendType_OpenGLES);
  EXPECT_EQ(tokens.enabled.back(), "skip_validation");
  EXPECT_EQ(tokens.enabled.front(), "use_dxc");
  EXPECT_EQ(tokens.disabled, std::vector<std::string>{"use_dxc"});

  const DeviceToggles vulkan = device_toggles({}, WGPUBackendType_Vulkan);
  EXPECT_EQ(vulkan.enabled.back(), "vulkan_monolithic_pipeline_cache");
  // Vulkan adds the pipeline-cache toggle to the four defaults; "nomono" leaves it out again.
  const DeviceToggles nomono = device_toggles({"nomono"}, WGPUBackendType_Vulkan);
  EXPECT_EQ(nomono.enabled.size(), 4u);
}

TEST(GfxFlags, VertexFetchDecision) {
  struct Case {
    std::vector<std::string> flags;
    uint32_t setting;
    AdapterInformation adapter;
    bool enabled;
    const char* label;
  };
  AdapterInformation plain;
  plain.vendor = "mesa";
  plain.device = "llvmpipe (LLVM 15.0.6, 256 bits)";
  AdapterInformation adrenoById;
  adrenoById.vendorID = 0x5143;
  AdapterInformation adrenoByName;
  adrenoByName.device = "Adreno (TM) 740";
  AdapterInformation qualcommDescription;
  qualcommDescription.description = "QUALCOMM driver";
  // The rows go from the strongest rule to the weakest: nosafefetch beats safefetch, a flag beats
  // the setting, setting 1 (on) or 2 (off) beats the adapter, and 0 leaves the choice to the
  // adapter. So the Adreno in the first row still ends up off.
  const Case cases[] = {
      {{"safefetch", "nosafefetch"}, 0, adrenoById, false, "off (debug flag)"},
      {{"safefetch"}, 2, plain, true, "on (debug flag)"},
      {{}, 1, plain, true, "on (setting)"},
      {{}, 2, adrenoById, false, "off (setting)"},
      {{}, 0, adrenoById, true, "on (auto: Qualcomm Adreno)"},
      {{}, 0, adrenoByName, true, "on (auto: Qualcomm Adreno)"},
      {{}, 0, qualcommDescription, true, "on (auto: Qualcomm Adreno)"},
      {{}, 0, plain, false, "off (auto)"},
  };
  for (const Case& c : cases) {
    const VertexFetchChoice choice = choose_vertex_fetch(c.flags, c.setting, c.adapter);
    EXPECT_EQ(choice.enabled, c.enabled) << c.label;
    EXPECT_EQ(choice.label, c.label);
  }
}

TEST(DeviceLimits, AdapterValuesWithAlignmentFloors) {
  WGPULimits adapter{};
  adapter.maxTextureDimension2D = 16384;
  adapter.maxStorageBuffersPerShaderStage = 8;
  adapter.minUniformBufferOffsetAlignment = 256;
  adapter.minStorageBufferOffsetAlignment = 4;
  // Values come from the adapter, but offset alignments are raised to at least 64 for uniform and
  // 16 for storage buffers: 256 stays, 4 becomes 16, and 32 further down becomes 64.
  WGPULimits required = required_limits(adapter);
  EXPECT_EQ(required.maxTextureDimension2D, 16384u);
  EXPECT_EQ(required.maxStorageBuffersPerShaderStage, 8u);
  EXPECT_EQ(required.minUniformBufferOffsetAlignment, 256u);
  EXPECT_EQ(required.minStorageBufferOffsetAlignment, 16u);
  adapter.minUniformBufferOffsetAlignment = 32;
  EXPECT_EQ(required_limits(adapter).minUniformBufferOffsetAlignment, 64u);
}

TEST(BackendMapping, EaselBackendToWebGpuBackend) {
  EXPECT_EQ(backend_type_for(EASEL_BACKEND_AUTO), WGPUBackendType_Null);
  EXPECT_EQ(backend_type_for(EASEL_BACKEND_NULL), WGPUBackendType_Null);
  EXPECT_EQ(backend_type_for(static_cast<EaselBackend>(9)), WGPUBackendType_Null);
  EXPECT_EQ(backend_type_for(EASEL_BACKEND_OPENGLES), WGPUBackendType_OpenGLES);
  EXPECT_EQ(backend_type_for(EASEL_BACKEND_OPENGL), WGPUBackendType_OpenGL);
  EXPECT_EQ(backend_type_for(EASEL_BACKEND_VULKAN), WGPUBackendType_Vulkan);
  EXPECT_STREQ(easel::backend_name(static_cast<EaselBackend>(9)), "Unknown");
  EXPECT_STREQ(easel::backend_name(EASEL_BACKEND_D3D12), "D3D12");
}

TEST(SurfaceChoice, FormatAndPresentMode) {
  // The first format offered decides and loses its sRGB form: BGRA8UnormSrgb gives BGRA8Unorm
  // although the list also holds a plain RGBA8Unorm.
  EXPECT_EQ(best_surface_format({WGPUTextureFormat_BGRA8UnormSrgb, WGPUTextureFormat_RGBA8Unorm}),
            WGPUTextureFormat_BGRA8Unorm);
  EXPECT_EQ(best_surface_format({WGPUTextureFormat_RGBA8UnormSrgb, WGPUTextureFormat_BGRA8Unorm}),
            WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(best_surface_format({WGPUTextureFormat_RGB10A2Unorm}), WGPUTextureFormat_RGB10A2Unorm);
  EXPECT_EQ(best_surface_format({}), WGPUTextureFormat_Undefined);

  EXPECT_EQ(best_present_mode({WGPUPresentMode_Fifo, WGPUPresentMode_Mailbox}, true, WGPUBackendType_OpenGLES),
            WGPUPresentMode_Fifo);
  EXPECT_EQ(best_present_mode({WGPUPresentMode_Fifo, WGPUPresentMode_Immediate}, false, WGPUBackendType_OpenGLES),
            WGPUPresentMode_Immediate);
  // The backend decides between the same two modes: Metal gets Immediate and Vulkan gets Mailbox,
  // though the winner is listed second both times.
  EXPECT_EQ(best_present_mode({WGPUPresentMode_Mailbox, WGPUPresentMode_Immediate}, false, WGPUBackendType_Metal),
            WGPUPresentMode_Immediate);
  EXPECT_EQ(best_present_mode({WGPUPresentMode_Immediate, WGPUPresentMode_Mailbox}, false, WGPUBackendType_Vulkan),
            WGPUPresentMode_Mailbox);
  EXPECT_EQ(best_present_mode({WGPUPresentMode_Fifo}, false, WGPUBackendType_OpenGLES), WGPUPresentMode_Fifo);
}

TEST(RenderSizeBudget, AdapterLimitAndPixelBudget) {
  struct Case {
    uint32_t w, h, max;
    uint32_t width, height;
    bool clamped;
  };
  // The budget is 7680 * 4320 = 33,177,600 pixels. 10000 x 5000 has 50,000,000, so both sides
  // shrink by the square root of the ratio, about 0.8146, and are cut to 8145 x 4072. For 20000 x
  // 1000 the factor is 4096 / 20000, and 204.8 becomes 204.
  const Case cases[] = {
      {10000, 5000, 16384, 8145, 4072, true},     // the pixel budget decides
      {9000, 4000, 0, 8192, 3640, true},          // no adapter limit: 8192 per side
      {9000, 4000, 0xFFFFFFFFu, 8192, 3640, true},
      {20000, 1000, 4096, 4096, 204, true},       // adapter limit first, keeping the aspect
      {1920, 1080, 16384, 1920, 1080, false},
      {7680, 4320, 16384, 7680, 4320, false},     // exactly the budget
  };
  for (const Case& c : cases) {
    const ClampedSize size = clamp_render_size(c.w, c.h, c.max);
    EXPECT_EQ(size.width, c.width) << c.w << "x" << c.h;
    EXPECT_EQ(size.height, c.height) << c.w << "x" << c.h;
    EXPECT_EQ(size.clamped, c.clamped) << c.w << "x" << c.h;
  }
}

TEST(PresentViewport, LetterboxRules) {
  struct Case {
    uint32_t w, h;
    float aspect;
    float left, top, width, height;
  };
  // At 4:3 a height of 1080 gives a width of 1440, leaving (1920 - 1440) / 2 = 240 on the left.
  // The size is rounded but the offset is cut: 720 * 640 / 528 = 872.7 becomes 873, and 203.5
  // becomes 203.
  const Case cases[] = {
      {1920, 1080, 4.0f / 3.0f, 240, 0, 1440, 1080},
      {1280, 1024, 16.0f / 9.0f, 0, 152, 1280, 720},
      {1001, 500, 2.0f, 0, 0, 1000, 500},
      {1280, 720, 640.0f / 528.0f, 203, 0, 873, 720},
      {640, 528, 640.0f / 528.0f, 0, 0, 640, 528},
  };
  for (const Case& c : cases) {
    const Viewport v = calculate_present_viewport_for_aspect(c.w, c.h, c.aspect);
    EXPECT_EQ(v.left, c.left) << c.w << "x" << c.h;
    EXPECT_EQ(v.top, c.top) << c.w << "x" << c.h;
    EXPECT_EQ(v.width, c.width) << c.w << "x" << c.h;
    EXPECT_EQ(v.height, c.height) << c.w << "x" << c.h;
    EXPECT_EQ(v.znear, 0.0f);
    EXPECT_EQ(v.zfar, 1.0f);
  }
  // A zero aspect, window width or source height has no usable ratio or area; the answer is a
  // viewport of zeros, with zfar 0 as well.
  const Viewport zero[] = {calculate_present_viewport_for_aspect(1280, 720, 0.0f),
                           calculate_present_viewport_for_aspect(0, 720, 1.0f),
                           calculate_present_viewport(1280, 720, 640, 0)};
  for (const Viewport& v : zero) {
    EXPECT_EQ(v.width, 0.0f);
    EXPECT_EQ(v.height, 0.0f);
    EXPECT_EQ(v.zfar, 0.0f);
  }
  const Viewport fromSource = calculate_present_viewport(1280, 720, 640, 528);
  EXPECT_EQ(fromSource.left, 203.0f);
  EXPECT_EQ(fromSource.width, 873.0f);
}

TEST(CopyModule, HdrTailCarriesBoostAndScale) {
  // The 4.0 in the text equals 1000 / 200 - 1, so full white (lum 1) is boosted 5 times while dark
  // colours stay near 1.
  const std::string tail = hdr_fragment_tail(200.0f, 1000.0f);
  EXPECT_EQ(tail,
            "    let sdr = pow(max(color.rgb, vec3(0.0)), vec3(2.2));\n"
            "    let lum = dot(sdr, vec3(0.2126, 0.7152, 0.0722));\n"
            "    let boost = 1.0 + 4.000000 * pow(lum, 4.0);\n"
            "    return vec4(sdr * boost * 2.500000, 1.0);");
  const std::string source = copy_module_source("return vec4(color.rgb, 1.0);");
  EXPECT_NE(source.find("fn vs_main("), std::string::npos);
  EXPECT_NE(source.find("fn fs_main("), std::string::npos);
  // The body is pasted in unchanged after color has been sampled, so it can use color and must
  // return the result itself.
  const std::string end = "\n    let color = textureSample(efb_texture, efb_sampler, input.uv);\nreturn vec4(color.rgb, 1.0);\n}\n";
  EXPECT_EQ(source.substr(source.size() - end.size()), end);
}

TEST(DeviceLoss, ReportTextAndDestroyedIsIgnored) {
  clear_device_lost();
  record_device_lost(WGPUDeviceLostReason_Destroyed, "gone");
  EXPECT_FALSE(device_lost());
  record_device_lost(WGPUDeviceLostReason_Unknown, "");
  EXPECT_TRUE(device_lost());
  EXPECT_EQ(device_lost_text(),
            "WebGPU device was lost (Unknown). Rendering cannot continue safely; restart the application.");
  // A later loss replaces the earlier text, and the 400-character message is cut to 255. The empty
  // message above left out the colon too.
  record_device_lost(WGPUDeviceLostReason_FailedCreation, std::string(400, 'x'));
  EXPECT_EQ(device_lost_text(), "WebGPU device was lost (FailedCreation: " + std::string(255, 'x') +
                                    "). Rendering cannot continue safely; restart the application.");
  clear_device_lost();
  EXPECT_FALSE(device_lost());
  fail_if_device_lost();  // nothing lost: returns
}

// EXPECT_DEATH matches the child's stderr, so the report has to go there. The length bounds the
// print, so the message needs no terminator.
void print_to_stderr(EaselLogLevel level, const char* module, const char* message, uint32_t length) {
  std::fprintf(stderr, "level=%d module=%s message=%.*s\n", static_cast<int>(level), module,
               static_cast<int>(length), message);
}

TEST(DeviceLossDeathTest, NextCheckEndsTheProgramWithTheReport) {
  // The threadsafe style starts the test program afresh for the child. The changed g_config dies
  // with that child, so nothing is restored here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        easel::g_config.logCallback = &print_to_stderr;
        record_device_lost(WGPUDeviceLostReason_Unknown, "");
        fail_if_device_lost();
      },
      "level=4 module=easel::gpu message=WebGPU device was lost \\(Unknown\\)\\. Rendering cannot continue safely; "
      "restart the application\\.");
}

TEST(UncapturedErrors, ValidateLogsTheFirst200AndNothingIsFatal) {
  const EaselInitConfig saved = easel::g_config;
  easel::g_config.logCallback = &easel_test::LogCapture::callback;
  easel_test::LogCapture::clear();
  g_logValidationErrors = true;
  g_initialized = true;
  // Five more than the limit: the last five are dropped, and the counter stops at 200 with them.
  for (int i = 0; i < 205; ++i) {
    report_uncaptured_error(WGPUErrorType_Validation, "bad draw");
  }
  EXPECT_EQ(easel_test::LogCapture::lines().size(), 200u);
  EXPECT_EQ(easel_test::LogCapture::lines()[0].message, "WebGPU error 2: bad draw");
  EXPECT_EQ(logged_validation_errors(), 200u);
  g_logValidationErrors = false;
  g_initialized = false;
  easel_test::LogCapture::clear();
  // Before initialization an error is logged as a warning, even with validation logging off and
  // the 200 lines already spent.
  report_uncaptured_error(WGPUErrorType_Validation, "early");
  ASSERT_EQ(easel_test::LogCapture::lines().size(), 1u);
  EXPECT_EQ(easel_test::LogCapture::lines()[0].level, EASEL_LOG_WARNING);
  easel::g_config = saved;
}

}  // namespace
