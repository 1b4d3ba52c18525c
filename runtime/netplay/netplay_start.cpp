#include "runtime/netplay/netplay_start.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include <xxhash.h>

#include "platform/folders.h"
#include "platform/process.h"
#include "platform/program_start.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/process_exit.h"
#include "runtime/netplay/file_bytes.h"
#include "runtime/netplay/netplay_start_testing.h"
#include "runtime/wii/nand_root.h"

namespace fs = std::filesystem;

constinit NetplayStartHooks g_netplayStartHooks{};

namespace {

std::vector<std::string> g_names;
bool g_isHost = false;

std::optional<fs::path> g_applicationDataForTesting;
std::optional<fs::path> g_normalNandRootForTesting;
int64_t (*g_clockForTesting)() = nullptr;
std::optional<fs::path> g_restartProgramForTesting;

// The session holds at most four players.
constexpr uint32_t kMaxPlayers = 4;
constexpr const char* kHostMarkerName = ".host";
// The host marker's line that notes the normal save the session began from.
constexpr std::string_view kNormalSaveKey = "normal-save";
// Larger markers are not read: no marker this program writes comes near.
constexpr size_t kMaxHostMarkerBytes = 4096;

int64_t Now() {
  if (g_clockForTesting != nullptr) return g_clockForTesting();
  return static_cast<int64_t>(std::time(nullptr));
}

// The normal NAND root, also while the session NAND stands in for it.
fs::path NormalNandRoot() {
  if (g_normalNandRootForTesting) return *g_normalNandRootForTesting;
  fs::path& override = RuntimeNandPath::NandRootOverride();
  const fs::path session = std::exchange(override, fs::path());
  fs::path root = RuntimeNandPath::ResolveNandRootPath();
  override = session;
  return root;
}


// A NAND-relative path from the plan, or none when it would leave the session
// NAND (empty, absolute, with a root name or with a ".." component) or land on
// the host marker: a marker brought by a plan would make the next start
// without a session copy that plan's save over this machine's own.
std::optional<fs::path> InsideSessionNand(const std::string& relative) {
  if (relative.empty() || relative.find('\0') != std::string::npos) return std::nullopt;
  const fs::path path = RuntimeConfigFile::PathFromUtf8(relative);
  if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) return std::nullopt;
  bool named = false;
  for (const fs::path& part : path) {
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") named = true;
  }
  if (!named || !path.has_filename()) return std::nullopt;
  if (path.lexically_normal() == kHostMarkerName) return std::nullopt;
  return path;
}

bool RegularFile(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

void RemoveIgnoringErrors(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Writes a save through a temporary file beside the target and a write-through
// move, so the target never holds half a save; the target's folders are made
// first (a NAND that never held this save has none). Empty on success.
std::error_code WriteSave(const fs::path& to, std::string_view bytes, bool replaceExisting) {
  std::error_code error;
  fs::create_directories(to.parent_path(), error);
  if (error) return error;
  return platform::WriteFileAtomically(to, bytes, replaceExisting);
}

NetplayStart::SaveState StateOfBytes(std::string_view bytes) {
  return {.present = true, .size = bytes.size(), .hash = XXH3_64bits(bytes.data(), bytes.size())};
}

// The save at `path` as it is now: absent, its state, or none when that cannot
// be told (something else than a file there, or a file that cannot be read).
std::optional<NetplayStart::SaveState> SaveStateAt(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) return NetplayStart::SaveState{};
  if (!fs::is_regular_file(status)) return std::nullopt;
  const std::optional<std::string> bytes = Netplay::ReadFileBytes(path);
  if (!bytes) return std::nullopt;
  return StateOfBytes(*bytes);
}

// Where the hosted session's save goes, given the normal save the session began
// from (as the host marker noted it), the normal save now, and the session's.
enum class Place { kAlreadyThere, kOver, kBeside };
struct Placing {
  Place place;
  const char* why = nullptr;  // for kBeside: what became of the normal save
};
// Over the normal save only when nothing of it is lost: it is the save the
// session began from, or absent with no note of how it was. Otherwise both
// are kept.
Placing ChoosePlace(const std::optional<NetplayStart::SaveState>& atStart,
                    const std::optional<NetplayStart::SaveState>& now, const NetplayStart::SaveState& session) {
  if (!now) return {Place::kBeside, "could not be read"};
  if (*now == session) return {Place::kAlreadyThere};
  if (atStart) {
    if (*atStart == *now) return {Place::kOver};
    return {Place::kBeside, now->present ? "changed since the session began" : "was removed since the session began"};
  }
  if (!now->present) return {Place::kOver};
  return {Place::kBeside, "may have changed since the session began (its start left no note)"};
}

// The names a kept session save takes beside the normal one, which the game
// never reads: "<save>.hosted-session", then "-2", "-3" and so on.
fs::path KeptSavePath(const fs::path& normal, int number) {
  std::string name = normal.filename().string() + ".hosted-session";
  if (number > 1) name += "-" + std::to_string(number);
  return normal.parent_path() / name;
}
constexpr int kMaxKeptSaves = 1000;

// Writes the save under the first kept name that is free (a copy kept before is
// never overwritten), or finds it under one already (a start that kept it but
// could not remove the marker). Empty on success, `kept` naming the copy.
std::error_code KeepBeside(const fs::path& normal, std::string_view bytes, fs::path& kept) {
  for (int number = 1; number <= kMaxKeptSaves; ++number) {
    kept = KeptSavePath(normal, number);
    std::error_code ignored;
    if (fs::exists(fs::symlink_status(kept, ignored))) {
      if (RegularFile(kept) && Netplay::ReadFileBytes(kept) == bytes) return {};
      continue;
    }
    const std::error_code error = WriteSave(kept, bytes, /*replaceExisting=*/false);
    if (error != std::errc::file_exists) return error;
  }
  return std::make_error_code(std::errc::file_exists);
}

// Puts the session's save (at `save`) where ChoosePlace says and writes the
// line that says what was done. Empty on success; `destination` names where
// the save went or was to go.
std::error_code PlaceSessionSave(const fs::path& save, const fs::path& target, const char* what,
                                 fs::path& destination) {
  const std::optional<std::string> bytes = Netplay::ReadFileBytes(save);
  if (!bytes) return std::make_error_code(std::errc::io_error);
  const std::optional<std::string> marker = Netplay::ReadFileBytes(NetplayStart::HostMarker());
  const Placing placing = ChoosePlace(marker ? NetplayStart::ReadHostMarker(*marker) : std::nullopt,
                                      SaveStateAt(target), StateOfBytes(*bytes));
  destination = target;
  switch (placing.place) {
    case Place::kAlreadyThere:
      break;
    case Place::kOver:
      if (const std::error_code error = WriteSave(target, *bytes, /*replaceExisting=*/true)) return error;
      break;
    case Place::kBeside:
      if (const std::error_code error = KeepBeside(target, *bytes, destination)) return error;
      std::fprintf(stderr, "[runtime] netplay: %s beside yours, which %s (yours: %s, the session's: %s)\n", what,
                   placing.why, RuntimeConfigFile::PathToUtf8(target).c_str(),
                   RuntimeConfigFile::PathToUtf8(destination).c_str());
      return {};
  }
  std::fprintf(stderr, "[runtime] netplay: %s (ok)\n", what);
  return {};
}

// One line with no line break inside, and no NUL byte, which would make the
// whole file unreadable at the next start.
std::string SingleLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\0') c = ' ';
  }
  return text;
}

template <typename Number>
bool ParseNumber(const std::string& text, Number& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
  return error == std::errc{} && stop == end;
}

}  // namespace

namespace NetplayStart {

fs::path NetplayDirectory() {
  const fs::path base =
      g_applicationDataForTesting ? *g_applicationDataForTesting : RuntimeConfigFile::ApplicationDataDirectory();
  return base / "Netplay";
}
fs::path SessionNand() { return NetplayDirectory() / "SessionNAND"; }
fs::path HostMarker() { return SessionNand() / kHostMarkerName; }
fs::path SessionFile() { return NetplayDirectory() / "session.txt"; }

const std::vector<std::string>& SessionNames() { return g_names; }

std::string FormatSessionFile(const NetplayLobby::Plan& plan, int64_t created) {
  std::string text;
  text += "created=" + std::to_string(created) + "\n";
  text += "id=" + std::to_string(plan.id) + "\n";
  text += "slot=" + std::to_string(unsigned{plan.slot}) + "\n";
  text += "players=" + std::to_string(unsigned{plan.players}) + "\n";
  text += "delay=" + std::to_string(plan.delay) + "\n";
  text += "host=" + SingleLine(plan.host) + "\n";
  text += "file=" + std::to_string(plan.file) + "\n";
  for (const std::string& name : plan.names) text += "name=" + SingleLine(name) + "\n";
  return text;
}

SessionFileVerdict ReadSessionFile(std::string_view text, int64_t now, SessionFileContents& contents,
                                   std::string& reason) {
  contents = SessionFileContents{};
  reason.clear();
  if (text.find('\0') != std::string_view::npos) {
    reason = "it holds a NUL byte";
    return SessionFileVerdict::kMalformed;
  }
  std::map<std::string, std::string, std::less<>> values;
  std::vector<std::string> names;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "name") {
      names.emplace_back(value);
    } else {
      values[std::string(key)] = std::string(value);
    }
  }
  // A key that is there must hold a number of its kind; a missing one reads 0.
  const auto number = [&](const char* key, auto& value) {
    const auto found = values.find(key);
    if (found == values.end()) return true;
    if (ParseNumber(found->second, value)) return true;
    reason = std::string("bad value for ") + key + ": \"" + found->second + "\"";
    return false;
  };

  int64_t created = 0;
  if (!number("created", created)) return SessionFileVerdict::kMalformed;
  if (created < 1 || created < now - kMaxSessionFileAgeSeconds || created > now + kMaxSessionFileLeadSeconds) {
    reason = "created " + std::to_string(created) + ", now " + std::to_string(now);
    return SessionFileVerdict::kStale;
  }
  uint64_t id = 0;
  uint32_t slot = 0;
  uint32_t players = 0;
  uint32_t delay = 0;
  int32_t file = 0;
  if (!number("id", id) || !number("slot", slot) || !number("players", players) || !number("delay", delay) ||
      !number("file", file)) {
    return SessionFileVerdict::kMalformed;
  }
  const auto host = values.find("host");
  const std::string hostText = host != values.end() ? host->second : std::string();

  if (id == 0) {
    reason = "no session id";
  } else if (players < 2 || players > kMaxPlayers) {
    reason = "players " + std::to_string(players) + " is not 2 to 4";
  } else if (slot >= players) {
    reason = "slot " + std::to_string(slot) + " of " + std::to_string(players) + " players";
  } else if (delay == 0 || delay > NetplaySession::kMaxInputDelayFrames) {
    reason = "input delay " + std::to_string(delay) + " is not 1 to " +
             std::to_string(NetplaySession::kMaxInputDelayFrames) + " (the input rings hold 512 frames)";
  } else if (slot != 0 && hostText.empty()) {
    reason = "a guest without a host address";
  }
  if (!reason.empty()) return SessionFileVerdict::kInvalid;

  contents.config.sessionId = id;
  contents.config.slot = static_cast<uint8_t>(slot);
  contents.config.playerCount = static_cast<uint8_t>(players);
  contents.config.inputDelayFrames = delay;
  contents.config.host = hostText;
  contents.file = file;
  contents.names = std::move(names);
  return SessionFileVerdict::kValid;
}

std::string FormatHostMarker(const std::optional<SaveState>& normalSave) {
  std::string text = "1\n";
  if (!normalSave) return text;
  if (!normalSave->present) return text + std::string(kNormalSaveKey) + "=absent\n";
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(normalSave->hash));
  return text + std::string(kNormalSaveKey) + "=" + std::to_string(normalSave->size) + ":" + hash + "\n";
}

std::optional<SaveState> ReadHostMarker(std::string_view text) {
  if (text.size() > kMaxHostMarkerBytes) return std::nullopt;
  std::optional<std::string_view> value;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || line.substr(0, equals) != kNormalSaveKey) continue;
    if (value) return std::nullopt;  // two notes: neither can be trusted
    value = line.substr(equals + 1);
  }
  if (!value) return std::nullopt;
  if (*value == "absent") return SaveState{};
  const size_t colon = value->find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view size = value->substr(0, colon);
  const std::string_view hash = value->substr(colon + 1);
  SaveState state{.present = true};
  if (hash.size() != 16 || hash.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  if (!ParseNumber(std::string(size), state.size)) return std::nullopt;
  if (std::from_chars(hash.data(), hash.data() + hash.size(), state.hash, 16).ec != std::errc{}) return std::nullopt;
  return state;
}

bool Restart(const NetplayLobby::Plan& plan) {
  const fs::path nand = SessionNand();
  // A save from a session hosted here that could not be carried back yet
  // lives only in the session NAND, which is about to be emptied.
  if (!CarryHostedSaveBack("kept the save from the last session you hosted")) {
    std::fprintf(stderr, "[runtime] netplay: not starting a session: the save from the last one you hosted is only "
                         "in %s\n",
                 RuntimeConfigFile::PathToUtf8(nand / kSharedSavePath).c_str());
    return false;
  }
  {
    std::error_code ignored;
    fs::remove_all(nand, ignored);
    fs::create_directories(nand, ignored);
  }
  // The map keeps its files in path order.
  for (const auto& [relative, bytes] : plan.files) {
    const std::optional<fs::path> inside = InsideSessionNand(relative);
    std::error_code error;
    if (inside) {
      const fs::path target = nand / *inside;
      fs::create_directories(target.parent_path(), error);
      error = platform::WriteFileAtomically(
          target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), true);
    }
    if (!inside || error) {
      std::fprintf(stderr, "[runtime] netplay: could not write %s\n", SingleLine(relative).c_str());
      return false;
    }
  }
  {
    std::error_code ignored;
    fs::create_directories(NetplayDirectory(), ignored);
  }
  if (const std::error_code error = platform::WriteFileAtomically(SessionFile(), FormatSessionFile(plan, Now()), true)) {
    std::fprintf(stderr, "[runtime] netplay: could not write the session file (%s)\n", error.message().c_str());
    return false;
  }
  std::fprintf(stderr, "[runtime] netplay: restarting into session %llu as player %u of %u\n",
               static_cast<unsigned long long>(plan.id), unsigned{plan.slot} + 1U, unsigned{plan.players});
  if (g_netplayStartHooks.flushWindowPlacement != nullptr) g_netplayStartHooks.flushWindowPlacement(true);
  RestartProcess();
}

void RestartProcess() {
  const fs::path program = g_restartProgramForTesting ? *g_restartProgramForTesting : platform::RunningProgramImage();
  // What the program sees as its own name: its real path, as it was started.
  std::string name = program.string();
  if (!g_restartProgramForTesting) {
    if (const std::optional<fs::path> path = platform::ExecutablePath()) name = path->string();
  }
  // An ending already under way on another thread (the auto-exit timer's)
  // keeps its exit code, and no second copy of the game starts under it.
  ProcessExit::ClaimOrWait();
  if (g_netplayStartHooks.flushPipelineCache != nullptr) g_netplayStartHooks.flushPipelineCache();
  if (g_netplayStartHooks.endProcessTranscript != nullptr) g_netplayStartHooks.endProcessTranscript();
  const platform::Status started = platform::StartProgram(program, {name});
  if (!started) {
    std::fprintf(stderr, "[runtime] netplay: could not start the game again (error %lu)\n",
                 static_cast<unsigned long>(started.code()));
  }
  // Exit code 0 also after a failed start: the user chose to leave this run.
  platform::ExitProcessNow(0);
}

bool TakePendingSession(NetplaySession::Config& config, int& file) {
  g_isHost = false;  // until a session is taken
  const fs::path path = SessionFile();
  std::ifstream in(path, std::ios::binary);
  if (!in || !RegularFile(path)) {
    RecoverHostSave();
    return false;
  }
  std::string text(kMaxSessionFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  const bool readFailed = in.bad();
  text.resize(static_cast<size_t>(in.gcount()));
  in.close();
  RemoveIgnoringErrors(path);

  SessionFileContents contents;
  std::string reason;
  SessionFileVerdict verdict = SessionFileVerdict::kMalformed;
  if (readFailed) {
    reason = "it could not be read";
  } else if (text.size() > kMaxSessionFileBytes) {
    reason = "it is larger than " + std::to_string(kMaxSessionFileBytes) + " bytes";
  } else {
    verdict = ReadSessionFile(text, Now(), contents, reason);
  }
  switch (verdict) {
    case SessionFileVerdict::kStale:
      std::fputs("[runtime] netplay: ignoring a stale session file\n", stderr);
      return false;
    case SessionFileVerdict::kMalformed:
      std::fprintf(stderr, "[runtime] netplay: ignoring a malformed session file (%s)\n", reason.c_str());
      return false;
    case SessionFileVerdict::kInvalid:
      std::fprintf(stderr, "[runtime] netplay: ignoring an invalid session file (%s)\n", reason.c_str());
      return false;
    case SessionFileVerdict::kValid:
      break;
  }
  const bool host = contents.config.slot == 0;
  if (host) {
    // The marker notes the save the session begins from: the plan's copy of
    // the normal save, taken when the lobby started the session. The normal
    // save as it is now may be newer (the game saved while the plan went
    // out) and is then not in the session's save. A marker already there
    // belongs to an earlier hosted session whose save is still in the
    // session NAND: what it noted is what that save grew from, so it stays.
    // Without a marker nothing carries the session's save back, and the
    // next hosted session empties the session NAND over it: no session.
    std::error_code ignored;
    if (!fs::exists(fs::symlink_status(HostMarker(), ignored))) {
      fs::create_directories(SessionNand(), ignored);
      const std::optional<SaveState> begunFrom = SaveStateAt(SessionNand() / kSharedSavePath);
      if (const std::error_code error =
              platform::WriteFileAtomically(HostMarker(), FormatHostMarker(begunFrom), true)) {
        std::fprintf(stderr,
                     "[runtime] netplay: not hosting session %llu: could not write %s (%s), which carries the "
                     "session's save back\n",
                     static_cast<unsigned long long>(contents.config.sessionId),
                     RuntimeConfigFile::PathToUtf8(HostMarker()).c_str(), error.message().c_str());
        return false;
      }
    }
  }
  config = contents.config;
  file = contents.file;
  g_names = std::move(contents.names);
  g_isHost = host;
  RuntimeNandPath::NandRootOverride() = SessionNand();
  return true;
}

bool CarryHostedSaveBack(const char* what) {
  const fs::path marker = HostMarker();
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(marker, ec))) return true;
  const fs::path save = SessionNand() / kSharedSavePath;
  if (RegularFile(save)) {
    const fs::path target = NormalNandRoot() / kSharedSavePath;
    fs::path destination = target;
    if (const std::error_code error = PlaceSessionSave(save, target, what, destination)) {
      std::fprintf(stderr, "[runtime] netplay: %s (%s)\n", what, error.message().c_str());
      // The marker stays, so the next start tries again, and nothing empties
      // the session NAND while it holds the only copy.
      std::fprintf(stderr,
                   "[runtime] netplay: the save is still in %s; it goes to %s at the next start that can write "
                   "there\n",
                   RuntimeConfigFile::PathToUtf8(save).c_str(), RuntimeConfigFile::PathToUtf8(destination).c_str());
      return false;
    }
  }
  RemoveIgnoringErrors(marker);
  return true;
}

void RecoverHostSave() { (void)CarryHostedSaveBack("kept the save from the last session you hosted"); }

void PrepareToLeave() {
  if (g_isHost) {
    RuntimeNandPath::NandRootOverride().clear();
    (void)CarryHostedSaveBack("kept the session's save");
  }
  RemoveIgnoringErrors(SessionFile());
}

void EndSession() {
  PrepareToLeave();
  if (g_netplayStartHooks.flushWindowPlacement != nullptr) g_netplayStartHooks.flushWindowPlacement(true);
  RestartProcess();
}

}  // namespace NetplayStart

namespace NetplayStartTesting {
void SetFolders(std::optional<fs::path> applicationData, std::optional<fs::path> normalNandRoot) {
  g_applicationDataForTesting = std::move(applicationData);
  g_normalNandRootForTesting = std::move(normalNandRoot);
}
void SetClock(int64_t (*now)()) { g_clockForTesting = now; }
void SetRestartProgram(std::optional<fs::path> program) { g_restartProgramForTesting = std::move(program); }
bool HostsSession() { return g_isHost; }
}  // namespace NetplayStartTesting
