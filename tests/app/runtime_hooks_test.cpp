#include "runtime/app/runtime_hooks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "easel/config.h"
#include "easel/gfx/pipeline_cache.h"
#include "easel/gfx/pipeline_cache_db.h"
#include "easel/gfx/pipeline_cache_testing.h"
#include "platform/process.h"
#include "runtime/audio/audio_interface_testing.h"
#include "runtime/app/run_log_directory.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/cpu_hooks.h"
#include "runtime/cpu/fatal.h"
#include "runtime/cpu/host_clock_testing.h"
#include "runtime/cpu/memory.h"
#include "runtime/app/process_transcript.h"
#include "runtime/app/window_events.h"
#include "runtime/netplay/netplay_start.h"
#include "runtime/netplay/netplay_start_testing.h"
#include "runtime/disc/guest_callback_queue.h"
#include "runtime/os/deferred_pumps_testing.h"
#include "runtime/os/interrupts.h"
#include "runtime/os/os_hooks.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/os/cache_operations.h"
#include "runtime/video/gx_bridge_calls.h"
#include "runtime/video/gx_guest_write.h"
#include "runtime/video/renderer_calls.h"
#include "runtime/video/tex_obj_shadow.h"
#include "runtime/wii/ios_device.h"
#include "runtime/wii/ios_hooks.h"
#include "runtime/wii/nand_ios_callbacks.h"
#include "tests/config/config_test_support.h"
#include "tests/easel/sqlite/sqlite_file.h"

namespace {
using namespace config_test;

// RuntimeMain's hooks put the fatal path's reports into the run's own folder,
// which the first report creates under "Logs" of the user-data directory.
TEST(RuntimeHooks, CrashReportsLandInTheRunLogFolder) {
  TempFolder root;
  ScopedEnvironment environment;
  UseHomeIn(environment, root.path());
  // Folders an earlier test of this process settled on, and the hooks, are
  // this test's own until its end.
  const auto forgetFolders = [] {
    RuntimeConfigFile::ForgetDocumentsLocationForTesting();
    ForgetRunLogDirectoryForTesting();
    SetRunLogDirectory({});
  };
  forgetFolders();
  const CpuHooks savedCpu = g_cpuHooks;
  const OsHooks savedOs = g_osHooks;
  InstallRuntimeHooks();

  const fs::path dir = RunLogDirectory();
  EXPECT_EQ(dir.parent_path().filename(), "Logs");
  const std::regex name("base_[0-9]{10,}_pid" + std::to_string(platform::ProcessId()));
  EXPECT_TRUE(std::regex_match(dir.filename().string(), name)) << dir;
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(fs::relative(dir, root.path()).begin()->string(), "home") << dir;
  g_cpuHooks = savedCpu;
  g_osHooks = savedOs;
  forgetFolders();
}

// The real audio pump shows by reading its poll clock once per tick.
int g_audioTicks = 0;
std::chrono::steady_clock::time_point CountingAudioClock() {
  ++g_audioTicks;
  return std::chrono::steady_clock::time_point{};
}

// The guest OS reaches the audio library's deferred pump through RuntimeMain's
// hooks: turning guest interrupts back on runs one audio tick.
TEST(RuntimeHooks, ReenablingGuestInterruptsRunsTheAudioPump) {
  const OsHooks saved = g_osHooks;
  Memory::Init(Memory::Config::WiiDefaults());
  HostClock::ScopedManualClock clock(HostClock::TimePoint(std::chrono::seconds(100)));
  ResetReenablePumpForTesting();
  SetAudioPollClockForTesting(&CountingAudioClock);
  g_audioTicks = 0;
  InstallRuntimeHooks();
  OsHleInternal::DisableInterrupts();
  OsHleInternal::RestoreInterrupts(1);
  SetAudioPollClockForTesting(nullptr);
  g_osHooks = saved;
  EXPECT_EQ(g_audioTicks, 1);
}
// Every alarm pass ends with the disc's completion pump, which RuntimeMain's
// hooks connect: a queued completion is taken (an address without a function
// is dropped, but the pump reports the work).
TEST(RuntimeHooks, TheAlarmPassDrainsTheDiscCallbackQueue) {
  const OsHooks saved = g_osHooks;
  ResetGuestCallbackQueueForTesting();
  QueueGuestCallback(0x80FF0000, 1, 2);
  EXPECT_FALSE(OsHleInternal::ProcessDvdCallbacks(nullptr)) << "not connected yet";
  InstallRuntimeHooks();
  EXPECT_TRUE(OsHleInternal::ProcessDvdCallbacks(nullptr));
  EXPECT_TRUE(PendingDvdCallbacksForTesting().empty());
  g_osHooks = saved;
}

// The alarm pass also ends with the NAND completion pump: a queued completion
// is taken (its unregistered address is logged and dropped).
TEST(RuntimeHooks, TheAlarmPassDrainsTheNandCallbackQueue) {
  const OsHooks saved = g_osHooks;
  ResetNandCallbackQueueForTesting();
  NandQueueIosCallback(0x80FF0000, -12, 7);
  EXPECT_FALSE(OsHleInternal::ProcessNandCallbacks(nullptr, 1)) << "not connected yet";
  InstallRuntimeHooks();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(OsHleInternal::ProcessNandCallbacks(nullptr, 1));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[nand] InvokeNandCallback: callback 0x80FF0000 not found in registry\n");
  EXPECT_TRUE(PendingNandCallbacksForTesting().empty());
  g_osHooks = saved;
}

// The guest OS reaches the GX bridge's write tracking through RuntimeMain's
// hooks: a data-cache invalidation over a texture's texels marks it and
// advances its page.
TEST(RuntimeHooks, CacheOperationsReachGuestWriteTracking) {
  const OsHooks saved = g_osHooks;
  Memory::Init(Memory::Config::WiiDefaults());
  TexObjShadowTesting::Reset();
  InstallRuntimeHooks();
  GX__InitTexObj(0x80500000, 0x80300000, 32, 16, 1, 0, 0, 0);
  {
    std::lock_guard lock(g_texObjMutex);
    FindTexObjSlot(0x80500000)->meta.dirty = false;
  }
  const uint32_t before = GxGuestWrite::g_generations[0x30].load();
  CpuContext ctx{};
  ctx.gpr[3] = 0x80300100;
  ctx.gpr[4] = 0x20;
  DCInvalidateRange(&ctx);
  g_osHooks = saved;
  EXPECT_EQ(GxGuestWrite::g_generations[0x30].load(), before + 1);
  std::lock_guard lock(g_texObjMutex);
  EXPECT_TRUE(FindTexObjSlot(0x80500000)->meta.dirty);
}

// The retrace advance reaches the determinism hashes through RuntimeMain's
// hooks: a hash file named in the environment gets its line at retrace 0.
TEST(RuntimeHooks, TheRetraceReachesTheDeterminismHashes) {
  TempFolder root;
  ScopedEnvironment environment;
  UseHomeIn(environment, root.path());
  environment.Set("HALVQ_DET_HASH", (root / "hashes.txt").string() + ":5");
  Memory::Init(Memory::Config::WiiDefaults());
  const VideoHooks saved = g_videoHooks;
  InstallRuntimeHooks();
  for (uint32_t retrace = 0; retrace < 5; ++retrace) GxBridge::DetHashOnRetrace(retrace);
  g_videoHooks = saved;
  std::ifstream in(root / "hashes.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("0 [0-9]+ [0-9a-f]{16} [0-9a-f]{16}"))) << lines[0];
}

}  // namespace

namespace {
// A title's rich-presence request on "/dev/dolphin" reaches the process's
// Discord presence through RuntimeMain's hooks.
TEST(RuntimeHooks, DolphinDevicePresenceReachesDiscordPresence) {
  TempFolder root;
  ScopedEnvironment environment;
  UseHomeIn(environment, root.path());
  const IosHooks saved = g_iosHooks;
  Memory::Init(Memory::Config::WiiDefaults());
  constexpr uint32_t kText = 0x80001000;
  constexpr uint32_t kVectors = 0x80002000;
  std::memcpy(Memory::GetPointer(kText, 4), "abc", 4);
  Memory::Write32(kVectors, kText);
  Memory::Write32(kVectors + 4, 4);
  InstallRuntimeHooks();
  testing::internal::CaptureStderr();
  const int32_t result = NAND_IOS_Ioctlv_HLE(kIosDolphinHandle, 7, 1, 0, kVectors);
  const std::string errors = testing::internal::GetCapturedStderr();
  g_iosHooks = saved;
  EXPECT_EQ(result, kIosOk);
  EXPECT_NE(errors.find("[runtime] Ignoring invalid Discord client ID from /dev/dolphin"), std::string::npos)
      << errors;
}

// The IOS opens reach the system-save guard and the face-library seeding
// through RuntimeMain's hooks: a blank system save reads as missing.
TEST(RuntimeHooks, IosOpensReachTheSystemSaveGuardAndTheFaceLibrary) {
  TempFolder root;
  const IosHooks saved = g_iosHooks;
  InstallRuntimeHooks();
  const IosHooks installed = g_iosHooks;
  g_iosHooks = saved;
  const fs::path save = root.path() / "vrsys.dat";
  WriteFile(save, std::string(16, '\0'));
  ASSERT_NE(installed.checkSystemSaveRead, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(installed.checkSystemSaveRead("IOS_Open", save, 1, true), std::optional<int32_t>(-106));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(installed.checkSystemSaveRead("IOS_Open", save, 3, true), std::nullopt);
  ASSERT_NE(installed.isFaceLibResourcePath, nullptr);
  EXPECT_TRUE(installed.isFaceLibResourcePath("/shared2/menu/FaceLib/RFL_Res.dat"));
  EXPECT_FALSE(installed.isFaceLibResourcePath("/shared2/menu/FaceLib/other.dat"));
  EXPECT_NE(installed.seedFaceLibResource, nullptr);
}
}  // namespace

namespace {
// A LAN restart saves the window placement and gives the new process the
// original standard streams through RuntimeMain's hooks.
TEST(RuntimeHooks, LanRestartReachesWindowPlacementAndTranscript) {
  const NetplayStartHooks saved = g_netplayStartHooks;
  InstallRuntimeHooks();
  const NetplayStartHooks installed = g_netplayStartHooks;
  g_netplayStartHooks = saved;
  EXPECT_EQ(installed.flushWindowPlacement, &WindowPlacementPersistence::Flush);
  EXPECT_EQ(installed.flushPipelineCache, &Renderer::FlushPipelineCache);
  EXPECT_EQ(installed.endProcessTranscript, &ShutdownProcessTranscript);
}

// A LAN restart ends the process at once, as window close does, and like it
// first commits the pipeline-cache rows the renderer handed to its writer:
// in a child with the real cache on disk, rows queued right before the
// restart are in the database once the child has gone.
TEST(RuntimeHooks, LanRestartCommitsThePipelineCacheRowsFirst) {
  constexpr int kRows = 20000;
  TempFolder folder;
  const std::string dir = folder.path().string();
  EXPECT_EXIT(
      {
        easel::g_config.pipelineCacheDir = dir.c_str();
        easel::gfx::test_seams::set_pipeline_workers_for_testing(0);
        easel::gfx::initialize_pipeline_cache();
        if (!easel::gfx::test_seams::pipeline_cache_db_open_for_testing()) std::_Exit(5);
        easel::gfx::test_seams::hold_pipeline_cache_writer_for_testing(true);
        for (int row = 0; row < kRows; ++row) {
          easel::gfx::PipelineCacheWrite write;
          write.type = easel::gfx::ShaderType::Clear;
          write.hash = static_cast<uint64_t>(row) + 1;
          write.version = 3;
          write.size = 12;
          write.config = std::make_unique<uint8_t[]>(write.size);
          write.firstFrame = 1;
          easel::gfx::enqueue_pipeline_cache_write(std::move(write));
        }
        easel::gfx::test_seams::hold_pipeline_cache_writer_for_testing(false);
        InstallRuntimeHooks();
        NetplayStartTesting::SetRestartProgram(fs::path("/bin/true"));
        NetplayStart::RestartProcess();
      },
      testing::ExitedWithCode(0), "");
  easel_test::SqliteFile db(folder / "pipeline_cache.db");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM pipeline_cache"), kRows);
}
}  // namespace
