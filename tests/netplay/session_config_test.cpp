// The session settings of "HALVQ_NETPLAY": keys, defaults and every way the
// text can be malformed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runtime/netplay/netplay_session.h"
#include "tests/config/config_test_support.h"

namespace {
using NetplaySession::Config;
using NetplaySession::ParseConfig;

// Checks the session settings text at two levels: ParseConfig directly, through one table of texts
// with every expected field and one of texts it must refuse, then LoadConfigFromEnvironment, which
// reads the same text from HALVQ_NETPLAY. The parser answers with an optional, while the loader
// returns a bool and fills the caller's Config. The environment test carries one Config through
// all its steps, so the refused values have to come before the accepted one that overwrites it.
TEST(SessionConfig, WellFormedTexts) {
  struct Case {
    const char* text;
    uint64_t id;
    uint8_t slot;
    uint8_t players;
    uint32_t delay;
    uint16_t port;
    std::string host;
    bool autopilot;
    int32_t file;
  };
  // A row that leaves a key out expects its default: slot 0, 2 players, delay 3, port 0, an empty
  // host, autopilot off, file 0. An empty value, as in "delay=", also gives the default. Keys
  // match whole, so "xid" and "slotx" set nothing, and "autopilot=true" reads as off without
  // failing the text.
  const Case cases[] = {
      {"id=5;slot=1;players=2;host=127.0.0.1", 5, 1, 2, 3, 0, "127.0.0.1", false, 0},
      {"id=18446744073709551615", 18446744073709551615ull, 0, 2, 3, 0, "", false, 0},
      {"players=4;id=9;slot=3;host=box:7000;delay=30;port=7001;autopilot=1;file=-2", 9, 3, 4, 30, 7001, "box:7000",
       true, -2},
      {"id=7;delay=;players=", 7, 0, 2, 3, 0, "", false, 0},
      {"id=7;autopilot=true", 7, 0, 2, 3, 0, "", false, 0},
      {"xid=3;id=7;slotx=1", 7, 0, 2, 3, 0, "", false, 0},
      {"id=7;host= spaced ", 7, 0, 2, 3, 0, " spaced ", false, 0},
  };
  for (const Case& c : cases) {
    const std::optional<Config> config = ParseConfig(c.text);
    // Stops the test here on a refused text, since the checks below dereference the optional.
    ASSERT_TRUE(config) << c.text;
    EXPECT_EQ(config->sessionId, c.id) << c.text;
    EXPECT_EQ(config->slot, c.slot) << c.text;
    EXPECT_EQ(config->playerCount, c.players) << c.text;
    EXPECT_EQ(config->inputDelayFrames, c.delay) << c.text;
    EXPECT_EQ(config->port, c.port) << c.text;
    EXPECT_EQ(config->host, c.host) << c.text;
    EXPECT_EQ(config->autopilot, c.autopilot) << c.text;
    EXPECT_EQ(config->file, c.file) << c.text;
  }
}

TEST(SessionConfig, MalformedTexts) {
  const char* cases[] = {
      "id=5;slot=1;players=2",          // a guest without a host
      "slot=0",                         // no id
      "id=0",                           // id 0
      "id=5;players=1",                 // too few players
      "id=5;players=5",                 // too many
      "id=5;slot=2;players=2;host=h",   // slot not below players
      "id=5;delay=0",                   // no delay
      "id=5;delay=31",                  // too long a delay
      "id=5;delay=384",                 // longer than the input rings carry
      "id=5;delay=4294967296",          // beyond 32 bits
      "id=5;players=258",               // 8 bits would make it 2
      "id=5;slot=257;host=h",           // 8 bits would make it 1
      "id=5;port=70000",                // 16 bits would make it 4464
      "id=5x",                          // not a number
      "id=5;delay=3 ",                  // trailing blank
      "id=5;file=two",                  // not a number
      "id=-5",                          // signed
  };
  for (const char* text : cases) EXPECT_FALSE(ParseConfig(text)) << text;
}

TEST(SessionConfig, EnvironmentMalformedIsOneLineUnsetIsSilent) {
  config_test::ScopedEnvironment environment;
  Config config;
  // An id that none of the texts below carry, so a refused load that wrote to the Config would
  // show.
  config.sessionId = 1234;
  // The cast gives both list elements the type const char*; a bare nullptr beside "" would not
  // deduce. Null selects the unset case.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    if (value != nullptr) {
      environment.Set("HALVQ_NETPLAY", value);
    } else {
      environment.Unset("HALVQ_NETPLAY");
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(NetplaySession::LoadConfigFromEnvironment(config));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  environment.Set("HALVQ_NETPLAY", "id=5;slot=1;players=2");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(NetplaySession::LoadConfigFromEnvironment(config));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] netplay: ignoring malformed session settings 'id=5;slot=1;players=2'\n");
  // The refused text held id=5, yet the earlier id stays: a failed load leaves it alone.
  EXPECT_EQ(config.sessionId, 1234u);

  environment.Set("HALVQ_NETPLAY", "id=5;slot=1;players=2;host=127.0.0.1");
  EXPECT_TRUE(NetplaySession::LoadConfigFromEnvironment(config));
  EXPECT_EQ(config.sessionId, 5u);
  EXPECT_EQ(config.host, "127.0.0.1");
}
}  // namespace
