// LAN addresses: the strict dotted-quad parse, name resolution with an
// optional port, the texts and the Tailscale range.
#include "runtime/netplay/netplay_transport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {
using Netplay::Address;

constexpr uint16_t kDefaultPort = 52130;

// There are three outcomes: usable, well formed but unusable, and malformed. Port 0 and IP 0 are
// the middle one: the call returns false yet out holds the parsed value. Octets are read as
// decimal even with leading zeros, so 010 is 10 and not octal 8.
TEST(NetplayParseAddress, StrictDottedQuadWithOptionalPort) {
  struct Case {
    const char* name;
    std::string text;
    bool result;
    bool written;  // the out address was written (well-formed text)
    Address expected;
  };
  const Case cases[] = {
      {"no port takes the default", "192.168.1.20", true, true, {0xC0A80114, kDefaultPort}},
      {"a port after a colon", "10.0.0.5:7000", true, true, {0x0A000005, 7000}},
      {"leading zeros are digits", "010.000.000.005:00080", true, true, {0x0A000005, 80}},
      {"the highest port", "1.2.3.4:65535", true, true, {0x01020304, 65535}},
      {"port 0 parses but is not usable", "192.168.1.20:0", false, true, {0xC0A80114, 0}},
      {"IP 0 parses but is not usable", "0.0.0.0", false, true, {0, kDefaultPort}},
      {"an octet of 256", "192.168.1.256", false, false, {}},
      {"an empty octet", "1..2.3", false, false, {}},
      {"three octets", "1.2.3", false, false, {}},
      {"a colon at the end", "1.2.3.4:", false, false, {}},
      {"a letter in the port", "1.2.3.4:7x", false, false, {}},
      {"a port past 65535", "1.2.3.4:65536", false, false, {}},
      {"a fifth octet", "1.2.3.4.5", false, false, {}},
      {"a trailing blank", "1.2.3.4 ", false, false, {}},
      {"a leading blank", " 1.2.3.4", false, false, {}},
      {"a sign", "+1.2.3.4", false, false, {}},
      {"empty text", "", false, false, {}},
      {"a name", "desk", false, false, {}},
      {"a trailing dot", "1.2.3.4.", false, false, {}},
      {"a NUL inside", std::string("1.2.3.4\0:80", 11), false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A value that no case expects, so any write to out shows.
    const Address untouched{0xDEADBEEF, 1234};
    Address out = untouched;
    EXPECT_EQ(Netplay::ParseAddress(c.text, kDefaultPort, out), c.result);
    EXPECT_EQ(out, c.written ? c.expected : untouched);
  }
}

// The port is read more loosely here than in ParseAddress: "70x" gives 70 where the strict parse
// refuses "7x". A colon with no digits gives port 0, which returns false but still writes the
// resolved IP.
TEST(NetplayResolveAddress, NamesResolveWithThePortAfterTheLastColon) {
  struct Case {
    const char* name;
    const char* text;
    bool result;
    Address expected;
  };
  const Case cases[] = {
      {"a name and a port", "localhost:7000", true, {0x7F000001, 7000}},
      {"a name keeps the default port", "localhost", true, {0x7F000001, kDefaultPort}},
      {"a literal address needs no resolver", "10.1.2.3:9", true, {0x0A010203, 9}},
      {"the port stops at the first non-digit", "localhost:70x", true, {0x7F000001, 70}},
      {"a colon without digits gives port 0", "localhost:", false, {0x7F000001, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Address out;
    EXPECT_EQ(Netplay::ResolveAddress(c.text, kDefaultPort, out), c.result);
    EXPECT_EQ(out, c.expected);
  }
}

// These refusals must come before out is written, unlike the port 0 case above. A name cut at its
// NUL would resolve as plain localhost, which is why text is a std::string with a length of 18.
TEST(NetplayResolveAddress, RefusesWhatWouldReachAnotherPlace) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      // Without the check the port would wrap to 4464.
      {"a port past 65535", "localhost:70000"},
      {"a NUL inside the name", std::string("localhost\0.example", 18)},
      {"no host before the colon", ":7000"},
      {"nothing at all", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Address untouched{0xDEADBEEF, 1234};
    Address out = untouched;
    EXPECT_FALSE(Netplay::ResolveAddress(c.text, kDefaultPort, out));
    EXPECT_EQ(out, untouched);
  }
}

// Formatting does not check whether an address is usable: IP 0 and port 0 are written out like any
// other.
TEST(NetplayAddressText, TopOctetFirstAndPortInDecimal) {
  EXPECT_EQ(Netplay::IpToString(0xC0A80114), "192.168.1.20");
  EXPECT_EQ(Netplay::IpToString(0xFFFFFFFF), "255.255.255.255");
  EXPECT_EQ(Netplay::IpToString(0), "0.0.0.0");
  EXPECT_EQ(Netplay::ToString({0x64400001, 52130}), "100.64.0.1:52130");
  EXPECT_EQ(Netplay::ToString({0x0A000005, 0}), "10.0.0.5:0");
}

// A /10 fixes the top ten bits, so the mask is 0xFFC00000 and 0x647FFFFF masks to 0x64400000,
// which is inside. The table holds both ends of the range and the addresses just outside them,
// where a wrong mask would show first.
TEST(NetplayIsTailscaleIp, OnlyTheHundredSixtyFourSlashTen) {
  const struct {
    uint32_t ip;
    bool tailscale;
  } cases[] = {
      {0x64400000, true},   // 100.64.0.0
      {0x647FFFFF, true},   // 100.127.255.255
      {0x64650101, true},   // 100.101.1.1
      {0x643FFFFF, false},  // 100.63.255.255
      {0x64800000, false},  // 100.128.0.0
      {0xC0A80105, false},  // 192.168.1.5
      {0x7F000001, false},  // 127.0.0.1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Netplay::IsTailscaleIp(c.ip), c.tailscale) << Netplay::IpToString(c.ip);
  }
}

}  // namespace
