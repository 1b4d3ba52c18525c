// The session hand-over by restart: the session file's text, taking a pending
// session at start, the host's save carried back, and the restart itself,
// which runs in a forked child whose restarted copy (this test program again,
// see the probe below) reports what it received.
#include "runtime/netplay/netplay_start.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/cpu/process_exit.h"
#include "runtime/netplay/netplay_start_testing.h"
#include "runtime/wii/nand_root.h"
#include "tests/config/config_test_support.h"
#include "tests/support/killed_child.h"

namespace {
using namespace config_test;
using NetplayStart::SessionFileVerdict;

constexpr const char* kProbeVariable = "FERROWICK_NETPLAY_RESTART_PROBE";
// A descriptor the restarting process holds open (without close-on-exec).
constexpr int kHeldDescriptor = 57;

// The restarted copy of this program: before any test runs, it writes what it
// received to standard output and ends.
const bool g_probeRan = [] {
  if (std::getenv(kProbeVariable) == nullptr) return false;
  std::string report = "probe argv:";
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  for (std::string argument; std::getline(cmdline, argument, '\0');) report += " [" + argument + "]";
  report += "\nprobe held descriptor: ";
  report += ::fcntl(kHeldDescriptor, F_GETFD) == -1 ? "closed" : "open";
  report += "\nprobe folder: " + fs::current_path().string() + "\n";
  (void)!::write(1, report.data(), report.size());
  std::_Exit(0);
}();

int64_t g_now = 1'700'000'000;
int64_t TestClock() { return g_now; }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Folders in a temporary place, the clock fixed, the NAND root override and
// the hooks put back afterwards.
class NetplayStartTest : public testing::Test {
 protected:
  void SetUp() override {
    g_now = 1'700'000'000;
    NetplayStartTesting::SetFolders(temp_.path() / "data", temp_.path() / "nand");
    NetplayStartTesting::SetClock(&TestClock);
    RuntimeNandPath::NandRootOverride().clear();
  }
  void TearDown() override {
    NetplayStartTesting::SetFolders(std::nullopt, std::nullopt);
    NetplayStartTesting::SetClock(nullptr);
    NetplayStartTesting::SetRestartProgram(std::nullopt);
    RuntimeNandPath::NandRootOverride().clear();
    g_netplayStartHooks = NetplayStartHooks{};
  }
  fs::path NormalSave() const { return temp_.path() / "nand" / NetplayStart::kSharedSavePath; }
  fs::path SessionSave() const { return NetplayStart::SessionNand() / NetplayStart::kSharedSavePath; }
  // What the lobby and Restart leave for the restarted program: the session
  // file, and the session NAND holding the plan's copy of the normal save
  // (when there is one), which the session begins from.
  void HandOver(const NetplayLobby::Plan& plan) const {
    if (fs::exists(NormalSave())) WriteFile(SessionSave(), ReadFile(NormalSave()));
    WriteFile(NetplayStart::SessionFile(), NetplayStart::FormatSessionFile(plan, g_now));
  }

  TempFolder temp_;
};

NetplayLobby::Plan HostPlan() {
  NetplayLobby::Plan plan;
  plan.id = 77;
  plan.slot = 0;
  plan.players = 2;
  plan.delay = 4;
  plan.file = 2;
  plan.names = {"Ada", "Bo"};
  plan.files = {{"title/00010000/4b515645/data/wiitq9r.sav", {1, 2, 3}}, {"shared2/a.bin", {9}}};
  return plan;
}

NetplayLobby::Plan LongDelayPlan() {
  NetplayLobby::Plan plan = HostPlan();
  plan.delay = 384;
  return plan;
}

// ---- The session file's text.

TEST(SessionFileText, Verdicts) {
  constexpr int64_t kNow = 1'700'000'000;
  const std::string now = std::to_string(kNow);
  const std::string valid = "id=5\nslot=1\nplayers=3\ndelay=4\nhost=10.0.0.2:52130\nfile=-1\n";
  struct Case {
    const char* name;
    std::string text;
    SessionFileVerdict verdict;
  };
  const Case cases[] = {
      {"fresh", "created=" + now + "\n" + valid, SessionFileVerdict::kValid},
      {"120 s old", "created=" + std::to_string(kNow - 120) + "\n" + valid, SessionFileVerdict::kValid},
      {"121 s old", "created=" + std::to_string(kNow - 121) + "\n" + valid, SessionFileVerdict::kStale},
      {"5 s ahead", "created=" + std::to_string(kNow + 5) + "\n" + valid, SessionFileVerdict::kValid},
      {"6 s ahead", "created=" + std::to_string(kNow + 6) + "\n" + valid, SessionFileVerdict::kStale},
      {"created 0", "created=0\n" + valid, SessionFileVerdict::kStale},
      {"no date", valid, SessionFileVerdict::kStale},
      {"date not a number", "created=soon\n" + valid, SessionFileVerdict::kMalformed},
      {"slot with a tail", "created=" + now + "\n" + valid + "slot=1x\n", SessionFileVerdict::kMalformed},
      {"negative id", "created=" + now + "\n" + valid + "id=-1\n", SessionFileVerdict::kMalformed},
      {"id beyond 64 bits", "created=" + now + "\n" + valid + "id=18446744073709551616\n",
       SessionFileVerdict::kMalformed},
      {"empty delay", "created=" + now + "\n" + valid + "delay=\n", SessionFileVerdict::kMalformed},
      {"a NUL byte", "created=" + now + "\n" + valid + std::string("name=a\0b\n", 9), SessionFileVerdict::kMalformed},
      {"players 9", "created=" + now + "\n" + valid + "players=9\n", SessionFileVerdict::kInvalid},
      {"players 1", "created=" + now + "\n" + valid + "slot=0\nplayers=1\n", SessionFileVerdict::kInvalid},
      {"delay 0", "created=" + now + "\n" + valid + "delay=0\n", SessionFileVerdict::kInvalid},
      {"delay 255", "created=" + now + "\n" + valid + "delay=255\n", SessionFileVerdict::kValid},
      {"delay 256", "created=" + now + "\n" + valid + "delay=256\n", SessionFileVerdict::kInvalid},
      {"delay 384", "created=" + now + "\n" + valid + "delay=384\n", SessionFileVerdict::kInvalid},
      {"delay 511", "created=" + now + "\n" + valid + "delay=511\n", SessionFileVerdict::kInvalid},
      {"delay 512", "created=" + now + "\n" + valid + "delay=512\n", SessionFileVerdict::kInvalid},
      {"slot 2 of 2", "created=" + now + "\n" + valid + "players=2\nslot=2\n", SessionFileVerdict::kInvalid},
      {"no id", "created=" + now + "\n" + valid + "id=0\n", SessionFileVerdict::kInvalid},
      {"guest without host", "created=" + now + "\n" + valid + "host=\n", SessionFileVerdict::kInvalid},
      {"host with empty host", "created=" + now + "\n" + valid + "slot=0\nhost=\n", SessionFileVerdict::kValid},
      {"empty file", "", SessionFileVerdict::kStale},
  };
  for (const Case& c : cases) {
    NetplayStart::SessionFileContents contents;
    std::string reason;
    EXPECT_EQ(NetplayStart::ReadSessionFile(c.text, kNow, contents, reason), c.verdict) << c.name;
    EXPECT_EQ(reason.empty(), c.verdict == SessionFileVerdict::kValid) << c.name << ": " << reason;
  }
}

// Later lines replace earlier ones, names keep their order, lines without "="
// are skipped, "\r\n" reads as "\n", and the config starts from its defaults.
TEST(SessionFileText, ValuesOfAValidFile) {
  const std::string text =
      "created=100\r\nid=1\r\nid=9\nslot=2\nplayers=4\ndelay=255\nhost=h:1\nfile=-3\nname=x\nname\n"
      "name=y=z\r\nextra=ignored\n";
  NetplayStart::SessionFileContents contents;
  std::string reason;
  ASSERT_EQ(NetplayStart::ReadSessionFile(text, 100, contents, reason), SessionFileVerdict::kValid) << reason;
  EXPECT_EQ(contents.config.sessionId, 9u);
  EXPECT_EQ(contents.config.slot, 2);
  EXPECT_EQ(contents.config.playerCount, 4);
  EXPECT_EQ(contents.config.inputDelayFrames, 255u);
  EXPECT_EQ(contents.config.host, "h:1");
  EXPECT_EQ(contents.config.port, 0);
  EXPECT_FALSE(contents.config.autopilot);
  EXPECT_EQ(contents.file, -3);
  EXPECT_EQ(contents.names, (std::vector<std::string>{"x", "y=z"}));
}

// What Restart writes reads back the same; a line break inside a name or the
// host cannot add a line of its own, and a NUL byte in a member's name (it
// comes from the network) cannot make the file unreadable.
TEST(SessionFileText, WrittenPlanReadsBack) {
  NetplayLobby::Plan plan = HostPlan();
  plan.slot = 1;
  plan.host = "10.0.0.1:52130\nslot=0";
  plan.names = {"Ada\nid=5", "Bo\r", std::string("C\0d", 3)};
  const std::string text = NetplayStart::FormatSessionFile(plan, 1234);
  EXPECT_EQ(text,
            "created=1234\nid=77\nslot=1\nplayers=2\ndelay=4\nhost=10.0.0.1:52130 slot=0\nfile=2\n"
            "name=Ada id=5\nname=Bo \nname=C d\n");
  NetplayStart::SessionFileContents contents;
  std::string reason;
  ASSERT_EQ(NetplayStart::ReadSessionFile(text, 1234, contents, reason), SessionFileVerdict::kValid) << reason;
  EXPECT_EQ(contents.config.sessionId, 77u);
  EXPECT_EQ(contents.config.slot, 1);
  EXPECT_EQ(contents.names, (std::vector<std::string>{"Ada id=5", "Bo ", "C d"}));
}

// ---- The host marker's text.

TEST(HostMarkerText, WrittenStatesReadBackAndAnythingElseReadsAsUnknown) {
  using NetplayStart::SaveState;
  EXPECT_EQ(NetplayStart::FormatHostMarker(std::nullopt), "1\n");
  EXPECT_EQ(NetplayStart::FormatHostMarker(SaveState{}), "1\nnormal-save=absent\n");
  const SaveState state{.present = true, .size = 3, .hash = 0xFF};
  EXPECT_EQ(NetplayStart::FormatHostMarker(state), "1\nnormal-save=3:00000000000000ff\n");
  struct Case {
    const char* name;
    std::string text;
    std::optional<SaveState> state;
  };
  const Case cases[] = {
      {"an older build's marker", "1\n", std::nullopt},
      {"an empty marker", "", std::nullopt},
      {"absent", "1\nnormal-save=absent\n", SaveState{}},
      {"a state", "1\nnormal-save=3:00000000000000ff\n", state},
      {"Windows line ends", "1\r\nnormal-save=3:00000000000000ff\r\n", state},
      {"no line end, no first line", "normal-save=3:00000000000000ff", state},
      {"upper-case digits", "1\nnormal-save=3:00000000000000FF\n", std::nullopt},
      {"fifteen digits", "1\nnormal-save=3:0000000000000ff\n", std::nullopt},
      {"a signed size", "1\nnormal-save=+3:00000000000000ff\n", std::nullopt},
      {"no size", "1\nnormal-save=:00000000000000ff\n", std::nullopt},
      {"no colon", "1\nnormal-save=300000000000000ff\n", std::nullopt},
      {"a blank in the value", "1\nnormal-save=absent \n", std::nullopt},
      {"two notes, even alike", "1\nnormal-save=absent\nnormal-save=absent\n", std::nullopt},
      {"another key only", "1\nnormal=absent\n", std::nullopt},
      {"too large", "1\nnormal-save=absent\n" + std::string(4096, '#'), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(NetplayStart::ReadHostMarker(c.text), c.state) << c.name;
}

// ---- Taking a pending session at start.

TEST_F(NetplayStartTest, HostSessionIsTakenOnce) {
  WriteFile(NetplayStart::SessionFile(), NetplayStart::FormatSessionFile(HostPlan(), g_now - 3));
  NetplaySession::Config config;
  config.autopilot = true;
  config.port = 9;
  int file = 0;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(NetplayStart::TakePendingSession(config, file));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(config.sessionId, 77u);
  EXPECT_EQ(config.slot, 0);
  EXPECT_EQ(config.playerCount, 2);
  EXPECT_EQ(config.inputDelayFrames, 4u);
  EXPECT_EQ(config.port, 0) << "reset to the defaults first";
  EXPECT_FALSE(config.autopilot);
  EXPECT_EQ(file, 2);
  EXPECT_EQ(NetplayStart::SessionNames(), (std::vector<std::string>{"Ada", "Bo"}));
  EXPECT_TRUE(NetplayStartTesting::HostsSession());
  EXPECT_EQ(ReadFile(NetplayStart::HostMarker()), "1\nnormal-save=absent\n") << "no normal save yet";
  EXPECT_EQ(RuntimeNandPath::NandRootOverride(), NetplayStart::SessionNand());
  EXPECT_FALSE(fs::exists(NetplayStart::SessionFile()));
  EXPECT_FALSE(NetplayStart::TakePendingSession(config, file)) << "the file was consumed";
}

// A host marker already there (a session file placed while an earlier hosted
// session's save still waits) keeps what it noted: that save grew from the
// normal save as it was then, not as it is now.
TEST_F(NetplayStartTest, AMarkerAlreadyThereKeepsWhatItNoted) {
  for (const std::string noted : {"1\n", "1\nnormal-save=absent\n"}) {
    WriteFile(NetplayStart::HostMarker(), noted);
    WriteFile(NormalSave(), "newer");
    WriteFile(NetplayStart::SessionFile(), NetplayStart::FormatSessionFile(HostPlan(), g_now));
    NetplaySession::Config config;
    int file = 0;
    ASSERT_TRUE(NetplayStart::TakePendingSession(config, file));
    EXPECT_EQ(ReadFile(NetplayStart::HostMarker()), noted);
    RuntimeNandPath::NandRootOverride().clear();
  }
}

// Mend: a host marker that could not be written (a full disk) was ignored,
// so the session ran on a save that nothing carried back at its end, and
// the next hosted session emptied the session NAND over it. The host now
// starts no session, says so, and plays on its own save.
TEST_F(NetplayStartTest, AHostMarkerThatCannotBeWrittenStartsNoSession) {
  WriteFile(NormalSave(), "mine");
  HandOver(HostPlan());
  fs::create_directories(NetplayStart::HostMarker().string() + ".tmp");  // where the marker is written first
  NetplaySession::Config config;
  int file = 0;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(NetplayStart::TakePendingSession(config, file));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] netplay: not hosting session 77: could not write " +
                NetplayStart::HostMarker().string() + " (Is a directory), which carries the session's save back\n");
  EXPECT_FALSE(NetplayStartTesting::HostsSession());
  EXPECT_TRUE(RuntimeNandPath::NandRootOverride().empty()) << "the game plays on the normal NAND";
  EXPECT_FALSE(fs::exists(NetplayStart::SessionFile()));
  EXPECT_EQ(ReadFile(NormalSave()), "mine");

  // A guest writes no marker and starts its session as before.
  NetplayLobby::Plan guest = HostPlan();
  guest.slot = 1;
  guest.host = "10.0.0.1:52130";
  HandOver(guest);
  EXPECT_TRUE(NetplayStart::TakePendingSession(config, file));
}

// Refused files are deleted, leave the NAND root alone and say why in one line.
TEST_F(NetplayStartTest, RefusedFilesAreDeletedWithALine) {
  NetplayLobby::Plan guest = HostPlan();
  guest.slot = 1;
  struct Case {
    const char* name;
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {"stale", NetplayStart::FormatSessionFile(HostPlan(), g_now - 121),
       "[runtime] netplay: ignoring a stale session file\n"},
      {"malformed", "created=" + std::to_string(g_now) + "\nid=7q\n",
       "[runtime] netplay: ignoring a malformed session file (bad value for id: \"7q\")\n"},
      {"guest without host", NetplayStart::FormatSessionFile(guest, g_now),
       "[runtime] netplay: ignoring an invalid session file (a guest without a host address)\n"},
      {"delay the rings cannot carry", NetplayStart::FormatSessionFile(LongDelayPlan(), g_now),
       "[runtime] netplay: ignoring an invalid session file (input delay 384 is not 1 to 255 (the input rings hold "
       "512 frames))\n"},
      {"too large", std::string(NetplayStart::kMaxSessionFileBytes + 1, 'x'),
       "[runtime] netplay: ignoring a malformed session file (it is larger than 65536 bytes)\n"},
  };
  for (const Case& c : cases) {
    WriteFile(NetplayStart::SessionFile(), c.text);
    NetplaySession::Config config;
    int file = 0;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(NetplayStart::TakePendingSession(config, file)) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.name;
    EXPECT_FALSE(fs::exists(NetplayStart::SessionFile())) << c.name;
    EXPECT_TRUE(RuntimeNandPath::NandRootOverride().empty()) << c.name;
    EXPECT_FALSE(fs::exists(NetplayStart::HostMarker())) << c.name;
  }
}

// A start without a session file after a hosted session that did not end
// through EndSession: the shared save goes back to the normal NAND (only when
// there is one), and the marker goes. A marker an older build wrote notes
// nothing of the normal save: one that is there now may be newer than the
// session, so both are kept.
TEST_F(NetplayStartTest, StartWithoutSessionFileRecoversTheHostedSave) {
  enum class Marker { kNone, kOlderBuild, kNotedAtStart };
  struct Case {
    const char* name;
    Marker marker;
    bool save;
    bool normalFolder;  // the normal NAND has the save's folder
    std::string line;
    std::string normalSave;
    std::string keptSave;  // beside the normal one; empty: none
  };
  const std::string kept = NormalSave().string() + ".hosted-session";
  const Case cases[] = {
      {"no marker", Marker::kNone, true, true, "", "old", ""},
      {"marker, no save", Marker::kOlderBuild, false, true, "", "old", ""},
      {"marker and save", Marker::kNotedAtStart, true, true,
       "[runtime] netplay: kept the save from the last session you hosted (ok)\n", "session", ""},
      {"an older build's marker and a normal save", Marker::kOlderBuild, true, true,
       "[runtime] netplay: kept the save from the last session you hosted beside yours, which may have changed since "
       "the session began (its start left no note) (yours: " +
           NormalSave().string() + ", the session's: " + kept + ")\n",
       "old", "session"},
      {"no folder to copy into yet", Marker::kOlderBuild, true, false,
       "[runtime] netplay: kept the save from the last session you hosted (ok)\n", "session", ""},
  };
  for (const Case& c : cases) {
    fs::remove_all(temp_.path());
    if (c.normalFolder) WriteFile(NormalSave(), "old");
    if (c.marker == Marker::kOlderBuild) WriteFile(NetplayStart::HostMarker(), "1\n");
    if (c.marker == Marker::kNotedAtStart) {
      NetplaySession::Config config;
      int file = 0;
      HandOver(HostPlan());
      ASSERT_TRUE(NetplayStart::TakePendingSession(config, file)) << c.name;
      RuntimeNandPath::NandRootOverride().clear();
    }
    if (c.save) WriteFile(SessionSave(), "session");
    NetplaySession::Config config;
    int file = 0;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(NetplayStart::TakePendingSession(config, file)) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.name;
    EXPECT_EQ(ReadFile(NormalSave()), c.normalSave) << c.name;
    EXPECT_EQ(ReadFile(kept), c.keptSave) << c.name;
    EXPECT_FALSE(fs::exists(NetplayStart::HostMarker())) << c.name;
    EXPECT_TRUE(RuntimeNandPath::NandRootOverride().empty()) << c.name;
  }
}

// A copy-back that cannot be made loses nothing: the marker and the session's
// copy stay, the lines say where the save is, and neither the next start nor
// a new session's restart empties the session NAND; the first start that can
// write the normal NAND carries the save over.
TEST_F(NetplayStartTest, AFailedCopyBackKeepsTheSaveUntilItCanBeMade) {
  const fs::path normal = temp_.path() / "nand";
  WriteFile(NetplayStart::SessionFile(), NetplayStart::FormatSessionFile(HostPlan(), g_now));
  NetplaySession::Config config;
  int file = 0;
  ASSERT_TRUE(NetplayStart::TakePendingSession(config, file));
  WriteFile(SessionSave(), "played");
  // The normal NAND root is a file: no folder can be made below it.
  WriteFile(normal, "not a folder");
  const std::string kept = "[runtime] netplay: the save is still in " + SessionSave().string() + "; it goes to " +
                           NormalSave().string() + " at the next start that can write there\n";

  testing::internal::CaptureStderr();
  NetplayStart::PrepareToLeave();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[runtime] netplay: kept the session's save (Not a directory)\n" + kept);
  EXPECT_TRUE(fs::exists(NetplayStart::HostMarker()));
  EXPECT_EQ(ReadFile(SessionSave()), "played");
  EXPECT_TRUE(RuntimeNandPath::NandRootOverride().empty());

  // The restarted program, without a session file.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(NetplayStart::TakePendingSession(config, file));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] netplay: kept the save from the last session you hosted (Not a directory)\n" + kept);
  EXPECT_TRUE(fs::exists(NetplayStart::HostMarker()));
  EXPECT_EQ(ReadFile(SessionSave()), "played");

  // A new session would empty the session NAND: refused.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(NetplayStart::Restart(HostPlan()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] netplay: kept the save from the last session you hosted (Not a directory)\n" + kept +
                "[runtime] netplay: not starting a session: the save from the last one you hosted is only in " +
                SessionSave().string() + "\n");
  EXPECT_EQ(ReadFile(SessionSave()), "played");
  EXPECT_FALSE(fs::exists(NetplayStart::SessionFile()));

  // Once the normal NAND can take it, the next start carries it over.
  fs::remove(normal);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(NetplayStart::TakePendingSession(config, file));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] netplay: kept the save from the last session you hosted (ok)\n");
  EXPECT_EQ(ReadFile(NormalSave()), "played");
  EXPECT_FALSE(fs::exists(NetplayStart::HostMarker()));
}

// The player's road after a failed copy-back: the game runs on the normal NAND,
// the cause goes away during that run and the player saves there. The next
// start must not copy the older session save over that newer progress: both
// are kept, and one line names both.
TEST_F(NetplayStartTest, AFailedCopyBackNeverGoesOverNewerProgress) {
  const fs::path normal = temp_.path() / "nand";
  WriteFile(NormalSave(), "progress-before");
  WriteFile(NetplayStart::SessionFile(), NetplayStart::FormatSessionFile(HostPlan(), g_now));
  NetplaySession::Config config;
  int file = 0;
  ASSERT_TRUE(NetplayStart::TakePendingSession(config, file));
  WriteFile(SessionSave(), "session-progress");

  // A file in the normal NAND's place while the session ends and at the next
  // start: both copy-backs fail.
  fs::rename(normal, temp_.path() / "nand-away");
  WriteFile(normal, "in the way");
  testing::internal::CaptureStderr();
  NetplayStart::PrepareToLeave();
  EXPECT_FALSE(NetplayStart::TakePendingSession(config, file));
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(fs::exists(NetplayStart::HostMarker()));

  // During that run the file goes and the game saves newer progress.
  fs::remove(normal);
  fs::rename(temp_.path() / "nand-away", normal);
  WriteFile(NormalSave(), "NEWER-progress");

  testing::internal::CaptureStderr();
  EXPECT_FALSE(NetplayStart::TakePendingSession(config, file));
  const std::string log = testing::internal::GetCapturedStderr();
  const fs::path kept = NormalSave().string() + ".hosted-session";
  EXPECT_EQ(log, "[runtime] netplay: kept the save from the last session you hosted beside yours, which changed "
                 "since the session began (yours: " +
                     NormalSave().string() + ", the session's: " + kept.string() + ")\n");
  EXPECT_EQ(ReadFile(NormalSave()), "NEWER-progress");
  EXPECT_EQ(ReadFile(kept), "session-progress");
  EXPECT_FALSE(fs::exists(NetplayStart::HostMarker()));

  // Nothing is left to carry: a later start writes nothing.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(NetplayStart::TakePendingSession(config, file));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ReadFile(NormalSave()), "NEWER-progress");
}

// Every combination of what the marker noted, what the normal NAND holds now,
// the session's save and the kept names already taken, through a start
// without a session file, against a small model of the rule: the session's
// save goes over the normal one only when that is as it was when the session
// began (or absent with no note), sits beside it otherwise, under the first
// kept name free or already holding it; nothing that was there is lost.
TEST_F(NetplayStartTest, TheCarriedSaveNeverDestroysEitherSave) {
  enum class Marker { kOlderBuild, kNotedAbsent, kNotedA, kNotedB, kNotedACrLf, kBadNote, kTwoNotes };
  enum class Normal { kAbsent, kA, kB, kSessions, kFolder, kRootBlocked };
  enum class Kept { kFree, kFirstOther, kFirstSessions, kTwoOthers };
  const fs::path first = NormalSave().string() + ".hosted-session";
  const fs::path second = NormalSave().string() + ".hosted-session-2";
  const fs::path third = NormalSave().string() + ".hosted-session-3";
  int cases = 0;
  for (const Marker marker : {Marker::kOlderBuild, Marker::kNotedAbsent, Marker::kNotedA, Marker::kNotedB,
                              Marker::kNotedACrLf, Marker::kBadNote, Marker::kTwoNotes}) {
    for (const Normal normal :
         {Normal::kAbsent, Normal::kA, Normal::kB, Normal::kSessions, Normal::kFolder, Normal::kRootBlocked}) {
      for (const bool sessionSave : {false, true}) {
        for (const Kept kept : {Kept::kFree, Kept::kFirstOther, Kept::kFirstSessions, Kept::kTwoOthers}) {
          const std::string name = "marker " + std::to_string(int(marker)) + ", normal " +
                                   std::to_string(int(normal)) + ", session save " + std::to_string(sessionSave) +
                                   ", kept " + std::to_string(int(kept));
          SCOPED_TRACE(name);
          ++cases;
          fs::remove_all(temp_.path());
          // The session begins over the normal save it notes.
          const bool notesA = marker == Marker::kNotedA || marker == Marker::kNotedACrLf;
          if (notesA || marker == Marker::kNotedB) WriteFile(NormalSave(), notesA ? "A" : "B");
          if (marker == Marker::kNotedAbsent || notesA || marker == Marker::kNotedB) {
            NetplaySession::Config config;
            int file = 0;
            HandOver(HostPlan());
            ASSERT_TRUE(NetplayStart::TakePendingSession(config, file));
            RuntimeNandPath::NandRootOverride().clear();
            fs::remove_all(temp_.path() / "nand");
            fs::remove(SessionSave());
          }
          if (marker == Marker::kNotedACrLf) {
            std::string text = ReadFile(NetplayStart::HostMarker());
            for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, "\r");
            WriteFile(NetplayStart::HostMarker(), text);
          }
          if (marker == Marker::kOlderBuild) WriteFile(NetplayStart::HostMarker(), "1\n");
          if (marker == Marker::kBadNote) WriteFile(NetplayStart::HostMarker(), "1\nnormal-save=3:zz\n");
          if (marker == Marker::kTwoNotes) {
            WriteFile(NetplayStart::HostMarker(), "1\nnormal-save=absent\nnormal-save=absent\n");
          }
          // What the normal NAND and the session NAND hold now.
          if (sessionSave) WriteFile(SessionSave(), "S");
          switch (normal) {
            case Normal::kAbsent: break;
            case Normal::kA: WriteFile(NormalSave(), "A"); break;
            case Normal::kB: WriteFile(NormalSave(), "B"); break;
            case Normal::kSessions: WriteFile(NormalSave(), "S"); break;
            case Normal::kFolder: fs::create_directories(NormalSave()); break;
            case Normal::kRootBlocked: WriteFile(temp_.path() / "nand", "in the way"); break;
          }
          if (normal != Normal::kRootBlocked) {
            if (kept == Kept::kFirstOther || kept == Kept::kTwoOthers) WriteFile(first, "X");
            if (kept == Kept::kTwoOthers) WriteFile(second, "Y");
            if (kept == Kept::kFirstSessions) WriteFile(first, "S");
          }

          // The model.
          std::optional<std::string> noted;  // none: unknown; "" absent
          if (marker == Marker::kNotedAbsent) noted = "";
          if (notesA) noted = "A";
          if (marker == Marker::kNotedB) noted = "B";
          const std::string normalBefore = normal == Normal::kA ? "A" : normal == Normal::kB ? "B"
                                           : normal == Normal::kSessions ? "S" : "";
          const bool normalKnown = normal != Normal::kFolder;
          std::string normalAfter = normalBefore;
          std::map<fs::path, std::string> keptAfter;
          if (normal != Normal::kRootBlocked) {
            if (kept == Kept::kFirstOther || kept == Kept::kTwoOthers) keptAfter[first] = "X";
            if (kept == Kept::kTwoOthers) keptAfter[second] = "Y";
            if (kept == Kept::kFirstSessions) keptAfter[first] = "S";
          }
          bool fails = false;
          bool beside = false;
          if (sessionSave) {
            if (normal == Normal::kRootBlocked) {
              fails = true;
            } else if (normalKnown && normalBefore == "S") {
              // already there
            } else if (normalKnown && (noted ? *noted == normalBefore : normalBefore.empty())) {
              normalAfter = "S";
            } else {
              beside = true;
              for (const fs::path& slot : {first, second, third}) {
                if (!keptAfter.contains(slot)) {
                  keptAfter[slot] = "S";
                  break;
                }
                if (keptAfter[slot] == "S") break;
              }
            }
          }

          NetplaySession::Config config;
          int file = 0;
          testing::internal::CaptureStderr();
          EXPECT_FALSE(NetplayStart::TakePendingSession(config, file));
          const std::string log = testing::internal::GetCapturedStderr();
          if (normal != Normal::kFolder && normal != Normal::kRootBlocked) {
            EXPECT_EQ(ReadFile(NormalSave()), normalAfter);
            EXPECT_EQ(fs::exists(NormalSave()), !normalAfter.empty());
          }
          if (normal == Normal::kFolder) {
            EXPECT_TRUE(fs::is_directory(NormalSave()));
          }
          for (const fs::path& slot : {first, second, third}) {
            const auto found = keptAfter.find(slot);
            EXPECT_EQ(ReadFile(slot), found == keptAfter.end() ? "" : found->second) << slot;
            EXPECT_EQ(fs::exists(slot), found != keptAfter.end()) << slot;
          }
          EXPECT_EQ(fs::exists(NetplayStart::HostMarker()), fails);
          EXPECT_EQ(fs::exists(SessionSave()), sessionSave);
          if (!sessionSave) {
            EXPECT_EQ(log, "");
          } else if (fails) {
            EXPECT_NE(log.find("[runtime] netplay: the save is still in "), std::string::npos) << log;
          } else {
            EXPECT_EQ(log.find(" beside yours, which ") != std::string::npos, beside) << log;
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
          }
        }
      }
    }
  }
  EXPECT_EQ(cases, 7 * 6 * 2 * 4);
}

// The lobby copies the host's save into the plan as the session starts, and
// the restarted program begins the session from that copy. A save the game
// writes in between (while the plan goes out to the guests) is not in the
// session's save: carried back over it, that progress would be lost. The
// session's save goes over the normal one only when that is the save the
// session began from; otherwise both are kept.
TEST_F(NetplayStartTest, ASaveWrittenDuringTheHandOverIsNeverLost) {
  struct Case {
    const char* name;
    std::optional<std::string> planned;    // the normal save the plan copied
    std::optional<std::string> atRestart;  // the normal save when the restarted program starts
  };
  const Case cases[] = {
      {"unchanged", "A", "A"},
      {"no save, none made", std::nullopt, std::nullopt},
      {"changed", "A", "B"},
      {"made", std::nullopt, "B"},
      {"removed", "A", std::nullopt},
  };
  const fs::path kept = NormalSave().string() + ".hosted-session";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp_.path());
    if (c.planned) WriteFile(NormalSave(), *c.planned);
    HandOver(HostPlan());
    // The game saves before the process restarts.
    if (c.atRestart) {
      WriteFile(NormalSave(), *c.atRestart);
    } else {
      fs::remove(NormalSave());
    }
    NetplaySession::Config config;
    int file = 0;
    ASSERT_TRUE(NetplayStart::TakePendingSession(config, file));
    WriteFile(SessionSave(), "session");
    testing::internal::CaptureStderr();
    NetplayStart::PrepareToLeave();
    const std::string log = testing::internal::GetCapturedStderr();
    if (c.planned == c.atRestart) {
      EXPECT_EQ(log, "[runtime] netplay: kept the session's save (ok)\n");
      EXPECT_EQ(ReadFile(NormalSave()), "session");
      EXPECT_FALSE(fs::exists(kept));
    } else {
      EXPECT_NE(log.find("kept the session's save beside yours, which "), std::string::npos) << log;
      EXPECT_EQ(fs::exists(NormalSave()), c.atRestart.has_value());
      EXPECT_EQ(ReadFile(NormalSave()), c.atRestart.value_or(""));
      EXPECT_EQ(ReadFile(kept), "session");
    }
    EXPECT_FALSE(fs::exists(NetplayStart::HostMarker()));
  }
}

// A start killed anywhere while it carries the save back (in a child, at
// delays spread over the whole copy) leaves each save whole where it was or
// where it goes, and the next start finishes the work: the session's save
// over an unchanged normal save, or beside a changed one under one kept name.
TEST_F(NetplayStartTest, ACarryBackBrokenOffAnywhereLosesNeitherSave) {
  const std::string before(1 << 20, 'A');
  const std::string changed(1 << 20, 'B');
  const std::string session(1 << 20, 'S');
  const fs::path kept = NormalSave().string() + ".hosted-session";
  const fs::path second = NormalSave().string() + ".hosted-session-2";
  const auto prepare = [&](bool normalChanged) {
    fs::remove_all(temp_.path());
    WriteFile(NormalSave(), before);
    HandOver(HostPlan());
    NetplaySession::Config config;
    int file = 0;
    ASSERT_TRUE(NetplayStart::TakePendingSession(config, file));
    RuntimeNandPath::NandRootOverride().clear();
    WriteFile(SessionSave(), session);
    if (normalChanged) WriteFile(NormalSave(), changed);
  };
  const auto startInChild = [](int delayMicroseconds) {
    test_support::RunInChildKilledAfter(delayMicroseconds, [] { NetplayStart::RecoverHostSave(); });
  };
  // How long a whole carry-back takes here, so that the delays cover it.
  prepare(true);
  const auto began = std::chrono::steady_clock::now();
  startInChild(-1);
  const int whole = static_cast<int>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count());
  ASSERT_EQ(ReadFile(kept), session);

  constexpr int kRounds = 40;
  for (const bool normalChanged : {false, true}) {
    for (int round = 0; round < kRounds; ++round) {
      const int delay = whole * round / (kRounds - 10);  // the last rounds let it finish
      SCOPED_TRACE(std::string(normalChanged ? "changed" : "unchanged") + ", killed after " + std::to_string(delay) +
                   " us of " + std::to_string(whole));
      prepare(normalChanged);
      startInChild(delay);
      const std::string normalNow = ReadFile(NormalSave());
      if (normalChanged) {
        EXPECT_TRUE(normalNow == changed);
        EXPECT_TRUE(!fs::exists(kept) || ReadFile(kept) == session);
      } else {
        EXPECT_TRUE(normalNow == before || normalNow == session);
        EXPECT_FALSE(fs::exists(kept));
      }
      NetplaySession::Config config;
      int file = 0;
      testing::internal::CaptureStderr();
      EXPECT_FALSE(NetplayStart::TakePendingSession(config, file));
      testing::internal::GetCapturedStderr();
      EXPECT_TRUE(ReadFile(NormalSave()) == (normalChanged ? changed : session));
      EXPECT_TRUE(normalChanged ? ReadFile(kept) == session : !fs::exists(kept));
      EXPECT_FALSE(fs::exists(second));
      EXPECT_FALSE(fs::exists(NetplayStart::HostMarker()));
      EXPECT_FALSE(fs::exists(NormalSave().string() + ".tmp")) << "a write broken off is not left behind";
      EXPECT_FALSE(fs::exists(kept.string() + ".tmp"));
    }
  }
}

// An empty file is a save like any other: an empty session save is carried
// back, and an empty normal save is noted and told from a changed one.
TEST_F(NetplayStartTest, AnEmptySaveIsCarriedAndNotedLikeAnyOther) {
  for (const bool emptyNormal : {false, true}) {
    SCOPED_TRACE(emptyNormal ? "empty normal save" : "empty session save");
    fs::remove_all(temp_.path());
    WriteFile(NormalSave(), emptyNormal ? "" : "old");
    HandOver(HostPlan());
    NetplaySession::Config config;
    int file = 0;
    ASSERT_TRUE(NetplayStart::TakePendingSession(config, file));
    WriteFile(SessionSave(), emptyNormal ? "played" : "");
    testing::internal::CaptureStderr();
    NetplayStart::PrepareToLeave();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[runtime] netplay: kept the session's save (ok)\n");
    EXPECT_EQ(ReadFile(NormalSave()), emptyNormal ? "played" : "");
    EXPECT_FALSE(fs::exists(NetplayStart::HostMarker()));
  }
}

// Leaving a hosted session carries the save back and drops the session NAND as
// the root; a guest only loses the session file.
TEST_F(NetplayStartTest, PrepareToLeave) {
  for (const bool host : {true, false}) {
    NetplayLobby::Plan plan = HostPlan();
    if (!host) {
      plan.slot = 1;
      plan.host = "10.0.0.1:52130";
    }
    WriteFile(NormalSave(), "old");
    HandOver(plan);
    NetplaySession::Config config;
    int file = 0;
    ASSERT_TRUE(NetplayStart::TakePendingSession(config, file));
    WriteFile(SessionSave(), "played");
    WriteFile(NetplayStart::SessionFile(), "left over");
    testing::internal::CaptureStderr();
    NetplayStart::PrepareToLeave();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), host ? "[runtime] netplay: kept the session's save (ok)\n" : "");
    EXPECT_EQ(ReadFile(NormalSave()), host ? "played" : "old");
    EXPECT_EQ(RuntimeNandPath::NandRootOverride().empty(), host);
    EXPECT_FALSE(fs::exists(NetplayStart::HostMarker()));
    EXPECT_FALSE(fs::exists(NetplayStart::SessionFile()));
    RuntimeNandPath::NandRootOverride().clear();
  }
}

// ---- Restart.

// A plan file that would leave the session NAND, or land on the host marker
// (the next start without a session would then copy the plan's save over
// this machine's own), fails the restart: the process goes on, no session
// file is written.
TEST_F(NetplayStartTest, PlanPathsOutsideTheSessionNandFail) {
  for (const char* path : {"../escape.bin", "title/../../escape.bin", "/tmp/absolute.bin", "", ".", ".host", "./.host"}) {
    NetplayLobby::Plan plan = HostPlan();
    plan.files[path] = {1};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(NetplayStart::Restart(plan)) << path;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("[runtime] netplay: could not write ") + path + "\n");
    EXPECT_FALSE(fs::exists(NetplayStart::SessionFile())) << path;
    EXPECT_FALSE(fs::exists(temp_.path() / "data" / "escape.bin")) << path;
    EXPECT_FALSE(fs::exists(NetplayStart::HostMarker())) << path;
  }
}

// The restart in a forked child: the session NAND and file are written, the
// window placement is saved, the pipeline-cache rows are committed and the
// transcript ended before the new copy starts, and that copy gets no argument
// but its name, none of the child's other open files, and its folder.
TEST_F(NetplayStartTest, RestartStartsAFreshCopy) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const fs::path folder = temp_.path();
  WriteFile(NetplayStart::SessionNand() / "stale.bin", "gone");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeEnds[0]);
    ::dup2(pipeEnds[1], 1);
    ::dup2(pipeEnds[1], 2);
    ::dup2(pipeEnds[1], kHeldDescriptor);
    ::setenv(kProbeVariable, "1", 1);
    if (::chdir(folder.c_str()) != 0) std::_Exit(3);
    g_netplayStartHooks.flushWindowPlacement = [](bool force) { std::fprintf(stderr, "flush %d\n", int{force}); };
    g_netplayStartHooks.flushPipelineCache = [] { std::fputs("pipeline cache committed\n", stderr); };
    g_netplayStartHooks.endProcessTranscript = [] { std::fputs("transcript ended\n", stderr); };
    (void)NetplayStart::Restart(HostPlan());
    std::_Exit(4);  // not reached: Restart ends the process
  }
  ::close(pipeEnds[1]);
  std::string output;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
  ::close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(output,
            "[runtime] netplay: restarting into session 77 as player 1 of 2\n"
            "flush 1\n"
            "pipeline cache committed\n"
            "transcript ended\n"
            "probe argv: [" + self + "]\n"
            "probe held descriptor: closed\n"
            "probe folder: " + folder.string() + "\n");
  EXPECT_EQ(ReadFile(NetplayStart::SessionFile()), NetplayStart::FormatSessionFile(HostPlan(), g_now));
  EXPECT_EQ(ReadFile(SessionSave()), std::string("\x01\x02\x03"));
  EXPECT_EQ(ReadFile(NetplayStart::SessionNand() / "shared2/a.bin"), "\x09");
  EXPECT_FALSE(fs::exists(NetplayStart::SessionNand() / "stale.bin"));
}

// A copy that cannot be started still ends the process, with exit code 0;
// leaving a session saves the window placement first.
TEST_F(NetplayStartTest, FailedStartStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        NetplayStartTesting::SetRestartProgram(temp_.path() / "missing-program");
        NetplayStart::RestartProcess();
      },
      testing::ExitedWithCode(0), "^\\[runtime\\] netplay: could not start the game again \\(error 2\\)\n$");
  EXPECT_EXIT(
      {
        NetplayStartTesting::SetRestartProgram(temp_.path() / "missing-program");
        g_netplayStartHooks.flushWindowPlacement = [](bool force) { std::fprintf(stderr, "flush %d\n", int{force}); };
        NetplayStart::EndSession();
      },
      testing::ExitedWithCode(0), "^flush 1\n\\[runtime\\] netplay: could not start the game again \\(error 2\\)\n$");
}

// Mend: the restart did not claim the process's exit, so an ending already
// under way on another thread (the auto-exit timer's) was overtaken: a second
// copy started and the process ended with 0 over that ending's code.
TEST_F(NetplayStartTest, ARestartWaitsForAnEndingAlreadyUnderWay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ProcessExit::Arm();
        std::thread([] {
          ProcessExit::ClaimOrWait();
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          std::fputs("the other ending left\n", stderr);
          std::_Exit(7);
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        NetplayStartTesting::SetRestartProgram(temp_.path() / "missing-program");
        g_netplayStartHooks.flushPipelineCache = [] { std::fputs("pipeline cache committed\n", stderr); };
        NetplayStart::RestartProcess();
      },
      testing::ExitedWithCode(7), "^the other ending left\n$");
}

}  // namespace
