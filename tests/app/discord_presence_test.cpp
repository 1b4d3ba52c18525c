// Rich presence against the test's own Discord endpoints: real AF_UNIX
// sockets in a temporary runtime folder, a fake clock, and sleeps that only
// advance that clock and let the fake Discord client answer.
#include "runtime/app/discord_presence.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "runtime/cpu/hooks.h"
#include "tests/app/discord_test_server.h"
#include "tests/config/config_test_support.h"

namespace {
using namespace std::chrono_literals;
using discord_test::FakeDiscordClient;
using discord_test::Frame;
using discord_test::FrameBytes;
using std::chrono::steady_clock;

constexpr char kBaseId[] = "1234567890123456789";
constexpr char kOverrideId[] = "9876543210987654321";
constexpr char kTitle[] = "Brindlecap: Vesperine";
constexpr int64_t kStartTime = 1700000000;

steady_clock::time_point g_now = steady_clock::time_point{} + 1000h;
std::vector<std::chrono::nanoseconds> g_sleeps;
// Points at the fixture's current server while one exists; it must be null before that server is
// destroyed, because FakeSleep calls through it.
FakeDiscordClient* g_discord = nullptr;
int64_t g_unixSeconds = kStartTime;

steady_clock::time_point FakeNow() { return g_now; }
// The client under test waits for its reply in a loop of sleeps, and each one moves the clock on
// and lets the fake server answer. That is how both ends run on one thread. Without the Serve call
// a wait for READY could only end in a timeout.
void FakeSleep(std::chrono::nanoseconds duration) {
  g_sleeps.push_back(duration);
  g_now += duration;
  if (g_discord != nullptr) g_discord->Serve();
}
int64_t FakeUnixSeconds() { return g_unixSeconds; }

// Builds the whole payload as text, since the tests compare bytes: key order and the lack of
// blanks matter. The client runs inside the test process, so the test's own process number is the
// one expected.
std::string ActivityFrame(const std::string& activity) {
  return R"({"cmd":"SET_ACTIVITY","nonce":"ferrowick","args":{"pid":)" + std::to_string(platform::ProcessId()) +
         R"(,"activity":)" + activity + "}}";
}

std::string StartupActivity(int64_t start = kStartTime) {
  return ActivityFrame(R"({"details":"Brindlecap: Vesperine","timestamps":{"start":)" + std::to_string(start) +
                       R"(},"instance":false})");
}

Frame Handshake(const std::string& id) { return {0, R"({"v":1,"client_id":")" + id + R"("})"}; }

// Holds one fake server, its folder and the replaced clock services. gtest calls TearDown before
// the members are destroyed, so the final Shutdown still runs with the fake clock and an existing
// server.
class Presence : public testing::Test {
 protected:
  void SetUp() override {
    // Well past any failure an earlier test left behind.
    g_now += 1h;
    g_unixSeconds = kStartTime;
    UseNewRuntimeFolder();
  }
  void TearDown() override {
    DiscordPresence::Shutdown();
    g_discord = nullptr;
  }

  // A fresh folder and fake Discord client; the old ones go, and the
  // presence client lets go of its connection to them.
  FakeDiscordClient& UseNewRuntimeFolder() {
    // The order matters: the client drops its connection first, then g_discord is cleared before
    // the server it points to goes, and the server goes before the folder that holds its sockets.
    // The environment variable is set before a test calls Initialize, so the client looks in the
    // new folder.
    DiscordPresence::Shutdown();
    g_discord = nullptr;
    discord_.reset();
    folder_ = std::make_unique<config_test::TempFolder>();
    environment_.Set("XDG_RUNTIME_DIR", folder_->path().string());
    discord_ = std::make_unique<FakeDiscordClient>(folder_->path());
    g_discord = discord_.get();
    g_sleeps.clear();
    return *discord_;
  }
  FakeDiscordClient& discord() { return *discord_; }

  config_test::ScopedEnvironment environment_;
  std::unique_ptr<config_test::TempFolder> folder_;
  std::unique_ptr<FakeDiscordClient> discord_;
  runtime_hooks::ScopedHooks<DiscordPresence::Services> services_{
      DiscordPresence::g_services, DiscordPresence::Services{{&FakeNow, &FakeSleep}, &FakeUnixSeconds}};
};

TEST_F(Presence, ConnectsToTheFirstEndpointThatAnswersAndSendsHandshakeThenActivity) {
  // Endpoint 0 exists but nobody answers, 1 and 2 are absent, and 3 and 4 both listen, so the
  // search must get past three failures and stop at 3.
  discord().LeaveStaleEndpoint(0);
  discord().Listen(3);
  discord().Listen(4);
  DiscordPresence::Initialize(kBaseId, kTitle);
  discord().Serve();

  ASSERT_EQ(discord().ConnectionCount(), 1u);
  EXPECT_EQ(discord().EndpointOf(0), 3);
  // The handshake byte for byte: operation 0 and the length, little-endian.
  const std::string handshake = R"({"v":1,"client_id":"1234567890123456789"})";
  ASSERT_EQ(handshake.size(), 41u);
  const std::string received = discord().Received(0);
  // The length 41 is 0x29, stored in the first of four bytes. The explicit 8 is needed because the
  // header contains zero bytes, which would end a plain C string at once.
  EXPECT_EQ(received.substr(0, 8 + 41), std::string("\0\0\0\0\x29\0\0\0", 8) + handshake);
  const std::vector<Frame> frames = discord().Frames(0);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1], (Frame{1, StartupActivity()}));
  EXPECT_FALSE(discord().ClosedByClient(0));

  DiscordPresence::Shutdown();
  EXPECT_TRUE(discord().ClosedByClient(0));
  EXPECT_EQ(discord().Frames(0).size(), 2u) << "nothing is sent on shutdown";
}

TEST_F(Presence, AReadyReplyOfExactlyOneMebibyteIsRead) {
  discord().Listen(0);
  std::string payload = discord_test::kReadyPayload;
  // Trailing blanks bring the payload to exactly kMaxPayload, the largest size accepted; the next
  // test announces one byte more and is refused.
  payload.resize(discord_ipc::kMaxPayload, ' ');
  discord().AnswerWith(FrameBytes(1, payload));
  DiscordPresence::Initialize(kBaseId, kTitle);
  const std::vector<Frame> frames = discord().Frames(0);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].payload, StartupActivity());
}

// Every bad reply closes the connection, and for the next second nothing
// tries a new one.
TEST_F(Presence, BadRepliesCloseTheSocketAndHoldOffForASecond) {
  struct Case {
    const char* name;
    void (*answer)(FakeDiscordClient&);
    // True when the client can only give up by running out of time; false when it gives up as soon
    // as it sees the reply or the closed connection.
    bool waitsTheFullSecond;
    bool serverCloses = false;
  };
  // The first reply is refused although the blank leaves it equal as JSON, so the client expects
  // one exact spelling. The cut-short case announces 200 payload bytes and delivers 14, which
  // leaves the client waiting for the rest until the second is over.
  const Case cases[] = {
      {"READY with a blank after the colon",
       [](FakeDiscordClient& d) { d.AnswerWith(FrameBytes(1, R"({"cmd":"DISPATCH","evt": "READY"})")); }, false},
      {"a header announcing more than 1 MiB: its payload is never read",
       [](FakeDiscordClient& d) { d.AnswerWith(discord_test::Header(1, discord_ipc::kMaxPayload + 1)); }, false},
      {"a wrong operation code",
       [](FakeDiscordClient& d) { d.AnswerWith(FrameBytes(3, discord_test::kReadyPayload)); }, false},
      {"an error reply",
       [](FakeDiscordClient& d) {
         d.AnswerWith(FrameBytes(1, R"({"cmd":"DISPATCH","evt":"ERROR","data":{"code":4000}})"));
       },
       false},
      {"no reply within a second", [](FakeDiscordClient& d) { d.StaySilent(); }, true},
      {"a payload cut short",
       [](FakeDiscordClient& d) { d.AnswerWith(discord_test::Header(1, 200) + R"({"evt":"READY")"); }, true},
      {"the server closing", [](FakeDiscordClient& d) { d.CloseOnHandshake(); }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_now += 1h;
    FakeDiscordClient& discord = UseNewRuntimeFolder();
    discord.Listen(0);
    c.answer(discord);
    const steady_clock::time_point start = g_now;
    DiscordPresence::Initialize(kBaseId, kTitle);
    discord.Serve();
    ASSERT_EQ(discord.ConnectionCount(), 1u);
    EXPECT_EQ(discord.Frames(0).size(), 1u) << "only the handshake";
    if (!c.serverCloses) {
      EXPECT_TRUE(discord.ClosedByClient(0));
    }
    // The clock moves only through FakeSleep here, so the difference is exactly the time spent
    // waiting. The limit of 1 s + 10 ms leaves room for one step past the deadline.
    EXPECT_EQ(g_now - start >= 1s, c.waitsTheFullSecond);
    EXPECT_LE(g_now - start, 1s + 10ms);
    for (const auto sleep : g_sleeps) EXPECT_EQ(sleep, 10ms);

    // From here the server would answer properly, so a missing connection at 999 ms can only come
    // from the hold-off. One more millisecond makes exactly 1 s, at which a new attempt is
    // allowed.
    discord.AnswerReady();
    g_now += 999ms;
    DiscordPresence::Reset();
    discord.Serve();
    EXPECT_EQ(discord.ConnectionCount(), 1u) << "a new attempt within the second";
    g_now += 1ms;
    DiscordPresence::Reset();
    ASSERT_EQ(discord.ConnectionCount(), 2u);
    EXPECT_EQ(discord.Frames(1), (std::vector<Frame>{Handshake(kBaseId), {1, StartupActivity()}}));
  }
}

TEST_F(Presence, NoEndpointRecordsAFailureToo) {
  DiscordPresence::Initialize(kBaseId, kTitle);
  // The endpoint appears only after the failed search, so the first Reset would find it if the
  // failure had not been recorded.
  discord().Listen(5);
  g_now += 999ms;
  DiscordPresence::Reset();
  discord().Serve();
  EXPECT_EQ(discord().ConnectionCount(), 0u);
  g_now += 1ms;
  DiscordPresence::Reset();
  ASSERT_EQ(discord().ConnectionCount(), 1u);
  EXPECT_EQ(discord().Frames(0).size(), 2u);
}

TEST_F(Presence, OnlyIdentifiersOfOneTo32DigitsAreUsed) {
  struct Case {
    std::string id;
    bool valid;
  };
  // 32 and 33 digits sit on either side of the limit. The sign and the trailing blank might get
  // past a lenient number parser, but here each character must be a digit.
  const Case cases[] = {
      {std::string(32, '7'), true},
      {"0", true},
      {std::string(33, '7'), false},
      {"", false},
      {"12345678901234567a", false},
      {"-1234", false},
      {"1234 ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("identifier \"" + c.id + "\"");
    EXPECT_EQ(DiscordPresence::IsValidClientId(c.id), c.valid);
    g_now += 1h;
    FakeDiscordClient& discord = UseNewRuntimeFolder();
    discord.Listen(0);
    DiscordPresence::Initialize(c.id, kTitle);
    DiscordPresence::SetActivity(DiscordPresence::Activity{.details = "ignored"});
    // Two seconds outlast the hold-off, so zero connections for a bad identifier cannot be blamed
    // on it.
    g_now += 2s;
    DiscordPresence::Reset();
    discord.Serve();
    if (c.valid) {
      // One connection comes from Initialize and one from Reset. SetActivity added no frame to the
      // first, since no SetClient came before it.
      ASSERT_EQ(discord.ConnectionCount(), 2u);
      EXPECT_EQ(discord.Frames(0), (std::vector<Frame>{Handshake(c.id), {1, StartupActivity()}}));
    } else {
      EXPECT_EQ(discord.ConnectionCount(), 0u) << "nothing is ever sent";
    }
    DiscordPresence::Shutdown();
  }
  EXPECT_TRUE(DiscordPresence::IsValidClientId(DiscordPresence::BuiltInClientId()));
}

TEST_F(Presence, AnInvalidIdentifierFromTheGuestIsReportedAndChangesNothing) {
  discord().Listen(0);
  DiscordPresence::Initialize(kBaseId, kTitle);
  ASSERT_EQ(discord().Frames(0).size(), 2u);

  testing::internal::CaptureStderr();
  DiscordPresence::SetClient("12a");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] Ignoring invalid Discord client ID from /dev/dolphin\n");
  // Still the base identifier: its connection stays and the guest's activity
  // is dropped, as without any SetClient.
  DiscordPresence::SetActivity(DiscordPresence::Activity{.details = "guest"});
  discord().Serve();
  EXPECT_EQ(discord().ConnectionCount(), 1u);
  EXPECT_FALSE(discord().ClosedByClient(0));
  EXPECT_EQ(discord().Frames(0).size(), 2u);
}

TEST_F(Presence, SetClientReconnectsWithTheNewIdentifierOnce) {
  discord().Listen(0);
  DiscordPresence::Initialize(kBaseId, kTitle);
  DiscordPresence::SetClient(kOverrideId);
  EXPECT_TRUE(discord().ClosedByClient(0));
  ASSERT_EQ(discord().ConnectionCount(), 2u);
  // The new connection starts with the start-up activity again, without any SetActivity call.
  EXPECT_EQ(discord().Frames(1), (std::vector<Frame>{Handshake(kOverrideId), {1, StartupActivity()}}));

  DiscordPresence::SetClient(kOverrideId);
  discord().Serve();
  EXPECT_EQ(discord().ConnectionCount(), 2u) << "the same identifier while connected changes nothing";
  EXPECT_FALSE(discord().ClosedByClient(1));
}

TEST_F(Presence, ActivitiesAreSentAsTheirJson) {
  using DiscordPresence::Activity;
  struct Case {
    const char* name;
    Activity activity;
    std::string json;
  };
  // Fields left unset are omitted, while instance is present in each expected text. A party needs
  // both numbers: 3 without a maximum or 4 without a size gives no party at all. The start time of
  // -5 is dropped but the end time 90 is kept. Byte 0x01 has no short escape and is written as
  // four hex digits, whereas a tab gets its short form. The last expected text is an ordinary
  // literal, not a raw one, because it has to contain the real bytes 0x7F, 0xC3 and 0xA9.
  const Case cases[] = {
      {"only details", Activity{.details = "Racing"}, R"({"details":"Racing","instance":false})"},
      {"nothing set", Activity{}, R"({"instance":false})"},
      {"party of 3 with no maximum", Activity{.partySize = 3}, R"({"instance":false})"},
      {"party with no size", Activity{.partyMax = 4}, R"({"instance":false})"},
      {"party of 3 of 4", Activity{.partySize = 3, .partyMax = 4}, R"({"party":{"size":[3,4]},"instance":false})"},
      {"one image field", Activity{.smallImageText = "Gloam"}, R"({"assets":{"small_text":"Gloam"},"instance":false})"},
      {"only an end time", Activity{.startTimestamp = -5, .endTimestamp = 90},
       R"({"timestamps":{"end":90},"instance":false})"},
      {"every field",
       Activity{.details = "d", .state = "s", .largeImageKey = "li", .largeImageText = "lt", .smallImageKey = "si",
                .smallImageText = "st", .startTimestamp = 5, .endTimestamp = 9, .partySize = 2, .partyMax = 4},
       R"({"details":"d","state":"s","assets":{"large_image":"li","large_text":"lt","small_image":"si",)"
       R"("small_text":"st"},"timestamps":{"start":5,"end":9},"party":{"size":[2,4]},"instance":false})"},
      {"a quotation mark, a backslash and byte 0x01", Activity{.details = "a\"b\\c\x01"},
       R"({"details":"a\"b\\c\u0001","instance":false})"},
      {"the other control bytes; 0x7F and UTF-8 unchanged", Activity{.state = "\b\t\n\f\r\x1f\x7f\xc3\xa9"},
       "{\"state\":\"\\b\\t\\n\\f\\r\\u001f\x7f\xc3\xa9\",\"instance\":false}"},
  };
  discord().Listen(0);
  DiscordPresence::Initialize(kBaseId, kTitle);
  // Before any SetClient the guest's activity is dropped.
  DiscordPresence::SetActivity(Activity{.details = "too early"});
  EXPECT_EQ(discord().Frames(0).size(), 2u);

  DiscordPresence::SetClient(kOverrideId);
  ASSERT_EQ(discord().ConnectionCount(), 2u);
  // The new connection already carries a handshake and the start-up activity; each case must then
  // add exactly one frame to it.
  size_t sent = discord().Frames(1).size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiscordPresence::SetActivity(c.activity);
    const std::vector<Frame> frames = discord().Frames(1);
    ASSERT_EQ(frames.size(), sent + 1);
    EXPECT_EQ(frames.back(), (Frame{1, ActivityFrame(c.json)}));
    sent = frames.size();
  }
  EXPECT_EQ(discord().ConnectionCount(), 2u);
}

TEST_F(Presence, ResetSendsTheStartUpActivityWithTheBaseIdentifier) {
  discord().Listen(0);
  DiscordPresence::Initialize(kBaseId, kTitle);
  DiscordPresence::SetClient(kOverrideId);
  DiscordPresence::SetActivity(DiscordPresence::Activity{.details = "guest", .startTimestamp = 42});
  // The host's time moves on by 500 s, yet the expected frame still has kStartTime: the start is
  // taken once, before Reset, and reused.
  g_unixSeconds = kStartTime + 500;
  DiscordPresence::Reset();
  EXPECT_TRUE(discord().ClosedByClient(1));
  ASSERT_EQ(discord().ConnectionCount(), 3u);
  EXPECT_EQ(discord().Frames(2), (std::vector<Frame>{Handshake(kBaseId), {1, StartupActivity(kStartTime)}}));

  // The override is gone: the guest's activity is dropped again.
  DiscordPresence::SetActivity(DiscordPresence::Activity{.details = "guest"});
  EXPECT_EQ(discord().Frames(2).size(), 2u);
}

// A client that went away fails the next write: no signal ends the process,
// the failure holds off new attempts for a second, then presence comes back.
TEST_F(Presence, AWriteToAClosedConnectionFailsQuietlyAndRetriesAfterASecond) {
  discord().Listen(0);
  DiscordPresence::Initialize(kBaseId, kTitle);
  // Without an accepted SetClient the activities below would be dropped and nothing would be
  // written to the closed connection.
  DiscordPresence::SetClient(kOverrideId);
  ASSERT_EQ(discord().ConnectionCount(), 2u);
  discord().CloseConnection(1);

  DiscordPresence::SetActivity(DiscordPresence::Activity{.details = "one"});
  g_now += 999ms;
  DiscordPresence::SetActivity(DiscordPresence::Activity{.details = "two"});
  discord().Serve();
  EXPECT_EQ(discord().ConnectionCount(), 2u);
  g_now += 1ms;
  DiscordPresence::SetActivity(DiscordPresence::Activity{.details = "three"});
  ASSERT_EQ(discord().ConnectionCount(), 3u);
  // Neither "one", lost in the failed write, nor "two", held back during the hold-off, is sent
  // later; the new connection goes from the handshake straight to the activity that opened it.
  EXPECT_EQ(discord().Frames(2),
            (std::vector<Frame>{Handshake(kOverrideId),
                                {1, ActivityFrame(R"({"details":"three","instance":false})")}}));
}

// Callers on two threads: the one lock keeps every frame whole, so each
// connection carries a handshake and then nothing but whole activity frames.
TEST_F(Presence, CallsFromTwoThreadsNeverInterleaveTheirFrames) {
  discord().Listen(0);
  DiscordPresence::Initialize(kBaseId, kTitle);
  DiscordPresence::SetClient(kOverrideId);
  // Few enough frames that one connection's socket buffer holds them all:
  // this fake Discord reads only while the presence client waits.
  std::thread guest([] {
    // Lengths from 20 to 119 characters make the frames differ in size, so mixed writes would show
    // up as wrong lengths.
    for (int i = 0; i < 100; ++i) {
      DiscordPresence::SetActivity(DiscordPresence::Activity{.details = std::string(20 + i, 'g')});
    }
  });
  // Reset drops the override and SetClient brings it back, each on a new connection: 2 from the
  // setup plus 20 x 2 give the 42 checked below.
  for (int i = 0; i < 20; ++i) {
    DiscordPresence::Reset();
    DiscordPresence::SetClient(kOverrideId);
  }
  guest.join();
  ASSERT_GE(discord().ConnectionCount(), 42u);
  for (size_t c = 0; c < discord().ConnectionCount(); ++c) {
    SCOPED_TRACE("connection " + std::to_string(c));
    const std::string& bytes = discord().Received(c);
    const std::vector<Frame> frames = discord().Frames(c);
    // Each frame has an 8-byte header. If the sum falls short of the bytes received, some of them
    // form no whole frame.
    size_t total = 0;
    for (const Frame& frame : frames) total += 8 + frame.payload.size();
    EXPECT_EQ(total, bytes.size()) << "a torn frame";
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].operation, 0u);
    for (size_t f = 1; f < frames.size(); ++f) {
      EXPECT_EQ(frames[f].operation, 1u);
      // rfind with position 0 tests for a prefix. The 60 characters cover the fixed start and stop
      // before the activity's content, whose length varies.
      EXPECT_EQ(frames[f].payload.rfind(ActivityFrame("{").substr(0, 60), 0), 0u) << frames[f].payload;
    }
  }
}

}  // namespace
