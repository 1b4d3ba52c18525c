/*
 * Stores the addresses of higher-level functions in the global hook tables, so that lower
 * libraries can call them without depending on them. Nothing is started here; the functions run
 * later, when the owner of a table calls through it. Most tables are replaced whole, while the os
 * table and the overlay services are filled member by member. Small lambdas bridge the places
 * where a plain function address is not enough. The stores are not synchronised, which is why they
 * have to precede the first extra thread.
 */
#include "runtime/app/runtime_hooks.h"

#include "runtime/app/discord_presence.h"
#include "runtime/app/process_transcript.h"
#include "runtime/app/run_log_directory.h"
#include "runtime/app/runtime_main.h"
#include "runtime/app/window_events.h"
#include "runtime/audio/audio_interface.h"
#include "runtime/audio/dsp_mailbox.h"
#include "runtime/cpu/cpu_hooks.h"
#include "runtime/disc/guest_callback_queue.h"
#include "runtime/input/input_hooks.h"
#include "runtime/netplay/det_hash.h"
#include "runtime/netplay/frame_input.h"
#include "runtime/netplay/netplay_hooks.h"
#include "runtime/netplay/netplay_session.h"
#include "runtime/netplay/netplay_start.h"
#include "runtime/os/os_hooks.h"
#include "runtime/ui/game_menus.h"
#include "runtime/ui/netplay_ui.h"
#include "runtime/ui/settings_overlay.h"
#include "runtime/video/gx_bridge_calls.h"
#include "runtime/video/gx_guest_write.h"
#include "runtime/video/renderer_calls.h"
#include "runtime/video/vi_retrace.h"
#include "runtime/wii/face_lib_resource.h"
#include "runtime/wii/ios_hooks.h"
#include "runtime/wii/nand_ios_callbacks.h"
#include "runtime/wii/nand_system_save_guard.h"
#include "runtime/wii/net_deferred_work.h"
#include "runtime/wii/net_devices.h"

// Every table of every library, in one place, so a reader sees at a glance
// what runs back up the stack.
void InstallRuntimeHooks() {
  // Replaced whole: a member not named here takes its default. Installing the log-directory getter
  // makes no folder yet, since GetRunLogDirectory creates it at its first call.
  g_cpuHooks = CpuHooks{
      .runLogDirectory = &GetRunLogDirectory,
      .stopBeforeExit = &StopBeforeProcessExit,
  };
  // This table is set one member at a time, so a member missing from the list keeps the value it
  // had before instead of being reset.
  g_osHooks.Audio_HLE_Poll = &Audio_HLE_Poll;
  g_osHooks.Audio_HLE_DetNextEventTicks = &Audio_HLE_DetNextEventTicks;
  g_osHooks.Audio_HLE_PollDeferred = &Audio_HLE_PollDeferred;
  g_osHooks.AxDspHle_ShutdownMixWorker = &AxDspHle::ShutdownMixWorker;
  g_osHooks.DvdProcessPendingCallbacks = &DvdProcessPendingCallbacks;
  g_osHooks.NandProcessPendingCallbacks = &NandProcessPendingCallbacks;
  g_osHooks.Network_HLE_ProcessCompletions = &Network_HLE_ProcessCompletions;
  g_osHooks.VI_HLE_ForceRetrace = &VI_HLE_ForceRetrace;
  g_osHooks.VI_HLE_PollRetrace = &VI_HLE_PollRetrace;
  g_osHooks.VI_HLE_DetNextRetraceTicks = &VI_HLE_DetNextRetraceTicks;
  g_osHooks.VI_HLE_WaitForNextRetracePoll = &VI_HLE_WaitForNextRetracePoll;
  g_osHooks.VI_HLE_IsAdvancingRetrace = &VI_HLE_IsAdvancingRetrace;
  g_osHooks.VI_HLE_ProcessRetracesDeferred = &VI_HLE_ProcessRetracesDeferred;
  g_osHooks.GxNotifyGuestRamDmaWrite = &GxNotifyGuestRamDmaWrite;
  // FrameInputLatch is the same function that RunGuarded reaches for frame 0 under deterministic
  // timing, before the guest's entry runs.
  g_videoHooks = VideoHooks{
      .ProcessEaselEvents = &ProcessEaselEvents,
      .SettingsOverlayVSync = &settings_overlay::VSync,
      .SettingsOverlayDraw = &settings_overlay::Draw,
      .SettingsOverlayStartupScreenVisible = &settings_overlay::StartupScreenVisible,
      .SettingsOverlayAdvancePresentedFrame = &settings_overlay::AdvancePresentedFrame,
      .DetHashOnRetrace = &DetHash::OnRetrace,
      .FrameInputLatch = &FrameInput::Latch,
      .EndProcessFromAnotherThread = &ExitFromAnotherThread,
  };
  // StartupScreenVisible goes into the video table as well, so drawing and input ask one function
  // and cannot disagree about the screen.
  g_inputHooks = InputHooks{
      .frameInputActive = &FrameInput::Active,
      .frameInputRemote =
          [](uint32_t channel, uint8_t& kind, WiiRemoteInput::KpadSample& sample) {
            // A single Get fills a local copy, so the presence test, the kind and the sample all
            // come from the same record.
            const FrameInput::Remote remote = FrameInput::Get(channel);
            // For an absent remote both outputs stay untouched, so a caller has to check the
            // result before it reads them.
            if (remote.present == 0) return false;
            kind = remote.kind;
            sample = remote.sample;
            return true;
          },
      .netplaySessionActive = &NetplaySession::Active,
      .filterGameInput = &NetplayUi::FilterGameInput,
      .startupScreenVisible = &settings_overlay::StartupScreenVisible,
      .notifyStrapInputAccepted = &settings_overlay::NotifyStrapInputAccepted,
      .nandQueueIosCallback = &NandQueueIosCallback,
  };
  // The two lambdas here adapt calls whose shape differs from the table's; the other members are
  // plain addresses.
  g_iosHooks = IosHooks{
      .discordSetClient = &DiscordPresence::SetClient,
      .discordSetActivity =
          [](const IosDiscordActivity& activity) {
            // The two activity structs are separate types, which keeps the presence type out of
            // the ios library's interface. The copy goes field by field: a field added to both
            // structs must be added here too, or it reaches the presence code with its default
            // value.
            DiscordPresence::SetActivity(DiscordPresence::Activity{
                .details = activity.details,
                .state = activity.state,
                .largeImageKey = activity.largeImageKey,
                .largeImageText = activity.largeImageText,
                .smallImageKey = activity.smallImageKey,
                .smallImageText = activity.smallImageText,
                .startTimestamp = activity.startTimestamp,
                .endTimestamp = activity.endTimestamp,
                .partySize = activity.partySize,
                .partyMax = activity.partyMax,
            });
          },
      .discordReset = &DiscordPresence::Reset,
      .isFaceLibResourcePath = &IsFaceLibResourcePath,
      .seedFaceLibResource = [](const std::filesystem::path& host) { return SeedFaceLibResource(host); },
      .checkSystemSaveRead = &NandCheckSystemSaveRead,
      .networkIsFd = &Network_HLE_IsFd,
      .networkOpenDevice = &Network_HLE_OpenDevice,
      .networkClose = &Network_HLE_Close,
      .networkIoctl = &Network_HLE_Ioctl,
      .networkIoctlv = &Network_HLE_Ioctlv,
      .networkStartIoctlSync = &Network_HLE_StartIoctlSync,
      .networkStartIoctlvSync = &Network_HLE_StartIoctlvSync,
      .networkTakeSyncResult = &Network_HLE_TakeSyncResult,
  };
  // ShutdownProcessTranscript does nothing once the transcript has ended, so a call through this
  // hook and a later one on the normal way out do not clash.
  g_netplayStartHooks = NetplayStartHooks{
      .flushWindowPlacement = &WindowPlacementPersistence::Flush,
      .flushPipelineCache = &Renderer::FlushPipelineCache,
      .endProcessTranscript = &ShutdownProcessTranscript,
  };
  // Sets just this one service; whatever else the struct holds stays as it was.
  settings_overlay::g_overlayServices.exitForWindowClose = &ExitForEaselWindowClose;
  // Gives the netplay library its view of the menus' state and cursors. As with the other whole
  // assignments, anything stored in the table earlier is lost.
  g_netplayHooks = NetplayHooks{
      .selectPlayersState = &GameMenus::SelectPlayersState,
      .selectPlayersSettled = &GameMenus::SelectPlayersSettled,
      .selectPlayersCursor = &GameMenus::SelectPlayersCursor,
      .fileSelectWaiting = &GameMenus::FileSelectWaiting,
      .fileSelectCursor = &GameMenus::FileSelectCursor,
      .currentScene = &GameMenus::CurrentScene,
  };
}
