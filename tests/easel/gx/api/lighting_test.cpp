// Light objects and colour channels of the GX API: spot and distance
// attenuation, directions, the light load's bytes and slot, the channel
// colours and controls.
#include "tests/easel/gx/api/api_test_support.h"

#include <bit>
#include <cmath>
#include <limits>

namespace api_test {
namespace {

// Checks the numbers that light objects and colour channels turn into, first in the object and
// then in the packets. The plain tests call the GXInit functions on a GXLightObj and compare its
// coefficients, direction and position, without touching the FIFO. The fixture tests call a load
// or channel setter, then take the buffer and compare its contents, in places along with the
// shadow in sGXData. Taking the output after each case keeps it out of the next one.
constexpr uint32_t kColor0A0 = 4;  // GX_COLOR0A0
constexpr uint32_t kColor1A1 = 5;  // GX_COLOR1A1
constexpr uint32_t kAlpha0 = 2;    // GX_ALPHA0

struct Triple {
  float x, y, z;
};

// The light starts zeroed, so a call that wrote nothing would give (0, 0, 0) and not the (1, 0, 0)
// that stands for off.
Triple spot(float cutoff, uint32_t function) {
  GXLightObj light{};
  GXInitLightSpot(&light, cutoff, function);
  return {light.a[0], light.a[1], light.a[2]};
}

Triple distance(float d, float brightness, uint32_t function) {
  GXLightObj light{};
  GXInitLightDistAttn(&light, d, brightness, function);
  return {light.k[0], light.k[1], light.k[2]};
}

TEST(LightObjects, SpotsOutsideTheirRangeAreOffWhateverTheFunction) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN compares false with both bounds, so it needs its own entry: a check of the form cutoff <=
  // 0 or cutoff > 90 would let it through.
  for (const float cutoff : {0.0f, -10.0f, 90.5f, nan}) {
    for (uint32_t function = 0; function <= 7; ++function) {
      const Triple a = spot(cutoff, function);
      EXPECT_EQ(a.x, 1.0f) << cutoff << " " << function;
      EXPECT_EQ(a.y, 0.0f) << cutoff << " " << function;
      EXPECT_EQ(a.z, 0.0f) << cutoff << " " << function;
    }
  }
}

TEST(LightObjects, SpotFunctionsFollowTheCosineOfTheCutoff) {
  // Expected values from the formulas in double precision; the single-
  // precision results agree to a few units in the last place.
  struct Case {
    const char* name;
    float cutoff;
    uint32_t function;
    double a0, a1, a2;
    double tolerance;
  };
  const double c45 = std::cos(45.0 * 3.14159265358979 / 180.0);
  const double b45 = 1.0 - c45;
  // Attenuation is a0 + a1 * cos + a2 * cos squared. With c45 = 0.7071 and b45 = 0.2929 the cosine
  // row is about (-2.414, 3.414, 0), which gives 1 on the axis and 0 at the cutoff. Ring 1 is 0 at
  // both ends and 1 halfway between them; ring 2 goes from -1 on the axis to 1 at the cutoff.
  const Case cases[] = {
      {"flat at 90: about (0, 1000, 0)", 90.0f, 1, 0.0, 1000.0, 0.0, 1e-3},
      {"flat at 45", 45.0f, 1, -1000.0 * c45, 1000.0, 0.0, 1e-3},
      {"cosine at 45", 45.0f, 2, -c45 / b45, 1.0 / b45, 0.0, 1e-5},
      {"cosine squared at 45", 45.0f, 3, 0.0, -c45 / b45, 1.0 / b45, 1e-5},
      {"sharp at 45", 45.0f, 4, (c45 - 2.0) * c45 / (b45 * b45), 2.0 / (b45 * b45), -1.0 / (b45 * b45), 1e-4},
      {"ring 1 at 45", 45.0f, 5, -4.0 * c45 / (b45 * b45), (4.0 * c45 + 4.0) / (b45 * b45), -4.0 / (b45 * b45), 1e-3},
      {"ring 2 at 45", 45.0f, 6, 1.0 - 2.0 * c45 * c45 / (b45 * b45), 4.0 * c45 / (b45 * b45), -2.0 / (b45 * b45),
       1e-3},
      {"an unknown function is off", 45.0f, 9, 1.0, 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    const Triple a = spot(c.cutoff, c.function);
    EXPECT_NEAR(a.x, c.a0, c.tolerance) << c.name;
    EXPECT_NEAR(a.y, c.a1, c.tolerance) << c.name;
    EXPECT_NEAR(a.z, c.a2, c.tolerance) << c.name;
  }
}

TEST(LightObjects, DistanceAttenuationIsOffOutsideItsBrightnessRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float d, brightness;
    uint32_t function;
    float k1, k2;
  };
  // The coefficients make 1 / (1 + k1 * d + k2 * d squared) equal the brightness at the reference
  // distance. For 0.5 at 100, gentle gives 1 + 0.01 * 100 = 2, medium 1 + 0.5 + 0.5 = 2 and steep
  // 1 + 0.0001 * 10000 = 2, so all three halve the light there.
  const Case cases[] = {
      {"brightness 1.0 is off", 100.0f, 1.0f, 1, 0.0f, 0.0f},
      {"brightness -0.1 is off", 100.0f, -0.1f, 1, 0.0f, 0.0f},
      {"a negative distance is off", -1.0f, 0.5f, 1, 0.0f, 0.0f},
      {"a NaN brightness is off", 100.0f, nan, 2, 0.0f, 0.0f},
      {"a NaN distance is off", nan, 0.5f, 3, 0.0f, 0.0f},
      {"gentle, 0.5 at 100", 100.0f, 0.5f, 1, 0.01f, 0.0f},
      {"medium, 0.5 at 100", 100.0f, 0.5f, 2, 0.005f, 0.00005f},
      {"steep, 0.5 at 100", 100.0f, 0.5f, 3, 0.0f, 0.0001f},
      {"an unknown function is off", 100.0f, 0.5f, 4, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const Triple k = distance(c.d, c.brightness, c.function);
    EXPECT_EQ(k.x, 1.0f) << c.name;
    EXPECT_FLOAT_EQ(k.y, c.k1) << c.name;
    EXPECT_FLOAT_EQ(k.z, c.k2) << c.name;
  }
  // Gentle computes (1 - brightness) / (brightness * d), so a brightness of 0 divides 1 by 0.
  const Triple zero = distance(100.0f, 0.0f, 1);
  EXPECT_TRUE(std::isinf(zero.y)) << "a brightness of exactly 0 is not off";
}

TEST(LightObjects, DirectionsAreNegatedAndSpecularLightsSitFarAway) {
  GXLightObj light{};
  GXInitLightDir(&light, 0.0f, 0.0f, 1.0f);
  EXPECT_TRUE(std::signbit(light.dir[0]) && light.dir[0] == 0.0f);
  EXPECT_TRUE(std::signbit(light.dir[1]) && light.dir[1] == 0.0f);
  EXPECT_EQ(light.dir[2], -1.0f);

  // The half angle is the negated direction plus (0, 0, 1). Here that sum has no length to divide
  // by, so it must stay zero and not become NaN. The position is the negated direction times
  // 1048576, which is 2 to the 20th.
  GXInitSpecularDir(&light, 0.0f, 0.0f, 1.0f);
  EXPECT_EQ(light.dir[0], 0.0f);
  EXPECT_EQ(light.dir[1], 0.0f);
  EXPECT_EQ(light.dir[2], 0.0f) << "the half-angle sum is 0: a zero direction";
  EXPECT_TRUE(std::signbit(light.pos[0]) && light.pos[0] == 0.0f);
  EXPECT_TRUE(std::signbit(light.pos[1]) && light.pos[1] == 0.0f);
  EXPECT_EQ(light.pos[2], -1048576.0f);

  GXInitSpecularDir(&light, 0.6f, 0.0f, 0.8f);
  // Half-angle (-0.6, -0, 0.2) over its length sqrt(0.4).
  EXPECT_NEAR(light.dir[0], -0.6 / std::sqrt(0.4), 1e-6);
  EXPECT_EQ(light.dir[1], 0.0f);
  EXPECT_NEAR(light.dir[2], 0.2 / std::sqrt(0.4), 1e-6);
  EXPECT_FLOAT_EQ(light.pos[0], -629145.6f);

  // A half angle given by the caller is stored unchanged, neither negated nor brought to unit
  // length. The position is still negated and scaled, so -2 becomes 2097152.
  GXInitSpecularDirHA(&light, 1.0f, -2.0f, 0.5f, 0.25f, 0.5f, 0.75f);
  EXPECT_EQ(light.pos[0], -1048576.0f);
  EXPECT_EQ(light.pos[1], 2097152.0f);
  EXPECT_EQ(light.pos[2], -524288.0f);
  EXPECT_EQ(light.dir[0], 0.25f);
  EXPECT_EQ(light.dir[1], 0.5f);
  EXPECT_EQ(light.dir[2], 0.75f);
}

using LightingApiTest = ApiTest;

// Gives the bit pattern a float has in an XF word. Integer arguments convert to float first, so
// f(-10) is the pattern of -10.0f.
uint32_t f(float v) { return std::bit_cast<uint32_t>(v); }

void push_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(v >> shift));
  }
}

TEST_F(LightingApiTest, ALightLoadIsSixteenWordsInTheSlotOfTheMasksHighestBit) {
  GXLightObj light{};
  GXInitLightColor(&light, GXColor{0x11, 0x22, 0x33, 0x44});
  GXInitLightAttn(&light, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f);
  GXInitLightPos(&light, 7.0f, 8.0f, 9.0f);
  GXInitLightDir(&light, 10.0f, 11.0f, 12.0f);
  GXLoadLightObjImm(&light, 0x80);
  std::vector<uint8_t> expected = {0x10, 0x00, 0x0F, 0x06, 0x70};
  for (const uint32_t word : {0u, 0u, 0u, 0x11223344u, f(1), f(2), f(3), f(4), f(5), f(6), f(7), f(8), f(9), f(-10),
                              f(-11), f(-12)}) {
    push_be32(expected, word);
  }
  EXPECT_EQ(take_bytes(), expected);

  struct Case {
    const char* name;
    uint32_t mask;
    uint32_t address;
  };
  // The address is 0x600 plus 0x10 times the number of the highest set bit. Mask 0x06 has bit 2 on
  // top and gives 0x620. The index is not limited to eight lights: bit 31 gives 0x600 + 0x1F0 =
  // 0x7F0.
  const Case cases[] = {
      {"light 0", 0x01, 0x600},
      {"lights 1 and 2: the highest", 0x06, 0x620},
      {"light 7", 0x80, 0x670},
      {"no light: slot 0", 0, 0x600},
      {"bit 31, past the eight lights", 0x80000000u, 0x7F0},
  };
  for (const Case& c : cases) {
    GXLoadLightObjImm(&light, c.mask);
    const std::vector<uint8_t> bytes = take_bytes();
    ASSERT_EQ(bytes.size(), 69u) << c.name;
    EXPECT_EQ(be32(bytes, 1), 0xF0000u | c.address) << c.name;
  }
}

TEST_F(LightingApiTest, ChannelColoursWriteTheWholeColourOfTheChannelsRegister) {
  struct Case {
    const char* name;
    bool material;
    uint32_t channel;
    uint32_t index;
    std::string packet;
  };
  const Case cases[] = {
      {"ambient GX_ALPHA0 replaces colour 0 whole", false, kAlpha0, 0, "XF 100A 11223344"},
      {"ambient GX_COLOR0A0", false, kColor0A0, 0, "XF 100A 11223344"},
      {"ambient GX_COLOR1", false, 1, 1, "XF 100B 11223344"},
      {"ambient channel 9 reads as colour 1", false, 9, 1, "XF 100B 11223344"},
      {"material GX_COLOR1A1", true, kColor1A1, 1, "XF 100D 11223344"},
      {"material GX_COLOR0", true, 0, 0, "XF 100C 11223344"},
  };
  for (const Case& c : cases) {
    easel::gx::reset_shadow();
    // The filler in both words shows that a setter replaces all four bytes of its own word and
    // leaves the other word alone. bpSent starts at 1 so that its fall to 0 can be seen.
    sGXData.ambColor = {0xAAAAAAAA, 0xAAAAAAAA};
    sGXData.matColor = {0xAAAAAAAA, 0xAAAAAAAA};
    sGXData.bpSent = 1;
    const GXColor color{0x11, 0x22, 0x33, 0x44};
    if (c.material) {
      GXSetChanMatColor(c.channel, color);
    } else {
      GXSetChanAmbColor(c.channel, color);
    }
    EXPECT_EQ(take_packets(), std::vector<std::string>{c.packet}) << c.name;
    const auto& words = c.material ? sGXData.matColor : sGXData.ambColor;
    EXPECT_EQ(words[c.index], 0x11223344u) << c.name;
    EXPECT_EQ(words[1 - c.index], 0xAAAAAAAAu) << c.name;
    EXPECT_EQ(sGXData.bpSent, 0u) << c.name;
  }
  GXSetChanMatColor(kColor1A1, GXColor{1, 2, 3, 4});
  EXPECT_EQ(take_bytes(), (std::vector<uint8_t>{0x10, 0x00, 0x00, 0x10, 0x0D, 1, 2, 3, 4}))
      << "one 9-byte packet";
}

TEST_F(LightingApiTest, TheChannelCountGoesIntoTheGenerationModeAndXf) {
  sGXData.genMode = 0x00003C11;
  // The count sits above the low four bits of the generation mode, so 0x3C11 becomes 0x3C21 and
  // the other fields survive. XF gets the count at once, while the BP word waits behind
  // kDirtyGenMode.
  GXSetNumChans(2);
  EXPECT_EQ(take_packets(), std::vector<std::string>{"XF 1009 00000002"});
  EXPECT_EQ(sGXData.genMode, 0x00003C21u);
  EXPECT_EQ(sGXData.dirtyState, kDirtyGenMode);
}

TEST_F(LightingApiTest, ChannelControlWordsAndTheirRegisters) {
  struct Case {
    const char* name;
    uint32_t channel;
    bool enable;
    uint32_t ambSrc, matSrc, mask, diffFn, attnFn;
    std::vector<std::string> packets;
  };
  // Bit 0 is the material source, bit 1 the enable, bits 2 to 5 lights 0 to 3, bit 6 the ambient
  // source, bits 7 and 8 the diffuse function. The row with mask 0x0F adds up to 0x02 + 0x3C +
  // 0x40 + 0x80 + 0x600 = 0x6FE. The register is 0x100E plus the channel, except that channels 4
  // and 5 write the same word to two registers.
  const Case cases[] = {
      // Attenuation 0 (specular): no diffuse bits, bit 9 set, bit 10 clear.
      {"specular drops the diffuse function", 0, true, 0, 0, 0x01, 2, 0, {"XF 100E 00000206"}},
      {"spot: bits 9 and 10", 1, false, 1, 1, 0x00, 1, 1, {"XF 100F 000006C1"}},
      {"none: bit 10 only", 2, true, 0, 1, 0x00, 2, 2, {"XF 1010 00000503"}},
      {"lights 4-7 in bits 11-14", 3, true, 0, 0, 0xF0, 0, 2, {"XF 1011 00007C02"}},
      {"GX_COLOR0A0 sets colour 0 and alpha 0", kColor0A0, true, 1, 0, 0x0F, 1, 1,
       {"XF 100E 000006FE", "XF 1010 000006FE"}},
      {"GX_COLOR1A1 sets colour 1 and alpha 1", kColor1A1, false, 0, 0, 0, 0, 2,
       {"XF 100F 00000400", "XF 1011 00000400"}},
      {"channel 7: register 0x1015", 7, false, 0, 0, 0, 0, 2, {"XF 1015 00000400"}},
  };
  for (const Case& c : cases) {
    sGXData.bpSent = 1;
    GXSetChanCtrl(c.channel, c.enable, c.ambSrc, c.matSrc, c.mask, c.diffFn, c.attnFn);
    EXPECT_EQ(take_packets(), c.packets) << c.name;
    EXPECT_EQ(sGXData.bpSent, 0u) << c.name;
  }
}

}  // namespace
}  // namespace api_test
