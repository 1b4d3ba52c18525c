// Calls of LAN play up the stack (see runtime/cpu/hooks.h), filled by
// InstallRuntimeHooks.
#pragma once

struct NetplayHooks {
  // Saves the window's placement now (`force`) before the process restarts.
  // Null: nothing is saved.
  void (*flushWindowPlacement)(bool force) = nullptr;
  // Ends the process transcript, putting the original standard streams back,
  // so that the restarted process writes where this one's output went and not
  // into a pipe nobody reads once this process is gone. Null: nothing.
  void (*endProcessTranscript)() = nullptr;
};

extern constinit NetplayHooks g_netplayHooks;
