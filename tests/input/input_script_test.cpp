// The input script: its parser on texts of every shape, where its text comes
// from, and its playback through the PAD road and the remote samples on a
// clock the test moves.
#include "runtime/input/input_script.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <fstream>

#include "runtime/cpu/det_clock.h"
#include "runtime/input/input_hooks.h"
#include "tests/input/wii_test_support.h"

namespace {

using ::testing::HasSubstr;
using WiiRemoteInput::InputScript;
using WiiRemoteInput::kButtonA;
using WiiRemoteInput::kButtonB;
using WiiRemoteInput::kButtonHome;
using WiiRemoteInput::kButtonPlus;
using WiiRemoteInput::kButtonTwo;
using WiiRemoteInput::KpadSample;
using WiiRemoteInput::kRemote;
using WiiRemoteInput::ParseInputScript;

// Exercises timed button scripts in two stages. The table test treats ParseInputScript as a plain
// function of the script text and a remote count text. The playback tests then install a script,
// make a first read that becomes script time 0, move the fake clock and compare what the PAD road
// or the remote samples return. Since times count from that first read, the order of install, read
// and clock change matters. An event covers its start but not its end, and its channel is counted
// from 0 although the script text counts from 1.
struct ExpectedEvent {
  uint64_t start;
  uint64_t end;
  uint32_t buttons;
  uint32_t channel;
  std::string text;
};

TEST(InputScriptParse, EventsOfEveryShape) {
  // The remotes field is the text of the remote count setting, with nullptr standing for a
  // variable that is not set.
  struct Case {
    const char* name;
    const char* text;
    const char* remotes;
    bool armed;
    uint32_t remoteCount;
    std::vector<ExpectedEvent> events;
  };
  // The rows show which faults drop a piece and which are repaired. A bad start, bad duration or
  // fifth field drops it, while a bad channel falls back to the first one and an empty duration
  // gives 150 ms. In "every name", 1 and ONE share a bit, as do 2 and TWO, so nine names set the
  // seven bits of 0x130F. The largest 64-bit start plus 1 would wrap to 0, so that event is
  // dropped. A text whose events were all dropped is still armed; blank text is not.
  const Case cases[] = {
      {"two events, one with a duration",
       "1000:A+B:500,3000:PLUS",
       nullptr,
       true,
       1,
       {{1000, 1500, kButtonA | kButtonB, 0, "1000:A+B:500"}, {3000, 3150, kButtonPlus, 0, "3000:PLUS"}}},
      {"a channel raises the remote count",
       "2000:A:100:2",
       nullptr,
       true,
       2,
       {{2000, 2100, kButtonA, 1, "2000:A:100:2"}}},
      {"an unknown button drops the event", "2000:UPP", nullptr, true, 1, {}},
      {"a known and an unknown button", "5:UPP+HOME", nullptr, true, 1, {{5, 155, kButtonHome, 0, "5:UPP+HOME"}}},
      {"every name",
       "0:1+2+ONE+TWO+UP+DOWN+LEFT+RIGHT+MINUS",
       nullptr,
       true,
       1,
       {{0, 150, 0x130F, 0, "0:1+2+ONE+TWO+UP+DOWN+LEFT+RIGHT+MINUS"}}},
      {"names are case-sensitive", "0:a+plus", nullptr, true, 1, {}},
      {"a piece without ':' is ignored", "garbage,100:B", nullptr, true, 1, {{100, 250, kButtonB, 0, "100:B"}}},
      {"a start that is no number is ignored", "x:A,1e3:A,-5:A,7:A", nullptr, true, 1, {{7, 157, kButtonA, 0, "7:A"}}},
      {"a duration that is no number is ignored", "0:A:abc,0:B:", nullptr, true, 1, {{0, 150, kButtonB, 0, "0:B:"}}},
      {"a channel out of range means 1",
       "0:A:10:9,0:B:10:0,0:TWO:10:x",
       nullptr,
       true,
       1,
       {{0, 10, kButtonA, 0, "0:A:10:9"}, {0, 10, kButtonB, 0, "0:B:10:0"}, {0, 10, kButtonTwo, 0, "0:TWO:10:x"}}},
      {"too many fields is no event", "0:A:10:1:5", nullptr, true, 1, {}},
      {"an end past the clock's range is no event", "18446744073709551615:A:1", nullptr, true, 1, {}},
      {"blanks and a carriage return around the pieces",
       " 10 : A : 20 \r",
       nullptr,
       true,
       1,
       {{10, 30, kButtonA, 0, "10 : A : 20"}}},
      {"a dropped event asks for no remote", "0:UPP:10:4", nullptr, true, 1, {}},
      {"empty text is not armed", "", nullptr, false, 1, {}},
      {"blank text is not armed", "  \t", nullptr, false, 1, {}},
      {"remotes from the environment", "0:A", "3", true, 3, {{0, 150, kButtonA, 0, "0:A"}}},
      {"remotes 0 counts as 1", "0:A", "0", true, 1, {{0, 150, kButtonA, 0, "0:A"}}},
      {"remotes above 4 count as 4", "0:A", "9", true, 4, {{0, 150, kButtonA, 0, "0:A"}}},
      {"remotes that are no number count as 1", "0:A", "two", true, 1, {{0, 150, kButtonA, 0, "0:A"}}},
      {"a channel raises the environment's count", "0:A:10:4", "2", true, 4, {{0, 10, kButtonA, 3, "0:A:10:4"}}},
  };
  for (const Case& c : cases) {
    // The trace puts the row's name into each failure message, which would otherwise show just an
    // event index.
    SCOPED_TRACE(c.name);
    const InputScript script = ParseInputScript(c.text, c.remotes);
    EXPECT_EQ(script.armed, c.armed);
    EXPECT_EQ(script.remoteCount, c.remoteCount);
    // The loop below indexes both lists, so their sizes must agree first. A mismatch leaves the
    // whole test, and the rows after it are not run.
    ASSERT_EQ(script.events.size(), c.events.size());
    for (size_t i = 0; i < c.events.size(); ++i) {
      EXPECT_EQ(script.events[i].start, c.events[i].start) << i;
      EXPECT_EQ(script.events[i].end, c.events[i].end) << i;
      EXPECT_EQ(script.events[i].buttons, c.events[i].buttons) << i;
      EXPECT_EQ(script.events[i].channel, c.events[i].channel) << i;
      EXPECT_EQ(script.events[i].text, c.events[i].text) << i;
    }
  }
}

class ScriptPlayback : public wii_test::WiiTest {};

// The buttons port 0 gets through the PAD road at a time after the first
// scripted read; -1 when the script does not drive it.
int32_t PadButtonsAt(wii_test::FakeMsClock& clock, uint64_t start, uint64_t at) {
  clock.Set(start + at);
  // The preset value has every bit set, so a result of 0 proves that the call wrote it.
  uint16_t buttons = 0xFFFF;
  // A 16-bit value widens to 0..65535, so -1 cannot be mistaken for a button mask.
  return WiiRemoteInput::ScriptedPadButtons(buttons) ? buttons : -1;
}

// Script time 0 is the first read at clock 50,000, so the events run from 51,000 to 51,500 and
// from 53,000 to 53,150. The second gets its length from the 150 ms default.
TEST_F(ScriptPlayback, TimedFromTheFirstScriptedRead) {
  Script("1000:A+B:500,3000:PLUS");
  ::testing::internal::CaptureStderr();
  const uint64_t start = 50'000;
  clock_.Set(start);
  uint16_t buttons = 0xFFFF;
  ASSERT_TRUE(WiiRemoteInput::ScriptedPadButtons(buttons));
  EXPECT_EQ(buttons, 0) << "nothing before the first event";
  // The times come in pairs on both sides of each edge: 999 and 1000 for a start, 1499 and 1500
  // for an end. A start or end that is off by one millisecond therefore fails. They must stay in
  // rising order, as the clock runs forward through the script.
  const struct {
    uint64_t at;
    int32_t buttons;
  } steps[] = {{999, 0},  {1000, 0x0300}, {1499, 0x0300}, {1500, 0},
               {2999, 0}, {3000, 0x1000}, {3149, 0x1000}, {3150, 0}};
  for (const auto& step : steps) EXPECT_EQ(PadButtonsAt(clock_, start, step.at), step.buttons) << step.at;
  // Capturing ends before the checks, so that their own failure output is not swallowed. It began
  // after the script was installed, so the summary line has to come from the reads.
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("[runtime] scripted Wii Remote input on channel 1: 2 event(s)\n"));
  EXPECT_THAT(log, HasSubstr("[runtime] scripted input at 1000 ms: 1000:A+B:500\n"));
  EXPECT_THAT(log, HasSubstr("[runtime] scripted input at 3000 ms: 3000:PLUS\n"));
  // The read at 1499 is the second one inside the first event; a line for it would mean a second
  // announcement.
  EXPECT_EQ(log.find("scripted input at 1499"), std::string::npos) << "each event is announced once";
}

TEST_F(ScriptPlayback, RemoteButtonsBecomePadButtons) {
  Script(
      "0:A:10,10:B:10,20:1:10,30:2:10,40:PLUS:10,50:MINUS:10,60:UP:10,70:DOWN:10,80:LEFT:10,90:RIGHT:10,"
      "100:HOME:10");
  // The first read is made in the loop at start + 5. Whether script time counts from there or from
  // start, step i lands at 10 i or 10 i + 5, both inside event i.
  const uint64_t start = clock_.Get();
  // The entries follow the order of the script's events, so the two lists must be changed
  // together. HOME has no PAD button and gives 0, which still differs from the -1 of a port that
  // is not driven.
  const int32_t expected[] = {PAD_BUTTON_A,
                              PAD_BUTTON_B,
                              PAD_BUTTON_X,
                              PAD_BUTTON_Y,
                              PAD_BUTTON_START,
                              PAD_TRIGGER_Z,
                              PAD_BUTTON_UP,
                              PAD_BUTTON_DOWN,
                              PAD_BUTTON_LEFT,
                              PAD_BUTTON_RIGHT,
                              0};
  // Event i runs from 10 i to 10 i + 9 ms.
  for (uint64_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(PadButtonsAt(clock_, start, i * 10 + 5), expected[i]) << i;
}

// Channel 2 in the script text is index 1 for ReadKpadSample. Naming it raises the remote count to
// 2, which is why index 0 is scripted as well.
TEST_F(ScriptPlayback, AChannelDrivesOnlyItsRemote) {
  Script("2000:A:100:2");
  KpadSample sample{};
  const uint64_t start = clock_.Get();
  // This read's sample is not looked at; the read fixes script time 0 so that start + 2050 falls
  // halfway through the event from 2000 to 2100.
  ASSERT_TRUE(WiiRemoteInput::ReadKpadSample(1, sample));
  clock_.Set(start + 2050);
  ASSERT_TRUE(WiiRemoteInput::ReadKpadSample(1, sample));
  EXPECT_EQ(sample.hold, kButtonA);
  EXPECT_EQ(sample.acc[0], 0.0f);
  EXPECT_EQ(sample.acc[1], -1.0f) << "a scripted remote lies still";
  EXPECT_EQ(sample.acc[2], 0.0f);
  ASSERT_TRUE(WiiRemoteInput::ReadKpadSample(0, sample));
  EXPECT_EQ(sample.hold, 0u) << "channel 1 is scripted too, without events";
  EXPECT_EQ(WiiRemoteInput::EffectiveKind(1), kRemote);
  // The PAD road follows the first channel: the script drives it, so the call returns true, but no
  // button is down.
  uint16_t buttons = 0xFFFF;
  EXPECT_TRUE(WiiRemoteInput::ScriptedPadButtons(buttons));
  EXPECT_EQ(buttons, 0);
}

// In a child process: deterministic timing is switched on once per process
// and never off.
int PlayOnTheVirtualClock(wii_test::FakeMsClock& clock) {
  DetClock::Enable();
  // One script millisecond is 40,500 units of the virtual clock. The first read at 5 ms becomes
  // time 0, so the second at 1005 ms is script time 1000, the first millisecond of the event.
  DetClock::detail::g_now.store(40'500 * 5);
  uint16_t buttons = 0xFFFF;
  // Different exit codes tell which of the two reads went wrong.
  if (!WiiRemoteInput::ScriptedPadButtons(buttons) || buttons != 0) return 1;
  DetClock::detail::g_now.store(40'500 * 1005);
  // An advance of 100 seconds is far past the event's end at 1010 ms, so if the host clock
  // counted, the next read would find no button and return 2.
  clock.Advance(100'000);  // the host clock does not count
  if (!WiiRemoteInput::ScriptedPadButtons(buttons) || buttons != PAD_BUTTON_A) return 2;
  return 0;
}

TEST_F(ScriptPlayback, DeterministicTimingUsesTheVirtualClock) {
  Script("1000:A:10");
  EXPECT_EXIT(std::exit(PlayOnTheVirtualClock(clock_)), ::testing::ExitedWithCode(0), "");
}

TEST_F(ScriptPlayback, TextFromTheEnvironmentElseTheExecutableFolder) {
  const config_test::TempFolder folder;
  {
    // The inner block closes the stream, so the text is on disk before the source is installed and
    // read.
    std::ofstream file(folder / "input_script.txt");
    // The carriage return checks that a line ending of two characters does not spoil the event.
    // The second line names a different button to show whether it was read.
    file << "0:B:10\r\n0:A:10\n";
  }
  wii_test::FakeScriptSource::Get().executableDirectory = folder.path();
  // Every change to the source is followed by an install before the next read. The test does not
  // move the clock, so the reads fall at script time 0, inside the 10 ms events.
  wii_test::FakeScriptSource::Install();
  uint16_t buttons = 0;
  ASSERT_TRUE(WiiRemoteInput::ScriptedPadButtons(buttons));
  EXPECT_EQ(buttons, PAD_BUTTON_B) << "the file's first line only";

  // The environment wins; an empty variable does not.
  wii_test::FakeScriptSource::Get().environment["HALVQ_INPUT_SCRIPT"] = "";
  wii_test::FakeScriptSource::Install();
  ASSERT_TRUE(WiiRemoteInput::ScriptedPadButtons(buttons));
  EXPECT_EQ(buttons, PAD_BUTTON_B);
  // The folder's file is still there and would give B, so Y can come only from this text.
  Script("0:TWO:10");
  ASSERT_TRUE(WiiRemoteInput::ScriptedPadButtons(buttons));
  EXPECT_EQ(buttons, PAD_BUTTON_Y);

  // Neither: not armed, and the PAD road is left alone.
  wii_test::FakeScriptSource::Get() = wii_test::FakeScriptSource{};
  wii_test::FakeScriptSource::Install();
  // A recognisable value shows that a call returning false leaves its argument untouched.
  buttons = 0x1234;
  EXPECT_FALSE(WiiRemoteInput::ScriptedPadButtons(buttons));
  EXPECT_EQ(buttons, 0x1234);
}

// A LAN session plays the session's own script.
TEST_F(ScriptPlayback, ASessionReadsItsOwnVariable) {
  // Both variables are set, with different buttons, so the button read tells which one was used.
  wii_test::FakeScriptSource::Get().environment["HALVQ_INPUT_SCRIPT"] = "0:A:10";
  wii_test::FakeScriptSource::Get().environment["HALVQ_SESSION_SCRIPT"] = "0:B:10";
  InputHooks hooks{};
  hooks.netplaySessionActive = [] { return true; };
  runtime_hooks::ScopedHooks<InputHooks> scoped(g_inputHooks, hooks);
  wii_test::FakeScriptSource::Install();
  uint16_t buttons = 0;
  ASSERT_TRUE(WiiRemoteInput::ScriptedPadButtons(buttons));
  EXPECT_EQ(buttons, PAD_BUTTON_B);
}

}  // namespace
