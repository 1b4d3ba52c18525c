// RuntimeMain as the program runs it: each test runs it in a child process on
// the synthetic title (tests/app/test_title.h), with real files in a
// temporary user-data folder, the real transcript, fatal contract, game
// folder check, guest memory and registry, and the real renderer headless
// (EGL's surfaceless platform, SDL's offscreen driver). The child records the
// order of the start-up's calls in StandInLog: the stand-ins record
// themselves, and the test wraps the real calls (RuntimeMainCalls and
// RendererCalls) to record them before making them. The parent reads that
// record, "console.log" and the crash reports the child left.
#include "runtime/app/runtime_main.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "easel/config.h"
#include "runtime/app/discord_presence.h"
#include "runtime/app/game_folder.h"
#include "runtime/app/process_transcript.h"
#include "runtime/app/renderer_callbacks.h"
#include "runtime/app/window_events.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/registry.h"
#include "runtime/ui/settings_overlay.h"
#include "runtime/input/wii_remote_input.h"
#include "runtime/netplay/frame_input.h"
#include "runtime/netplay/netplay_session.h"
#include "runtime/netplay/netplay_start.h"
#include "runtime/os/guest_fiber_manager.h"
#include "runtime/os/system_bridge.h"
#include "runtime/cpu/memory.h"
#include "easel/gx/fifo/host_ranges.h"
#include "easel/gx/fifo/stats.h"
#include "runtime/video/gx_bridge_calls.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/gx_guest_write.h"
#include "easel/gfx/guest_write.h"
#include "runtime/os/os_hooks.h"
#include "runtime/video/gx_replacement_calls.h"
#include "runtime/video/renderer_calls.h"
#include "runtime/video/stall_watchdog.h"
#include "tests/app/test_title.h"
#include "tests/config/config_test_support.h"
#include "tests/support/stand_in_log.h"

namespace {
using namespace config_test;
using testing::HasSubstr;
using testing::Not;

// ---- In the child: what the renderer does when the test stands in for it.
enum class RendererScript {
  kReal,
  kFailWithoutText,  // failed, no error text
  kFailWithText,     // failed with kRendererError
  kReportVulkan,     // starts for real but reports the Vulkan backend
  kLogFatal,         // logs a fatal message through the host's callback, then starts for real
  // starts for real; its shutdown starts the auto-exit timer, due at once,
  // and outlasts the timer's grace
  kSlowShutdownPastAutoExit,
  // the same, and its shutdown never returns
  kHungShutdownPastAutoExit,
};
constexpr const char* kRendererError = "Dawn found no usable adapter";
RendererScript g_rendererScript = RendererScript::kReal;

void Note(const std::string& text) { StandInLog::Record(text); }

std::string Flag(bool value) { return value ? "1" : "0"; }

std::string Text(const char* text) { return text != nullptr ? text : "(null)"; }

std::string Describe(const EaselInitConfig& c) {
  std::ostringstream out;
  out << "easel_initialize backend=" << c.desiredBackend << " msaa=" << c.msaa
      << " anisotropy=" << c.maxTextureAnisotropy << " fullscreen=" << int{c.startFullscreen}
      << " background=" << int{c.allowJoystickBackgroundEvents} << " pause=" << int{c.pauseOnFocusLost}
      << " replacements=" << int{c.textureReplacements} << " dumps=" << int{c.textureDumps}
      << " copyFilter=" << int{c.disableCopyFilter} << " position=" << int{c.windowPosValid} << ":" << c.windowPosX
      << "," << c.windowPosY << " window=" << c.windowWidth << "x" << c.windowHeight
      << " log=" << (c.logCallback == &RuntimeEaselLogCallback ? "runtime" : "other") << ":" << c.logLevel
      << " compat=" << c.vertexFetchCompat << " imgui=" << Flag(c.imGuiInitCallback != nullptr)
      << " pipelineCache=" << Text(c.pipelineCacheDir) << " app=" << Text(c.appName) << "|config=" << Text(c.configPath)
      << "|cache=" << Text(c.cachePath) << "|base=" << Text(c.basePath);
  return out.str();
}

EaselInitResult WatchedInitialize(int argc, const char* const* argv, const EaselInitConfig* config) {
  Note(Describe(*config));
  EaselInitResult failed{};
  failed.failed = 1;
  switch (g_rendererScript) {
    case RendererScript::kFailWithoutText:
      return failed;
    case RendererScript::kFailWithText:
      failed.error = kRendererError;
      return failed;
    case RendererScript::kReportVulkan: {
      EaselInitResult result = easel_initialize(argc, argv, config);
      result.backend = EASEL_BACKEND_VULKAN;
      return result;
    }
    case RendererScript::kLogFatal:
      config->logCallback(EASEL_LOG_FATAL, "easel::gpu", "device lost, and more", 11);
      return easel_initialize(argc, argv, config);
    case RendererScript::kReal:
    case RendererScript::kSlowShutdownPastAutoExit:
    case RendererScript::kHungShutdownPastAutoExit:
      break;
  }
  return easel_initialize(argc, argv, config);
}

const RendererCalls kWatchedRenderer{
    .setHdr =
        [](bool enabled, float paperWhite, float peak) {
          std::ostringstream out;
          out << "easel_set_hdr " << Flag(enabled) << " " << paperWhite << " " << peak;
          Note(out.str());
          easel_set_hdr(enabled, paperWhite, peak);
        },
    .initialize = &WatchedInitialize,
    .setFrameWorkerWaitCallback =
        [](EaselFrameWorkerWaitCallback callback) {
          Note(std::string("easel_set_frame_worker_wait_callback ") +
               (callback == &ServiceGuestTimingDuringEaselFrameWait ? "runtime" : "other"));
          easel_set_frame_worker_wait_callback(callback);
        },
    .shutdown =
        [] {
          Note("easel_shutdown");
          if (g_rendererScript == RendererScript::kSlowShutdownPastAutoExit) {
            std::thread([] { StallWatchdog::AutoExitAfter(1, [](std::chrono::seconds) {}); }).detach();
            std::this_thread::sleep_for(kExitRequestGrace + std::chrono::milliseconds(1500));
          }
          if (g_rendererScript == RendererScript::kHungShutdownPastAutoExit) {
            std::thread([] { StallWatchdog::AutoExitAfter(1, [](std::chrono::seconds) {}); }).detach();
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
          }
          easel_shutdown();
        },
};

// The display settings' one call at every frame boundary.
const GxReplacementCalls kWatchedDisplay{
    .setWidePerspectiveAspect =
        [](float aspect) {
          std::ostringstream out;
          out << "EaselSetWidePerspectiveAspect " << aspect;
          Note(out.str());
          EaselSetWidePerspectiveAspect(aspect);
        },
};

const RuntimeMainCalls kWatchedCalls{
    .initializeTranscript =
        [](int argc, char** argv) {
          Note("InitializeProcessTranscript");
          InitializeProcessTranscript(argc, argv);
        },
    .logLoadedConfig =
        [] {
          Note("RuntimeConfigFile::LogLoadedConfig");
          RuntimeConfigFile::LogLoadedConfig();
        },
    .ensureGameFolder =
        [] {
          Note("GameFolder::EnsureConfigured");
          return GameFolder::EnsureConfigured();
        },
    .discordInitialize =
        [](std::string_view clientId, std::string_view details) {
          Note("DiscordPresence::Initialize " + std::string(clientId) + " " + std::string(details));
          DiscordPresence::Initialize(clientId, details);
        },
    .systemBridgeInitialize =
        [] {
          Note("SystemBridge::Initialize");
          SystemBridge::Initialize();
        },
    .finalizeRegistry =
        [] {
          Note("TranslatedFunctionRegistry::Finalize");
          TranslatedFunctionRegistry::Finalize();
        },
    .configureWiiRemoteHints =
        [](bool enabled) {
          Note(std::string("WiiRemoteInput::ConfigureSdlHints ") + (enabled ? "true" : "false"));
          WiiRemoteInput::ConfigureSdlHints(enabled);
        },
    .initializeGuestFibers =
        [] {
          Note("Fiber::GuestFiberManager::Initialize");
          Fiber::GuestFiberManager::Initialize();
        },
    .shutdownGuestFibers =
        [] {
          Note("Fiber::GuestFiberManager::Shutdown");
          Fiber::GuestFiberManager::Shutdown();
        },
    .flushWindowPlacement =
        [](bool force) {
          Note(std::string("WindowPlacementPersistence::Flush ") + (force ? "force" : "when quiet"));
          WindowPlacementPersistence::Flush(force);
        },
    .discordShutdown =
        [] {
          Note("DiscordPresence::Shutdown");
          DiscordPresence::Shutdown();
        },
    .shutdownTranscript =
        [] {
          Note("ShutdownProcessTranscript");
          ShutdownProcessTranscript();
        },
    .takePendingSession =
        [](NetplaySession::Config& config, int& file) {
          Note("NetplayStart::TakePendingSession");
          return NetplayStart::TakePendingSession(config, file);
        },
    .loadNetplayConfig =
        [](NetplaySession::Config& config) {
          Note("NetplaySession::LoadConfigFromEnvironment");
          return NetplaySession::LoadConfigFromEnvironment(config);
        },
    .startNetplaySession =
        [](const NetplaySession::Config& config) {
          Note("NetplaySession::Start session=" + std::to_string(config.sessionId));
          return NetplaySession::Start(config);
        },
    .setNetplayStallHandler =
        [](NetplaySession::StallHandler handler) {
          Note("NetplaySession::SetStallHandler");
          NetplaySession::SetStallHandler(handler);
        },
    .latchFrameInput =
        [](uint32_t frame) {
          Note("FrameInput::Latch " + std::to_string(frame));
          FrameInput::Latch(frame);
        },
};

// What one child runs.
struct ChildRun {
  std::string config;  // "Config.toml" besides the game folder's line
  bool gameFolder = true;
  std::vector<std::string> arguments{"ferrowick"};
  RendererScript renderer = RendererScript::kReal;
  test_title::Script title{};
  // Closes standard output just before RuntimeMain and records afterwards
  // whether it is open again.
  bool closeStandardOutput = false;
};

// ---- The fixture. The child starts afresh (a "threadsafe" death test runs
// the test again in a new process); the temporary folder's name reaches it
// through the environment.
class RuntimeMainTest : public testing::Test {
 protected:
  static constexpr const char* kRootVariable = "FERROWICK_RUNTIME_MAIN_TEST_ROOT";

  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* inherited = std::getenv(kRootVariable)) {
      // The program's temporary home moved HOME again in the child.
      root = inherited;
      UseHomeIn(environment, root);
      return;
    }
    temp.emplace();
    root = temp->path();
    environment.Set(kRootVariable, root.string());
    UseHomeIn(environment, root);
    environment.Set("GLOAM_NO_POPUP", "1");
    environment.Set("EGL_PLATFORM", "surfaceless");
    environment.Set("SDL_VIDEODRIVER", "offscreen");
    environment.Set("LP_NUM_THREADS", "2");
    // Where the Discord client's sockets would be: an empty folder.
    fs::create_directories(root / "run");
    environment.Set("XDG_RUNTIME_DIR", (root / "run").string());
    for (const char* name : {"HALVQ_DETERMINISTIC", "HALVQ_NETPLAY", "EASEL_GFX_FLAGS", "QLN_MAP_SWEEP_FILE",
                             test_title::kUnregisteredVariable, test_title::kNameVariable}) {
      environment.Unset(name);
    }
  }

  // In the child: sets up the files, watches, runs RuntimeMain, writes the
  // record and exits with RuntimeMain's result through the normal exit path.
  [[noreturn]] void RunChild(const ChildRun& run) {
    std::string config = run.config;
    if (run.gameFolder) {
      test_title::MakeGameFolder(root / "game");
      config = "[paths]\ndvd_root = " + RuntimeConfigFile::FormatString((root / "game").string()) + "\n" + config;
    }
    WriteFile(RuntimeConfigFile::ResolveConfigPath(), config);
    runtime_hooks::ScopedHooks calls(g_runtimeMainCalls, kWatchedCalls);
    runtime_hooks::ScopedHooks renderer(g_rendererCalls, kWatchedRenderer);
    runtime_hooks::ScopedHooks display(g_gxReplacementCalls, kWatchedDisplay);
    // The overlay's start-up is seen by the display mode it requests.
    settings_overlay::OverlayServices overlay;
    overlay.setDisplayMode = [](int32_t mode) {
      Note("settings_overlay::InitializeRuntimeSettings display mode " + std::to_string(mode));
      easel_set_display_mode(static_cast<EaselDisplayMode>(mode));
    };
    runtime_hooks::ScopedHooks overlayServices(settings_overlay::g_overlayServices, overlay);
    g_rendererScript = run.renderer;
    test_title::Scripted() = run.title;

    std::vector<std::string> arguments = run.arguments;
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (run.closeStandardOutput) {
      std::fflush(stdout);
      ::close(STDOUT_FILENO);
    }
    // Without a game folder the program would ask a terminal for one.
    if (std::freopen("/dev/null", "r", stdin) == nullptr) std::exit(93);
    const int code = RuntimeMain(static_cast<int>(arguments.size()), argv.data());
    if (run.closeStandardOutput) {
      Note(std::string("standard output ") + (::fcntl(STDOUT_FILENO, F_GETFD) != -1 ? "open" : "closed") +
           " after the run");
    }

    const easel::HdrRequest hdr = easel::hdr_request();
    std::ostringstream stored;
    stored << "stored hdr=" << Flag(hdr.enabled) << " " << hdr.paperWhiteNits << " " << hdr.peakNits << " callback="
           << (easel::frame_worker_wait_callback() == &ServiceGuestTimingDuringEaselFrameWait ? "runtime" : "none");
    Note(stored.str());
    Note(std::string("stored pipe sink=") + (&GxPipe::CurrentSink() == &GxFifoPipe::Sink() ? "bridge" : "other") +
         " readable=" + std::to_string(easel::gx::fifo::readable_host_ranges().size()) + "/" +
         std::to_string(Memory::DescribeRegions().size()) +
         " events=" + (g_videoHooks.ProcessEaselEvents == &ProcessEaselEvents ? "app" : "none"));
    const bool writeHooks =
        easel::g_guestWriteGenerationHook.load() == &GxGuestWrite::GuestWriteGenerationHook &&
        easel::g_guestWriteNotifyHook.load() == &GxGuestWrite::GuestWriteNotifyHook;
    Note(std::string("stored write hooks=") + (writeHooks ? "bridge" : "none") +
         " notice=" + (g_osHooks.GxNotifyGuestRamDmaWrite == &GxNotifyGuestRamDmaWrite ? "bridge" : "none"));
    const bool overlayHooks = g_videoHooks.SettingsOverlayDraw == &settings_overlay::Draw &&
                              g_videoHooks.SettingsOverlayVSync == &settings_overlay::VSync &&
                              g_videoHooks.SettingsOverlayAdvancePresentedFrame == &settings_overlay::AdvancePresentedFrame;
    Note(std::string("stored overlay hooks=") + (overlayHooks ? "overlay" : "none") + " exit=" +
         (settings_overlay::g_overlayServices.exitForWindowClose == &ExitForEaselWindowClose ? "app" : "none"));
    std::ofstream out(root / "record.txt");
    for (const std::string& line : StandInLog::Take()) out << line << '\n';
    out.close();
    std::exit(code);
  }

  // ---- In the parent, after the child.
  std::vector<std::string> Record() const {
    std::vector<std::string> lines;
    std::ifstream in(root / "record.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The record's calls by name alone, the final "stored" line left out.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (const std::string& line : Record()) {
      const std::string name = line.substr(0, line.find(' '));
      if (name != "stored") calls.push_back(name);
    }
    return calls;
  }
  // The first record line that starts with `prefix`; empty when none.
  std::string RecordLine(const std::string& prefix) const {
    for (const std::string& line : Record()) {
      if (line.rfind(prefix, 0) == 0) return line;
    }
    return {};
  }
  fs::path RunFolder() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.path().filename() == "console.log") found.push_back(entry.path().parent_path());
    }
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found.front();
  }
  std::string ConsoleLog() const { return ReadFile(RunFolder() / "console.log"); }
  std::set<std::string> CrashReports() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("crash_", 0) == 0) names.insert(name);
    }
    return names;
  }
  bool TranscriptEnded() const {
    const std::string log = ConsoleLog();
    constexpr std::string_view kEnd = "\n[runtime] process transcript ended\n";
    return log.size() >= kEnd.size() && log.compare(log.size() - kEnd.size(), kEnd.size(), kEnd) == 0;
  }

  std::optional<TempFolder> temp;
  fs::path root;
  ScopedEnvironment environment;
};

const std::vector<std::string> kShutdownChain = {"Fiber::GuestFiberManager::Shutdown",
                                                 "WindowPlacementPersistence::Flush", "easel_shutdown",
                                                 "DiscordPresence::Shutdown", "ShutdownProcessTranscript"};

// Every start-up call before the guest's entry, with the game folder set.
const std::vector<std::string> kStartUpToTheEntry = {
    "InitializeProcessTranscript",
    "RuntimeConfigFile::LogLoadedConfig",
    "GameFolder::EnsureConfigured",
    "NetplayStart::TakePendingSession",
    "NetplaySession::LoadConfigFromEnvironment",
    "NetplaySession::SetStallHandler",
    "DiscordPresence::Initialize",
    "SystemBridge::Initialize",
    "TranslatedFunctionRegistry::Finalize",
    "WiiRemoteInput::ConfigureSdlHints",
    "easel_set_hdr",
    "easel_initialize",
    "easel_set_frame_worker_wait_callback",
    "EaselSetWidePerspectiveAspect",
    "settings_overlay::InitializeRuntimeSettings",
};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// With the fibers and the entry itself.
const std::vector<std::string> kUpToTheEntry =
    Concat(kStartUpToTheEntry, {"Fiber::GuestFiberManager::Initialize", "entry"});
// Up to and with the renderer's start.
std::vector<std::string> UpToTheRenderer() {
  return std::vector<std::string>(
      kStartUpToTheEntry.begin(),
      std::find(kStartUpToTheEntry.begin(), kStartUpToTheEntry.end(), "easel_initialize") + 1);
}

TEST_F(RuntimeMainTest, NormalRunStartsInOrderCallsTheEntryAndStopsInReverse) {
  ChildRun run;
  run.title.result = 0xFFFFFFFF;
  EXPECT_EXIT(RunChild(run), testing::ExitedWithCode(0),
              HasSubstr("[runtime] 0x80016a00 => 0xffffffff (4294967295)\n"));

  EXPECT_EQ(Calls(), Concat(kUpToTheEntry, kShutdownChain));
  // The entry ran on the persistent register file with the stack pointer
  // set, and its empty name labels it by its address.
  EXPECT_EQ(RecordLine("entry"), "entry r1=0x81700000 deterministic=0 persistent=1 label=0x80016a00");
  EXPECT_EQ(
      RecordLine("DiscordPresence::Initialize"),
      "DiscordPresence::Initialize " + std::string(DiscordPresence::BuiltInClientId()) + " Brindlecap: Vesperine");
  EXPECT_EQ(RecordLine("WindowPlacementPersistence::Flush"), "WindowPlacementPersistence::Flush force");
  EXPECT_EQ(RecordLine("easel_set_frame_worker_wait_callback"), "easel_set_frame_worker_wait_callback runtime");
  // The renderer keeps what it was given.
  EXPECT_EQ(RecordLine("stored"), "stored hdr=0 200 1000 callback=runtime");
  // The bridge receives the pipe, and the renderer may read every mapped guest region and the
  // display lists' repacked arrays.
  const size_t regions = Memory::Config::WiiDefaults().regions.size();
  EXPECT_EQ(RecordLine("stored pipe"), "stored pipe sink=bridge readable=" + std::to_string(regions + 1) + "/" +
                                           std::to_string(regions) + " events=app");
  EXPECT_EQ(RecordLine("stored write"), "stored write hooks=bridge notice=bridge");
  EXPECT_EQ(RecordLine("stored overlay"), "stored overlay hooks=overlay exit=app");

  const std::string log = ConsoleLog();
  EXPECT_THAT(log, testing::ContainsRegex("\\[runtime-config\\] [^\n]*/Config.toml loaded"));
  EXPECT_THAT(log, HasSubstr("[runtime] graphics backend: opengles\n"));
  EXPECT_THAT(log, HasSubstr("[runtime] graphics adapter: "));
  EXPECT_THAT(log, testing::ContainsRegex(
                       "\\[runtime-config\\] display aspect=fill SCGetAspectRatio=1 render=1080 lines \\(2.25x\\) "
                       "window=854x480 native=[0-9]+x[0-9]+\n"));
  EXPECT_THAT(log, Not(HasSubstr("deterministic timing on")));
  EXPECT_TRUE(TranscriptEnded()) << log;
  EXPECT_EQ(CrashReports(), std::set<std::string>{});
}

// The final line names the entry by its registration, or by its address when
// the registration has no name; crash reports name it the same way.
TEST_F(RuntimeMainTest, TheEntryLabelAndResultLine) {
  struct Case {
    const char* name;  // null: the registration has none
    uint32_t result;
    const char* line;
  };
  const Case cases[] = {
      {nullptr, 0xFFFFFFFF, "[runtime] 0x80016a00 => 0xffffffff (4294967295)\n"},
      {"title_main", 0, "[runtime] title_main => 0x0 (0)\n"},
      {"title_main", 0x2A, "[runtime] title_main => 0x2a (42)\n"},
  };
  for (const Case& c : cases) {
    if (c.name != nullptr) {
      environment.Set(test_title::kNameVariable, c.name);
    } else {
      environment.Unset(test_title::kNameVariable);
    }
    ChildRun run;
    run.title.result = c.result;
    EXPECT_EXIT(RunChild(run), testing::ExitedWithCode(0), HasSubstr(c.line)) << c.line;
    EXPECT_THAT(RecordLine("entry"), testing::EndsWith(std::string(" label=") + (c.name ? c.name : "0x80016a00")));
    fs::remove_all(root / "home");
  }
}

// Deterministic timing only for exactly "1": the entry then runs with it on
// and frame 0's input is latched before it.
TEST_F(RuntimeMainTest, DeterministicTimingOnlyForExactlyOne) {
  struct Case {
    const char* value;  // null: unset
    bool on;
  };
  const Case cases[] = {{"1", true}, {"true", false}, {"01", false}, {"", false}, {nullptr, false}};
  for (const Case& c : cases) {
    const std::string name = c.value != nullptr ? std::string("\"") + c.value + "\"" : "unset";
    if (c.value != nullptr) {
      environment.Set("HALVQ_DETERMINISTIC", c.value);
    } else {
      environment.Unset("HALVQ_DETERMINISTIC");
    }
    EXPECT_EXIT(RunChild(ChildRun{}), testing::ExitedWithCode(0), testing::_) << name;
    const std::vector<std::string> calls = Calls();
    const auto entry = std::find(calls.begin(), calls.end(), "entry");
    ASSERT_NE(entry, calls.end()) << name;
    if (c.on) {
      // The last start-up step; only what the latch itself asks (the LAN
      // menu's filter of each local remote) comes between it and the entry.
      // (Not fatal: a death test's child runs this body again up to its case.)
      const auto latch = std::find(calls.begin(), entry, "FrameInput::Latch");
      EXPECT_NE(latch, entry) << name;
      if (latch != entry) {
        EXPECT_EQ(*(latch - 1), "Fiber::GuestFiberManager::Initialize") << name;
        for (auto call = latch + 1; call != entry; ++call) EXPECT_EQ(*call, "NetplayUi::FilterGameInput") << name;
      }
      EXPECT_EQ(RecordLine("FrameInput::Latch"), "FrameInput::Latch 0") << name;
    } else {
      EXPECT_EQ(RecordLine("FrameInput::Latch"), "") << name;
    }
    EXPECT_THAT(RecordLine("entry"), HasSubstr(std::string(" deterministic=") + (c.on ? "1" : "0"))) << name;
    const bool line =
        ConsoleLog().find("[runtime] deterministic timing on: guest clocks run on a virtual timeline\n") !=
        std::string::npos;
    EXPECT_EQ(line, c.on) << name;
    fs::remove_all(root / "home");
  }
}

// The failures caught at the top: exit code 1 through the normal exit path,
// one fatal message (as a line, with GLOAM_NO_POPUP), the failure's crash
// report and the exit handler's "exitcode" report, the subsystems stopped
// and the transcript ended.
struct FailureCase {
  const char* name;
  std::vector<std::string> arguments;
  RendererScript renderer;
  test_title::Behaviour behaviour;
  bool unregistered;
  std::string message;  // the fatal line, a regular expression
  const char* report;   // the failure's own crash report
  std::vector<std::string> calls;
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class RuntimeMainFailureTest : public RuntimeMainTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(RuntimeMainFailureTest, EndsInTheFatalContract) {
  const FailureCase& c = GetParam();
  if (c.unregistered) environment.Set(test_title::kUnregisteredVariable, "1");
  ChildRun run;
  run.arguments = c.arguments;
  run.renderer = c.renderer;
  run.title.behaviour = c.behaviour;
  EXPECT_EXIT(RunChild(run), testing::ExitedWithCode(1), testing::ContainsRegex(c.message));

  EXPECT_EQ(Calls(), c.calls);
  EXPECT_EQ(CrashReports(), (std::set<std::string>{c.report, "crash_exitcode.txt"}));
  EXPECT_TRUE(TranscriptEnded()) << ConsoleLog();
  // The transcript started first: its argv line lists the arguments.
  std::string argv = "[runtime] argv=";
  for (size_t i = 0; i < c.arguments.size(); ++i) argv += (i ? " " : "") + c.arguments[i];
  EXPECT_THAT(ConsoleLog(), HasSubstr(argv + "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RuntimeMainFailureTest,
    testing::Values(
        FailureCase{"OneArgument",
                    {"ferrowick", "--fullscreen"},
                    RendererScript::kReal,
                    test_title::Behaviour::kReturn,
                    false,
                    "\\[runtime\\] \\[qlnsweep\\] fatal a runtime exception occurred: The game runtime does not "
                    "accept command-line options; use Config\\.toml through the installed host\\.\n",
                    "crash_exception.txt",
                    Concat({"InitializeProcessTranscript"}, kShutdownChain)},
        FailureCase{"RendererWithoutErrorText",
                    {"ferrowick"},
                    RendererScript::kFailWithoutText,
                    test_title::Behaviour::kReturn,
                    false,
                    "fatal a runtime exception occurred: No supported graphics backend is available\n",
                    "crash_exception.txt",
                    Concat(UpToTheRenderer(), kShutdownChain)},
        FailureCase{"RendererWithErrorText",
                    {"ferrowick"},
                    RendererScript::kFailWithText,
                    test_title::Behaviour::kReturn,
                    false,
                    "fatal a runtime exception occurred: Dawn found no usable adapter\n",
                    "crash_exception.txt",
                    Concat(UpToTheRenderer(), kShutdownChain)},
        FailureCase{"NoEntry",
                    {"ferrowick"},
                    RendererScript::kReal,
                    test_title::Behaviour::kReturn,
                    true,
                    "fatal a runtime exception occurred: No translated function registered at address 0x80016a00\n",
                    "crash_exception.txt",
                    Concat(kStartUpToTheEntry, kShutdownChain)},
        FailureCase{"StandardException",
                    {"ferrowick"},
                    RendererScript::kReal,
                    test_title::Behaviour::kThrow,
                    false,
                    "Runtime error: the title gave up\n(.|\n)*fatal a runtime exception occurred: the title gave up\n",
                    "crash_exception.txt",
                    Concat(kUpToTheEntry, kShutdownChain)},
        FailureCase{"GuestAccessViolation",
                    {"ferrowick"},
                    RendererScript::kReal,
                    test_title::Behaviour::kAccessViolation,
                    false,
                    "Runtime error: Memory access violation at 0x70000000 \\(\\+0x4\\) :: no mapped region\n"
                    "(.|\n)*\\[runtime\\] Entry  : 0x80016a00\n"
                    "(.|\n)*fatal a guest memory access was out of bounds: addr=0x70000000 len=0x4 "
                    "reason=no mapped region\n",
                    "crash_access_violation.txt",
                    Concat(kUpToTheEntry, kShutdownChain)}),
    [](const testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

// A guest exit with the renderer up stops what the normal end stops but the
// guest fibers (it may run on one), once, before exit() runs the handlers:
// the status is the exit code, and the only report is the exit's own.
fs::path g_recordAtExit;
void WriteTheRecordAtExit() {
  std::ofstream out(g_recordAtExit);
  for (const std::string& line : StandInLog::Take()) out << line << '\n';
}

TEST_F(RuntimeMainTest, AGuestExitStopsTheRendererOnceThenLeavesThroughTheExitHandlers) {
  const struct {
    uint32_t status;
    std::set<std::string> reports;
  } cases[] = {{0, {}}, {3, {"crash_exit.txt"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ChildRun run;
    run.title.behaviour = test_title::Behaviour::kExit;
    run.title.result = c.status;
    EXPECT_EXIT(
        {
          // The child never gets back from RuntimeMain to write its record.
          // The record exists first, so exit() destroys it after the handler.
          g_recordAtExit = root / "record.txt";
          (void)StandInLog::Take();
          std::atexit(&WriteTheRecordAtExit);
          RunChild(run);
        },
        testing::ExitedWithCode(static_cast<int>(c.status)),
                HasSubstr("[os] exit(status=" + std::to_string(c.status) + ") called via 0x800E60DC\n"));
    EXPECT_EQ(Calls(), Concat(kUpToTheEntry, {"WindowPlacementPersistence::Flush", "easel_shutdown",
                                              "DiscordPresence::Shutdown"}));
    EXPECT_EQ(CrashReports(), c.reports);
    EXPECT_TRUE(TranscriptEnded()) << ConsoleLog();
    fs::remove_all(root / "home");
  }
}

// The crash reports of a failure inside the entry name the entry, and the
// access violation's report carries its details.
TEST_F(RuntimeMainTest, CrashReportsNameTheEntry) {
  ChildRun run;
  run.title.behaviour = test_title::Behaviour::kAccessViolation;
  EXPECT_EXIT(RunChild(run), testing::ExitedWithCode(1), testing::_);
  const std::string report = ReadFile(RunFolder() / "crash_access_violation.txt");
  EXPECT_THAT(report, HasSubstr("[runtime] reason: access_violation\n[runtime] timestamp(seconds): "));
  EXPECT_THAT(report, HasSubstr("[runtime] entry: 0x80016a00\n"
                                "[runtime] details: addr=0x70000000 len=0x4 reason=no mapped region\n"));
  EXPECT_THAT(ReadFile(RunFolder() / "crash_exitcode.txt"), HasSubstr("[runtime] entry: 0x80016a00\n"));
}

// Mend: the normal end and the caught failures did not claim the exit, so
// an auto-exit timer whose grace ran out while they stopped ended the
// process with its 0, over a failure's 1. They claim it now; the timer
// waits for them.
class RuntimeMainAutoExitTest : public RuntimeMainTest,
                                public testing::WithParamInterface<std::pair<test_title::Behaviour, int>> {};

TEST_P(RuntimeMainAutoExitTest, TheTimerRunningOutWhileRuntimeMainStopsWaitsForIt) {
  const auto [behaviour, code] = GetParam();
  ChildRun run;
  run.renderer = RendererScript::kSlowShutdownPastAutoExit;
  run.title.behaviour = behaviour;
  EXPECT_EXIT(RunChild(run), testing::ExitedWithCode(code), HasSubstr("[runtime] autoexit after 1 s\n"));
  // RuntimeMain returned: the child's record was written after it.
  EXPECT_THAT(Calls(), testing::Contains("easel_shutdown"));
  EXPECT_TRUE(TranscriptEnded()) << ConsoleLog();
}

// Mend: the timer waited for good for an ending that holds the exit, so an
// ending stuck while it stops (here the renderer's shutdown) left an
// unattended run running for ever. It waits kEndingGrace, then says so and
// ends the process with code 1: not the timer's 0, as something failed.
TEST_P(RuntimeMainAutoExitTest, AnEndingStuckWhileItStopsIsNotWaitedForForGood) {
  ChildRun run;
  run.renderer = RendererScript::kHungShutdownPastAutoExit;
  run.title.behaviour = GetParam().first;
  const auto start = std::chrono::steady_clock::now();
  constexpr const char* kStuck =
      "[runtime] the ending under way did not end the process within 10 s; ending it with code 1\n";
  EXPECT_EXIT(RunChild(run), testing::ExitedWithCode(1),
              testing::AllOf(HasSubstr("[runtime] autoexit after 1 s\n"), HasSubstr(kStuck)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, kExitRequestGrace + kEndingGrace + std::chrono::seconds(20));
  EXPECT_THAT(ConsoleLog(), HasSubstr(kStuck));
  EXPECT_TRUE(TranscriptEnded()) << ConsoleLog();
}

INSTANTIATE_TEST_SUITE_P(Endings, RuntimeMainAutoExitTest,
                         testing::Values(std::pair{test_title::Behaviour::kThrow, 1},
                                         std::pair{test_title::Behaviour::kReturn, 0}),
                         [](const testing::TestParamInfo<std::pair<test_title::Behaviour, int>>& param) {
                           return param.param.first == test_title::Behaviour::kThrow ? "ACaughtFailure"
                                                                                     : "TheNormalEnd";
                         });

// No game folder, and nobody to ask (no display and no terminal here): exit
// code 0, nothing started, the transcript ended.
TEST_F(RuntimeMainTest, DeclinedGameFolderStartsNothing) {
  ChildRun run;
  run.gameFolder = false;
  EXPECT_EXIT(RunChild(run), testing::ExitedWithCode(0), testing::_);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"InitializeProcessTranscript", "RuntimeConfigFile::LogLoadedConfig",
                                               "GameFolder::EnsureConfigured", "ShutdownProcessTranscript"}));
  EXPECT_TRUE(TranscriptEnded()) << ConsoleLog();
  EXPECT_EQ(CrashReports(), std::set<std::string>{});
}

// The backend report: a capitalised name is not a backend (the settings
// reader leaves it unset), so nothing was asked for and nothing fell back;
// an asked-for backend that is not the one running gives the fallback line.
TEST_F(RuntimeMainTest, BackendReport) {
  struct Case {
    const char* name;
    const char* api;
    RendererScript renderer;
    const char* requested;
    std::string line;
  };
  const Case cases[] = {
      {"Vulkan, capitalised", "Vulkan", RendererScript::kReal, "backend=0", "[runtime] graphics backend: opengles\n"},
      {"vulkan", "vulkan", RendererScript::kReportVulkan, "backend=4", "[runtime] graphics backend: vulkan\n"},
      {"d3d12, Vulkan running", "d3d12", RendererScript::kReportVulkan, "backend=2",
       "[runtime] graphics_api=\"d3d12\" is not available on this system; easel fell back to \"vulkan\". See the "
       "[easel::gpu] lines above for the reason.\n"},
      {"d3d12, OpenGL ES running", "d3d12", RendererScript::kReal, "backend=2",
       "[runtime] graphics_api=\"d3d12\" is not available on this system; easel fell back to \"opengles\". See the "
       "[easel::gpu] lines above for the reason.\n"},
  };
  for (const Case& c : cases) {
    ChildRun run;
    run.config = std::string("[video]\ngraphics_api = \"") + c.api + "\"\n";
    run.renderer = c.renderer;
    EXPECT_EXIT(RunChild(run), testing::ExitedWithCode(0), testing::_) << c.name;
    EXPECT_THAT(RecordLine("easel_initialize"), HasSubstr(std::string(" ") + c.requested + " ")) << c.name;
    const std::string log = ConsoleLog();
    EXPECT_THAT(log, HasSubstr(c.line)) << c.name;
    if (c.line.find("fell back") == std::string::npos) {
      EXPECT_THAT(log, Not(HasSubstr("is not available on this system"))) << c.name;
    }
    fs::remove_all(root / "home");
  }
}

// The settings reach the renderer's start-up record, the HDR request, the
// display settings and the controller hints; the display report shows what
// the renderer returned.
TEST_F(RuntimeMainTest, SettingsReachTheRenderer) {
  ChildRun run;
  run.config =
      "[video]\nwidescreen = false\nresolution_multiplier = 0.0\nhdr = true\nhdr_paper_white_nits = 20.0\n"
      "hdr_peak_nits = 20000.0\nwindow_x = 10\nwindow_y = 20\nwindow_width = 1000\nwindow_height = 600\n"
      "msaa = 4\ntexture_replacements = false\ntexture_dumps = true\ndisable_copy_filter = false\n"
      "gpu_compat = 2\n[controller]\nwii_remotes = false\n";
  EXPECT_EXIT(RunChild(run), testing::ExitedWithCode(0), testing::_);

  const std::string init = RecordLine("easel_initialize");
  EXPECT_THAT(init, HasSubstr("easel_initialize backend=0 msaa=4 anisotropy=0 fullscreen=0 background=1 pause=0 "
                              "replacements=0 dumps=0 copyFilter=0 position=1:10,20 window=1000x600 log=runtime:0 "
                              "compat=2 imgui=0 pipelineCache=(null) app=Brindlecap: Vesperine|config="));
  const std::string userData = init.substr(init.find("|config=") + 8, init.find("|cache=") - init.find("|config=") - 8);
  EXPECT_THAT(init, HasSubstr("|cache=" + userData + "/Cache|base=/"));
  EXPECT_TRUE(fs::is_directory(userData + "/Cache"));
  EXPECT_EQ(RecordLine("easel_set_hdr"), "easel_set_hdr 1 80 10000");
  EXPECT_EQ(RecordLine("stored"), "stored hdr=1 80 10000 callback=runtime");
  EXPECT_EQ(RecordLine("WiiRemoteInput::ConfigureSdlHints"), "WiiRemoteInput::ConfigureSdlHints false");
  // 4:3 at the screen's size: no widening, the lines of a 4:3 picture in the window.
  EXPECT_EQ(RecordLine("EaselSetWidePerspectiveAspect"), "EaselSetWidePerspectiveAspect 0");
  EXPECT_THAT(ConsoleLog(), HasSubstr("[vi] display: aspect 0, render 600 lines (0x), surface 1000x600\n"));
  EXPECT_THAT(ConsoleLog(), HasSubstr("[runtime-config] display aspect=original 4:3 SCGetAspectRatio=0 render=0 "
                                      "lines (0x) window=1000x600 native=1000x600\n"));
}

// The display mode the file names is the one the start-up asks for: a
// text that is no mode's word (a capital letter) starts windowed, as does
// "windowed"; only a missing key means borderless full screen.
TEST_F(RuntimeMainTest, TheDisplayModeOfTheFileIsApplied) {
  struct Case {
    const char* line;
    int mode;
  };
  const Case cases[] = {
      {"display_mode = \"Exclusive\"\n", EASEL_DISPLAY_WINDOWED},
      {"display_mode = \"exclusive\"\n", EASEL_DISPLAY_EXCLUSIVE},
      {"", EASEL_DISPLAY_BORDERLESS},
  };
  for (const Case& c : cases) {
    ChildRun run;
    run.config = std::string("[video]\n") + c.line;
    EXPECT_EXIT(RunChild(run), testing::ExitedWithCode(0), testing::_) << c.line;
    EXPECT_EQ(RecordLine("settings_overlay::InitializeRuntimeSettings display mode"),
              "settings_overlay::InitializeRuntimeSettings display mode " + std::to_string(c.mode))
        << c.line;
    fs::remove_all(root / "home");
  }
}

// Rich presence: the identifier from "Config.toml" when one is set; switched
// off, it is never started but still shut down at the end.
TEST_F(RuntimeMainTest, DiscordPresenceStartAndShutdown) {
  struct Case {
    const char* name;
    const char* config;
    std::string initialize;  // empty: not called
  };
  const Case cases[] = {
      {"client_id", "[discord]\nclient_id = \"123456789\"\n",
       "DiscordPresence::Initialize 123456789 Brindlecap: Vesperine"},
      {"enabled = false", "[discord]\nenabled = false\nclient_id = \"123456789\"\n", ""},
  };
  for (const Case& c : cases) {
    ChildRun run;
    run.config = c.config;
    EXPECT_EXIT(RunChild(run), testing::ExitedWithCode(0), testing::_) << c.name;
    EXPECT_EQ(RecordLine("DiscordPresence::Initialize"), c.initialize) << c.name;
    const std::vector<std::string> calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "DiscordPresence::Shutdown"), 1) << c.name;
    fs::remove_all(root / "home");
  }
}

// A fatal message from the renderer reaches the log and raises the fatal
// message box (here its line); the renderer's own fatal path would follow.
TEST_F(RuntimeMainTest, RendererFatalLogRaisesTheBox) {
  ChildRun run;
  run.renderer = RendererScript::kLogFatal;
  EXPECT_EXIT(RunChild(run), testing::ExitedWithCode(0),
              HasSubstr("[easel] [4] [easel::gpu] device lost\n"
                        "[runtime] [qlnsweep] fatal Easel reported a fatal renderer error: device lost\n"));
}

// Started with standard output closed: it is open again once the transcript
// has put the process's streams back, and the configuration line (written
// to standard output) reached the transcript.
TEST_F(RuntimeMainTest, ClosedStandardOutputIsReopened) {
  ChildRun run;
  run.gameFolder = false;
  run.closeStandardOutput = true;
  EXPECT_EXIT(RunChild(run), testing::ExitedWithCode(0), testing::_);
  EXPECT_EQ(RecordLine("standard output"), "standard output open after the run");
  EXPECT_THAT(ConsoleLog(), testing::ContainsRegex("\\[runtime-config\\] [^\n]*Config.toml loaded"));
  EXPECT_TRUE(TranscriptEnded()) << ConsoleLog();
}
}  // namespace
