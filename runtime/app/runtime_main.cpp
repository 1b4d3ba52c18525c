/*
 * Takes the process from its first steps to the guest's entry call and down again. RuntimeMain
 * prepares streams, hooks, transcript and fatal handlers outside the exception guard; RunGuarded
 * then starts the subsystems in dependency order and calls the entry. The normal return and both
 * exception handlers go through StopSubsystems and end the transcript last, so the lines of the
 * shutdown are still recorded. Many steps pass through small wrappers that consult
 * g_runtimeMainCalls, which lets a test observe the order without changing it.
 */
#include "runtime/app/runtime_main.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/console.h"
#include "platform/process.h"
#include "runtime/app/discord_presence.h"
#include "runtime/app/game_folder.h"
#include "runtime/app/process_transcript.h"
#include "runtime/app/renderer_callbacks.h"
#include "runtime/app/runtime_hooks.h"
#include "runtime/app/startup_settings.h"
#include "runtime/app/window_events.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/cpu_state_dump.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/cpu/dispatch.h"
#include "runtime/cpu/fatal.h"
#include "runtime/cpu/hex_text.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/process_exit.h"
#include "runtime/cpu/registry.h"
#include "runtime/input/wii_remote_input.h"
#include "runtime/netplay/frame_input.h"
#include "runtime/netplay/netplay_session.h"
#include "runtime/netplay/netplay_start.h"
#include "runtime/os/guest_fiber_manager.h"
#include "runtime/os/runtime_product.h"
#include "runtime/os/system_bridge.h"
#include "runtime/ui/netplay_ui.h"
#include "runtime/ui/settings_overlay.h"
#include "runtime/video/display_settings.h"
#include "runtime/video/guest_readable_ranges.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/gx_guest_write.h"
#include "runtime/video/renderer_calls.h"

// Constant-initialised, so the table is all null before any dynamic initialiser runs, and the
// wrappers make the real calls until a test fills a member.
constinit RuntimeMainCalls g_runtimeMainCalls{};

namespace {

constexpr const char* kCommandLineRefusal =
    "The game runtime does not accept command-line options; use Config.toml through the installed host.";

// ---- The table's members, or the real calls.
void InitializeTranscript(int argc, char** argv) {
  // The return ends the wrapper, so a set member runs in place of the real call, which it may make
  // itself. The wrappers below follow the same pattern.
  if (g_runtimeMainCalls.initializeTranscript != nullptr) return g_runtimeMainCalls.initializeTranscript(argc, argv);
  InitializeProcessTranscript(argc, argv);
}
void LogLoadedConfig() {
  if (g_runtimeMainCalls.logLoadedConfig != nullptr) return g_runtimeMainCalls.logLoadedConfig();
  RuntimeConfigFile::LogLoadedConfig();
}
bool EnsureGameFolder() {
  if (g_runtimeMainCalls.ensureGameFolder != nullptr) return g_runtimeMainCalls.ensureGameFolder();
  return GameFolder::EnsureConfigured();
}
void DiscordInitialize(std::string_view clientId, std::string_view details) {
  if (g_runtimeMainCalls.discordInitialize != nullptr) return g_runtimeMainCalls.discordInitialize(clientId, details);
  DiscordPresence::Initialize(clientId, details);
}
void SystemBridgeInitialize() {
  if (g_runtimeMainCalls.systemBridgeInitialize != nullptr) return g_runtimeMainCalls.systemBridgeInitialize();
  SystemBridge::Initialize();
}
void FinalizeRegistry() {
  if (g_runtimeMainCalls.finalizeRegistry != nullptr) return g_runtimeMainCalls.finalizeRegistry();
  TranslatedFunctionRegistry::Finalize();
}
void ConfigureWiiRemoteHints(bool enabled) {
  if (g_runtimeMainCalls.configureWiiRemoteHints != nullptr) return g_runtimeMainCalls.configureWiiRemoteHints(enabled);
  WiiRemoteInput::ConfigureSdlHints(enabled);
}
void InitializeGuestFibers() {
  if (g_runtimeMainCalls.initializeGuestFibers != nullptr) return g_runtimeMainCalls.initializeGuestFibers();
  Fiber::GuestFiberManager::Initialize();
}
void ShutdownGuestFibers() {
  if (g_runtimeMainCalls.shutdownGuestFibers != nullptr) return g_runtimeMainCalls.shutdownGuestFibers();
  Fiber::GuestFiberManager::Shutdown();
}
void FlushWindowPlacement(bool force) {
  if (g_runtimeMainCalls.flushWindowPlacement != nullptr) return g_runtimeMainCalls.flushWindowPlacement(force);
  WindowPlacementPersistence::Flush(force);
}
void DiscordShutdown() {
  if (g_runtimeMainCalls.discordShutdown != nullptr) return g_runtimeMainCalls.discordShutdown();
  DiscordPresence::Shutdown();
}
void ShutdownTranscript() {
  if (g_runtimeMainCalls.shutdownTranscript != nullptr) return g_runtimeMainCalls.shutdownTranscript();
  ShutdownProcessTranscript();
}
bool TakePendingSession(NetplaySession::Config& config, int& file) {
  if (g_runtimeMainCalls.takePendingSession != nullptr) return g_runtimeMainCalls.takePendingSession(config, file);
  return NetplayStart::TakePendingSession(config, file);
}
bool LoadNetplayConfig(NetplaySession::Config& config) {
  if (g_runtimeMainCalls.loadNetplayConfig != nullptr) return g_runtimeMainCalls.loadNetplayConfig(config);
  return NetplaySession::LoadConfigFromEnvironment(config);
}
void StartNetplaySession(const NetplaySession::Config& config) {
  // The member returns a bool and the wrapper nothing, so the result is dropped here and the
  // return stands on its own line.
  if (g_runtimeMainCalls.startNetplaySession != nullptr) {
    (void)g_runtimeMainCalls.startNetplaySession(config);
    return;
  }
  // A session that cannot start has said why; the game runs alone.
  (void)NetplaySession::Start(config);
}
void SetNetplayStallHandler(NetplaySession::StallHandler handler) {
  if (g_runtimeMainCalls.setNetplayStallHandler != nullptr) return g_runtimeMainCalls.setNetplayStallHandler(handler);
  NetplaySession::SetStallHandler(handler);
}
void LatchFrameInput(uint32_t frame) {
  if (g_runtimeMainCalls.latchFrameInput != nullptr) return g_runtimeMainCalls.latchFrameInput(frame);
  FrameInput::Latch(frame);
}

// ---- Start-up steps inside the exception guard.

void StartDiscordPresence(const RuntimeUserConfig& config) {
  if (!RuntimeConfigFile::DiscordPresenceEnabled(true)) return;
  // A client id from the config wins over the built-in one; it is tested for being set, not for
  // its content.
  const std::string clientId = config.client_id ? *config.client_id : std::string(DiscordPresence::BuiltInClientId());
  DiscordInitialize(clientId, RuntimeProduct::Active().title);
}

// What RunGuarded needs for its display report line: the settings asked for, the widescreen choice
// and what the renderer answered.
struct StartedRenderer {
  DisplaySettings::Settings display;
  bool gameWidescreen;
  EaselInitResult result;
};

StartedRenderer StartRenderer(const RuntimeUserConfig& config) {
  const std::filesystem::path userData = RuntimeConfigFile::ApplicationDataDirectory();
  CreateRendererCacheDirectory(userData / "Cache");

  StartedRenderer started{};
  // The order matters: Initialize takes the boot settings first, and only then is the widescreen
  // choice read back. The start-up record and the later report line both use that one value.
  started.display = BootDisplaySettings(config);
  DisplaySettings::Initialize(started.display);
  started.gameWidescreen = DisplaySettings::GameWidescreen();
  const RendererStartupRecord record =
      BuildRendererStartupRecord(config, started.gameWidescreen, RuntimeProduct::Active().title, userData,
                                 RuntimeConfigFile::ExecutableDirectory(), &RuntimeEaselLogCallback);

  // Before the renderer starts SDL.
  ConfigureWiiRemoteHints(config.wii_remotes.value_or(true));
  // Handed over before Initialize, so the values are already set when the renderer starts.
  const HdrSettings hdr = HdrSettingsFromConfig(config);
  Renderer::SetHdr(hdr.enabled, hdr.paperWhiteNits, hdr.peakNits);

  // The record is a named local, so it is still alive while Initialize works with the config taken
  // from it.
  const EaselInitConfig initConfig = record.Config();
  started.result = Renderer::Initialize(0, nullptr, &initConfig);
  // A failed start becomes an exception, which RuntimeMain reports before it ends with code 1. The
  // null test is needed because std::runtime_error must not be built from a null pointer; an empty
  // text gets the general message too, so the report is never blank.
  if (started.result.failed != 0) {
    const char* error = started.result.error;
    throw std::runtime_error(error != nullptr && error[0] != '\0' ? error
                                                                  : "No supported graphics backend is available");
  }

  const std::string backendLine = GraphicsBackendReportLine(config.graphics_api.value_or(std::string()),
                                                            initConfig.desiredBackend, started.result.backend);
  std::fprintf(stderr, "[runtime] %s\n", backendLine.c_str());

  std::string adapter;
  bool compatActive = false;
  {
    // The values are stored and copied under the lock but printed after it. Standard error may be
    // the transcript's pipe, where a write can wait for the pump, and no other reader should be
    // held up by that. A missing adapter name is stored as an empty one.
    std::lock_guard lock(GraphicsInfo::g_mutex);
    GraphicsInfo::g_name = started.result.adapterName != nullptr ? started.result.adapterName : "";
    GraphicsInfo::g_compatActive = started.result.safeVertexFetch != 0;
    adapter = GraphicsInfo::g_name;
    compatActive = GraphicsInfo::g_compatActive;
  }
  std::fprintf(stderr, "[runtime] graphics adapter: %s, compatibility fixes %s\n", adapter.c_str(),
               compatActive ? "on" : "off");

  // Reached only with a running renderer: a failed start has thrown above, so none of these
  // callbacks and sinks is installed for it.
  Renderer::SetFrameWorkerWaitCallback(&ServiceGuestTimingDuringEaselFrameWait);
  GxGuestWrite::InstallEaselHooks();
  GxBridge::RegisterGuestReadableRanges();
  GxPipe::SetSink(&GxFifoPipe::Sink());
  // Reported once by hand with the window's size in pixels, before the guest has drawn a frame.
  DisplaySettings::OnFrameBoundary(started.result.windowSize.pixelWidth, started.result.windowSize.pixelHeight);
  settings_overlay::InitializeRuntimeSettings();
  return started;
}

std::string EntryLabel(const TranslatedFunctionInfo& entry) {
  // An entry without a name, null or empty, is shown by its guest address in hex.
  if (entry.name != nullptr && entry.name[0] != '\0') return entry.name;
  return "0x" + LowerHex(entry.guestAddress);
}

// The shutdown of the normal end and of both exception handlers. Only these
// stop the guest fibers: an ending that leaves through exit() may be running
// on one. They claim the process's exit first, as every other ending does,
// so an auto-exit timer that runs out while they stop waits for them and
// their exit code stands.
void StopSubsystems() {
  ProcessExit::ClaimOrWait();
  // The fibers go before the renderer, since guest code on one may still call into it. An
  // exception can arrive before InitializeGuestFibers has run, so this call is also made with no
  // fibers set up.
  ShutdownGuestFibers();
  ProcessExit::StopBeforeExit();
}

// Steps 9 onwards; what RuntimeMain's exception guard runs.
int RunGuarded(int argc) {
  // A count of 1 is the program name alone. The refusal is thrown, so it gets the same message box
  // and exit code 1 as any other start-up failure.
  if (argc != 1) throw std::invalid_argument(kCommandLineRefusal);

  LogLoadedConfig();
  // Declining is a normal end with code 0. None of the subsystems that StopSubsystems takes down
  // has been started yet, so ending the transcript is enough.
  if (!EnsureGameFolder()) {
    SetRuntimeExitCode(0);
    ShutdownTranscript();
    return 0;
  }
  EnableDeterministicTimingFromEnvironment();
  StartPendingLanSession();
  const RuntimeUserConfig& config = RuntimeConfigFile::Get();
  StartDiscordPresence(config);

  SystemBridgeInitialize();
  // Comes before the entry lookup below, which relies on the finished registry.
  FinalizeRegistry();

  const StartedRenderer renderer = StartRenderer(config);
  std::fprintf(stderr, "%s\n", DisplayReportLine(renderer.display, renderer.gameWidescreen, renderer.result).c_str());

  const TranslatedFunctionInfo* entry = FindByAddressPtr(kGuestEntryAddress);
  if (entry == nullptr) {
    throw std::runtime_error("No translated function registered at address 0x" + LowerHex(kGuestEntryAddress));
  }
  InitializePersistentCpuContext();
  CpuContext* ctx = GetPersistentCpuContext();
  // In the PowerPC calling convention register 1 is the stack pointer, so it must be set before
  // the entry runs.
  ctx->gpr[1] = kGuestEntryStackPointer;
  InitializeGuestFibers();
  // Puts frame 0's input in place ahead of the entry call, so that it is there for whatever the
  // guest reads first.
  if (DetClock::Enabled()) LatchFrameInput(0);
  {
    CpuContextScope scope(ctx);
    const std::string label = EntryLabel(*entry);
    // Recorded before the call, because RuntimeMain's access-violation report asks for the name
    // after this label has been unwound.
    SetRuntimeEntryName(label);
    InvokeIndirectCpu(entry->guestAddress, ctx);

    // Register 3 carries the return value. It is read before the shutdown and only logged: a
    // result of 255 prints "=> 0xff (255)", and the process still ends with 0.
    const uint32_t result = ctx->gpr[3];
    std::fprintf(stderr, "[runtime] %s => 0x%" PRIx32 " (%" PRIu32 ")\n", label.c_str(), result, result);
    StopSubsystems();
    SetRuntimeExitCode(0);
    ShutdownTranscript();
  }
  return 0;
}

std::string AccessViolationDetails(const Memory::AccessViolation& violation) {
  char numbers[64];
  // An address of 0x81800000 and a length of 4 give "addr=0x81800000 len=0x4 reason=" followed by
  // the reason. The longest numbers make 46 characters, so 64 bytes are enough; the reason is
  // appended outside the buffer and may have any length.
  std::snprintf(numbers, sizeof numbers, "addr=0x%" PRIX32 " len=0x%" PRIX64 " reason=", violation.address,
                violation.length);
  return numbers + violation.reason;
}

}  // namespace

void StopBeforeProcessExit() {
  // The placement is written while the renderer is still up, since the shutdown comes next.
  FlushWindowPlacement(true);
  Renderer::Shutdown();
  DiscordShutdown();
}

void PrepareProcess() {
  // First of all: a file opened before this would take a closed stream's
  // number and receive the process's output.
  (void)platform::ReopenClosedStandardStreams();
  // A write tried while a stream was closed leaves its error flag set, and reopening the
  // descriptor does not clear it. Without this, a later error check would report the old failure.
  std::clearerr(stdout);
  std::clearerr(stderr);
  // Host crashes end in the fatal contract. Before guest memory is mapped:
  // its fault handler passes on what it does not resolve to the handler it
  // finds in place.
  InstallFatalSignalReporting();
  // This runs before the transcript starts, so a refusal is written to the original standard error
  // alone.
  const platform::Status priority = platform::RaiseProcessPriority();
  if (!priority) std::fprintf(stderr, "[runtime] SetPriorityClass failed: %d\n", priority.code());
  // Power throttling and the 1 ms timer period have no counterpart here: the
  // scheduler does not throttle a process behind its back, and sleeps are
  // already precise to well below a millisecond.
}

void EnableDeterministicTimingFromEnvironment() {
  // Only the exact text counts: "true" or "01" changes nothing. The variable can switch the mode
  // on but not off, and a clock that is already enabled is not enabled again.
  const char* value = std::getenv("HALVQ_DETERMINISTIC");
  if (value != nullptr && std::strcmp(value, "1") == 0 && !DetClock::Enabled()) DetClock::Enable();
}

void StartPendingLanSession() {
  NetplaySession::Config session;
  int file = 0;
  // A handed-over session wins, and the environment is read only without one. The autopilot flag
  // and the file number are set for the handed-over session alone; one from the environment keeps
  // what its loader filled in.
  if (TakePendingSession(session, file)) {
    session.autopilot = true;
    session.file = file;
    StartNetplaySession(session);
  } else if (LoadNetplayConfig(session)) {
    StartNetplaySession(session);
  }
  SetNetplayStallHandler(&NetplayUi::OnSessionStall);
}

int RuntimeMain(int argc, char** argv) {
  // Comes ahead of everything that could end the process, the fatal handlers included.
  ProcessExit::Arm();
  PrepareProcess();
  // Before any other thread exists.
  InstallRuntimeHooks();
  // PrepareProcess has already tried to reopen closed output streams, so the transcript's pipes
  // take the place of streams that exist.
  InitializeTranscript(argc, argv);
  // After the transcript, so the exit handler's lines still reach it.
  InstallFatalHandlers();

  // The access violation is caught ahead of the general handler, so it gets a report with address,
  // length and reason. Both handlers write to standard error first, so the error is in the
  // transcript before the message box and the crash files.
  try {
    return RunGuarded(argc);
  } catch (const Memory::AccessViolation& violation) {
    std::fprintf(stderr, "Runtime error: %s\n", violation.what());
    DumpAccessViolationReport(violation, RuntimeEntryName());
    // One text serves the message box and the crash files, so the two can be matched later.
    const std::string details = AccessViolationDetails(violation);
    ShowRuntimeFatalPopup("a guest memory access was out of bounds", details);
    RuntimeCrash::WriteCrashArtifacts("access_violation", details, nullptr);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Runtime error: %s\n", error.what());
    // The entry's context scope is gone by now; the persistent register file
    // is the main thread's when no other is current.
    SystemBridge::DumpCpuState(g_currentCpuContext != nullptr ? g_currentCpuContext : GetPersistentCpuContext());
    ShowRuntimeFatalPopup("a runtime exception occurred", error.what());
    RuntimeCrash::WriteCrashArtifacts("exception", "", nullptr);
  }
  // Not marked as reported: the exit handler adds its "exitcode" report.
  SetRuntimeExitCode(1);
  // Unlike on the normal end, the exit code is set before this stop, so it is already 1 while the
  // subsystems go down.
  StopSubsystems();
  ShutdownTranscript();
  return 1;
}
