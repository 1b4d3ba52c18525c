// The session hand-over by restart. A LAN session must begin with every
// machine in the same state from power-on, so the program never starts one in
// a running game: `Restart` stores the session NAND (the save files the host
// shared) and the session file "session.txt" in the "Netplay" folder of the
// user-data directory and starts a fresh copy of the program; at the next
// start `TakePendingSession` reads and deletes that file, points the NAND root
// at the session NAND and returns the session's settings. Leaving a session
// restarts the program again without one; a host's copy of the shared save is
// carried back into the normal NAND.
//
// The session file is outside input when read back: it is parsed strictly, and
// a stale, malformed or invalid file is deleted, reported in one line and
// ignored. Lines go to standard error with the tag "[runtime] netplay: ".
// Main thread only (start-up and the LAN menu).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/netplay/lobby_records.h"
#include "runtime/netplay/netplay_session.h"

// Calls of the restart up the stack (see runtime/cpu/hooks.h), filled by
// InstallRuntimeHooks. Kept apart from the library's other hooks because only
// the restart uses them.
struct NetplayStartHooks {
  // Saves the window's placement now (`force`) before the process restarts.
  // Null: nothing is saved.
  void (*flushWindowPlacement)(bool force) = nullptr;
  // Returns once the pipeline-cache rows the renderer handed to its writer
  // are committed, as window close does before the process ends: the
  // restart ends this process at once, and the new one opens the same
  // database. Null: nothing is committed.
  void (*flushPipelineCache)() = nullptr;
  // Ends the process transcript, putting the original standard streams back,
  // so that the restarted process writes where this one's output went and not
  // into a pipe nobody reads once this process is gone. Null: nothing.
  void (*endProcessTranscript)() = nullptr;
};
extern constinit NetplayStartHooks g_netplayStartHooks;

namespace NetplayStart {

// The shared save, relative to a NAND root, carried back after hosting.
inline constexpr std::string_view kSharedSavePath = "title/00010000/4b515645/data/wiitq9r.sav";
// A session file older than this, or dated further ahead, is never used, so
// an abandoned restart does not start a session later.
inline constexpr int64_t kMaxSessionFileAgeSeconds = 120;
inline constexpr int64_t kMaxSessionFileLeadSeconds = 5;
// Larger session files are refused unread.
inline constexpr size_t kMaxSessionFileBytes = 64 * 1024;

// Writes the plan's files into a fresh session NAND and the session file, then
// restarts the process. Returns false only on failure (the process goes on
// without a session); on success it never returns. A hosted session's save
// still waiting in the session NAND is carried back first; when it cannot be,
// nothing is written and the restart fails.
bool Restart(const NetplayLobby::Plan& plan);

// Reads and deletes the session file; true, with `config` and `file` filled,
// when a fresh and valid one was there. Without a session file it runs
// RecoverHostSave. A host whose marker cannot be written starts no session
// (with a line): nothing would carry the session's save back.
bool TakePendingSession(NetplaySession::Config& config, int& file);

// After a start without a session file: when the last session was hosted
// here, copies the shared save back into the normal NAND (making its folders)
// and removes the host marker. A copy that fails keeps the marker and the
// session NAND's copy, and says where the save is; the next start tries again.
void RecoverHostSave();

// End-of-session clean-up without restarting: a host carries the shared save
// back as RecoverHostSave does and drops the session NAND as the NAND root;
// the session file goes.
void PrepareToLeave();

// With the host marker there: carries the hosted session's save (when the
// session NAND has one) into the normal NAND, writes "[runtime] netplay: "
// `what` and the result, and removes the marker. The save goes over the
// normal one only when that is the save the session began from (the plan's
// copy, which the marker notes), or absent with no note of how it was;
// otherwise both are kept, the session's beside the normal one as
// "<save>.hosted-session" (or "-2", "-3"... when that name is taken), and one
// line names both. False, the marker and the save left where they are and
// their place written, when the copy failed. True without the marker.
bool CarryHostedSaveBack(const char* what);

// PrepareToLeave, then saves the window placement and restarts the process
// without a session. Never returns.
[[noreturn]] void EndSession();

// The player names of the session taken at start, by slot.
const std::vector<std::string>& SessionNames();

// "Netplay" in the user-data directory, "SessionNAND" in it, its ".host"
// marker (present while this machine hosts a session) and "session.txt".
std::filesystem::path NetplayDirectory();
std::filesystem::path SessionNand();
std::filesystem::path HostMarker();
std::filesystem::path SessionFile();

// Starts a fresh copy of the program, with no argument, and ends this process
// at once with exit code 0, also when the copy could not be started (one line
// says so). Only the pipeline-cache rows are committed and the process
// transcript ended on the way, in that order and before the copy starts (see
// NetplayStartHooks); no other shutdown work runs.
[[noreturn]] void RestartProcess();

// ---- The host marker's text, without the file system.

// The normal NAND's save a hosted session began from (the plan's copy of it):
// absent, or the size and XXH3-64 of its bytes.
struct SaveState {
  bool present = false;
  uint64_t size = 0;
  uint64_t hash = 0;
  bool operator==(const SaveState&) const = default;
};
// "1" and a newline (all an older build writes, and all it reads), then
// "normal-save=absent" or "normal-save=<size>:<16 hex digits>" and a newline
// when the state is known.
std::string FormatHostMarker(const std::optional<SaveState>& normalSave);
// The state a marker notes; none when it notes none (an older build's marker,
// or one written when the normal save could not be read) or when the note is
// not exactly one well-formed line.
std::optional<SaveState> ReadHostMarker(std::string_view text);

// ---- The session file's text, without the file system.

// The text Restart writes for `plan`, dated `created` (seconds since 1970).
// Line breaks and NUL bytes inside names and the host text are written as
// spaces, so that no value can add a line of its own or spoil the file (a
// member's name comes from the network).
std::string FormatSessionFile(const NetplayLobby::Plan& plan, int64_t created);

struct SessionFileContents {
  NetplaySession::Config config;
  int file = 0;
  std::vector<std::string> names;
};
enum class SessionFileVerdict { kValid, kStale, kMalformed, kInvalid };
// Reads a session file's text as of `now` (seconds since 1970). kStale: its
// date is missing, below 1, more than 120 s old or more than 5 s ahead;
// kMalformed: a value that is not a number in its range, or a NUL byte;
// kInvalid: settings no session can run with. `reason` says what was wrong.
SessionFileVerdict ReadSessionFile(std::string_view text, int64_t now, SessionFileContents& contents,
                                   std::string& reason);

}  // namespace NetplayStart
