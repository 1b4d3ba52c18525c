// The configured controller buttons: binding texts and their native codes
// both ways, and their application to the ports of SDL2 virtual gamepads
// from a real "Config.toml" in a temporary home.
#include "runtime/ui/controller_mappings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "easel/input/pad.h"
#include "runtime/config/runtime_config_file.h"
#include "tests/config/config_test_support.h"
#include "tests/easel/input/gamepad_test_support.h"

namespace {

namespace so = settings_overlay;
using ControllerNames::kNativeButtons;

const ControllerNames::NativeButtonItem& Row(std::string_view key) {
  for (const auto& row : kNativeButtons) {
    if (key == row.key) return row;
  }
  ADD_FAILURE() << "no row " << key;
  return kNativeButtons[0];
}

TEST(ConfiguredNativeButton, TakesAValidThresholdForAxisRowsOnly) {
  struct Case {
    const char* name;
    const char* row;
    const char* text;
    uint32_t code;
  };
  const Case cases[] = {
      {"an axis row without a threshold keeps 50", "left_trigger", "left_trigger", 0x13204},
      {"a threshold replaces 50", "left_trigger", "left_trigger@30", 0x11E04},
      {"leading zeros are skipped", "left_trigger", "left_trigger@0030", 0x11E04},
      {"1 is the lowest threshold", "left_trigger", "left_trigger@1", 0x10104},
      {"100 is the highest threshold", "left_trigger", "left_trigger@100", 0x16404},
      {"the negative direction is kept", "left_stick_left", "left_stick_left@75", 0x14B80},
      {"blanks before the at-sign are the lookup's", "right_stick_up", "right_stick_up @20", 0x11483},
      {"0 is refused", "left_trigger", "left_trigger@0", 0x13204},
      {"only zeros are refused", "left_trigger", "left_trigger@000", 0x13204},
      {"101 is refused", "left_trigger", "left_trigger@101", 0x13204},
      {"a trailing character is refused", "left_trigger", "left_trigger@30x", 0x13204},
      {"a blank after the at-sign is refused", "left_trigger", "left_trigger@ 30", 0x13204},
      {"a sign is refused", "left_trigger", "left_trigger@+30", 0x13204},
      {"no digits are refused", "left_trigger", "left_trigger@", 0x13204},
      {"a second at-sign is refused", "left_trigger", "left_trigger@30@40", 0x13204},
      {"an overflowing number is refused", "left_trigger", "left_trigger@4294967326", 0x13204},
      {"a button row ignores a threshold", "south", "south@30", 0},
      {"so does the unmapped row", "unmapped", "unmapped@30", 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(so::ConfiguredNativeButton(Row(c.row), c.text), c.code) << c.name;
  }
}

TEST(NativeBindingConfig, NamesTheRowAndAlwaysTheAxisThreshold) {
  struct Case {
    const char* name;
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {"an axis at its row's threshold", 0x13204, "left_trigger@50"},
      {"an axis at another threshold", 0x11E04, "left_trigger@30"},
      {"a negative axis direction", 0x16480, "left_stick_left@100"},
      {"a gamepad button", 7, "left_stick"},
      {"the first and last gamepad buttons", 0, "south"},
      {"misc 6", 25, "misc6"},
      {"disabled", 0xFFFFFFFE, "disabled"},
      {"default", 0xFFFFFFFF, "unmapped"},
      {"an unknown button", 99, "unmapped"},
      {"an unknown axis keeps its threshold", 0x13206, "unmapped@50"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(so::NativeBindingConfig(c.code), c.text) << c.name;
  }
}

TEST(NativeBindingConfig, ReadsBackAsTheSameCode) {
  for (const auto& row : kNativeButtons) {
    std::vector<uint32_t> codes = {row.code};
    if (ControllerNames::IsAxisPseudoButton(row.code)) {
      for (uint32_t percent : {1u, 49u, 100u}) codes.push_back((row.code & 0x100FF) | percent << 8);
    }
    for (uint32_t code : codes) {
      const std::string text = so::NativeBindingConfig(code);
      const ControllerNames::NativeButtonItem* found = ControllerNames::FindNativeButton(text);
      ASSERT_NE(found, nullptr) << text;
      EXPECT_EQ(so::ConfiguredNativeButton(*found, text), code) << text;
    }
  }
}

TEST(ControllerButtonConfig, AddsTheSecondaryOnlyWhenThereIsOne) {
  EXPECT_EQ(so::ControllerButtonConfig(0, 0xFFFFFFFF), "south");
  EXPECT_EQ(so::ControllerButtonConfig(0x13204, 1), "left_trigger@50,east");
  EXPECT_EQ(so::ControllerButtonConfig(1, 0xFFFFFFFE), "east,disabled");
  EXPECT_EQ(so::ControllerButtonConfig(0xFFFFFFFE, 0xFFFFFFFF), "disabled");
}

TEST(SplitControllerBinding, CutsAtTheFirstCommaAndTrimsBlanks) {
  struct Case {
    const char* name;
    const char* value;
    const char* primary;
    const char* secondary;
  };
  const Case cases[] = {
      {"one text", "south", "south", ""},
      {"two texts", "south,east", "south", "east"},
      {"blanks around both", " \tsouth , east\t ", "south", "east"},
      {"a second comma stays in the secondary", "south,east,west", "south", "east,west"},
      {"a leading comma leaves no primary", ",east", "", "east"},
      {"a trailing comma leaves no secondary", "south,", "south", ""},
      {"blanks only", " \t ", "", ""},
      {"blanks inside a text stay", "left trigger", "left trigger", ""},
  };
  for (const Case& c : cases) {
    const so::ControllerBindingPair pair = so::SplitControllerBinding(c.value);
    EXPECT_EQ(pair.primary, c.primary) << c.name;
    EXPECT_EQ(pair.secondary, c.secondary) << c.name;
  }
}

// Virtual gamepads with "Config.toml" written and read again, as a new
// process reads it.
class ApplyConfiguredMappings : public gamepad_test::GamepadTest {
 protected:
  void SetUp() override {
    GamepadTest::SetUp();
    so::ForgetConfiguredControllers();
  }

  static void WriteConfig(const std::string& controllerSection) {
    config_test::WriteFile(RuntimeConfigFile::ResolveConfigPath(), "[audio]\nvolume = 1.0\n\n[controller]\n" +
                                                                       controllerSection + "\n[paths]\n");
    RuntimeConfigFile::ReloadForTesting();
  }

  static uint32_t Primary(uint32_t port, uint16_t padBit) { return Find(PADGetButtonMappings(port, nullptr), padBit); }
  static uint32_t Secondary(uint32_t port, uint16_t padBit) {
    return Find(PADGetAltButtonMappings(port, nullptr), padBit);
  }

  static std::string Apply() {
    testing::internal::CaptureStderr();
    so::ApplyConfiguredMappings();
    return testing::internal::GetCapturedStderr();
  }

 private:
  static uint32_t Find(const PADButtonMapping* table, uint16_t padBit) {
    for (size_t i = 0; table != nullptr && i < PAD_BUTTON_MAPPING_COUNT; ++i) {
      if (table[i].padButton == padBit) return table[i].native;
    }
    ADD_FAILURE() << "no mapping of " << padBit;
    return 0;
  }
};

TEST_F(ApplyConfiguredMappings, SetsBothMappingsAndReportsUnknownTexts) {
  WriteConfig(
      "a = \"east\"\n"
      "b = \"left_trigger@30, south\"\n"
      "x = \"South\"\n"
      "y = \"north,bogus\"\n"
      "start = \" ,east\"\n"
      "z = \"right_shoulder,east,west\"\n"
      "l = \"   \"\n");
  connect();
  ASSERT_EQ(PADGetIndexForPort(0), 0);
  ASSERT_NE(PADGetButtonMappings(0, nullptr), nullptr) << "its mapping file is read";
  // Mappings a file could have left: each configured button's secondary is
  // rewritten, an unconfigured one keeps both.
  PADSetAltButtonMapping(0, {5, PAD_BUTTON_X});
  PADSetAltButtonMapping(0, {6, PAD_TRIGGER_L});
  PADSetButtonMapping(0, {20, PAD_BUTTON_RIGHT});
  PADSetAltButtonMapping(0, {21, PAD_BUTTON_RIGHT});
  const uint32_t xBefore = Primary(0, PAD_BUTTON_X);
  const uint32_t lBefore = Primary(0, PAD_TRIGGER_L);
  const uint32_t startBefore = Primary(0, PAD_BUTTON_START);

  EXPECT_EQ(Apply(),
            "[runtime-config] Unknown controller.x button 'South'\n"
            "[runtime-config] Unknown controller.y secondary button 'bogus'\n"
            "[runtime-config] Unknown controller.start button ''\n"
            "[runtime-config] Unknown controller.z secondary button 'east,west'\n"
            "[runtime-config] Unknown controller.l button ''\n");

  struct Expected {
    const char* name;
    uint16_t padBit;
    uint32_t primary;
    uint32_t secondary;
  };
  const Expected expected[] = {
      {"a: one control", PAD_BUTTON_A, 1, 0xFFFFFFFF},
      {"b: an axis with its threshold and a secondary", PAD_BUTTON_B, 0x11E04, 0},
      {"x: an unknown key keeps the primary, clears the secondary", PAD_BUTTON_X, xBefore, 0xFFFFFFFF},
      {"y: an unknown secondary is cleared", PAD_BUTTON_Y, 3, 0xFFFFFFFF},
      {"start: an empty primary is kept, the secondary set", PAD_BUTTON_START, startBefore, 1},
      {"z: a second comma names no control", PAD_TRIGGER_Z, 10, 0xFFFFFFFF},
      {"l: blanks only keep the primary", PAD_TRIGGER_L, lBefore, 0xFFFFFFFF},
      {"right: absent, untouched", PAD_BUTTON_RIGHT, 20, 21},
  };
  for (const Expected& e : expected) {
    EXPECT_EQ(Primary(0, e.padBit), e.primary) << e.name;
    EXPECT_EQ(Secondary(0, e.padBit), e.secondary) << e.name;
  }
  EXPECT_EQ(so::g_configuredControllerIndices, (std::array<int32_t, 4>{0, -1, -1, -1}));
}

TEST_F(ApplyConfiguredMappings, RunsAgainOnlyForAPortWhoseControllerChanged) {
  WriteConfig("a = \"east\"\n");
  connect();
  EXPECT_EQ(Apply(), "");
  EXPECT_EQ(Primary(0, PAD_BUTTON_A), 1u);

  // Neither a changed mapping nor a changed configuration is looked at while
  // the port keeps its controller.
  PADSetButtonMapping(0, {4, PAD_BUTTON_A});
  ASSERT_TRUE(RuntimeConfigFile::SetControllerButton(0, "west"));
  EXPECT_EQ(Apply(), "");
  EXPECT_EQ(Primary(0, PAD_BUTTON_A), 4u);

  // A second controller is applied on its own port only.
  connect();
  ASSERT_EQ(PADGetIndexForPort(1), 1);
  EXPECT_EQ(Apply(), "");
  EXPECT_EQ(Primary(0, PAD_BUTTON_A), 4u);
  EXPECT_EQ(Primary(1, PAD_BUTTON_A), 2u);

  // A hot-plug or an assignment forgets every port.
  so::ForgetConfiguredControllers();
  EXPECT_EQ(Apply(), "");
  EXPECT_EQ(Primary(0, PAD_BUTTON_A), 2u);
}

TEST_F(ApplyConfiguredMappings, SkipsAWiiUProControllerAndRemembersIt) {
  WriteConfig("a = \"bogus\"\n");
  gamepad_test::PadOptions options;
  options.name = "Nintendo Wii U Pro Controller";
  connect(options);
  const uint32_t before = Primary(0, PAD_BUTTON_A);
  EXPECT_EQ(Apply(), "") << "the port is not looked at";
  EXPECT_EQ(Primary(0, PAD_BUTTON_A), before);
  EXPECT_EQ(so::g_configuredControllerIndices[0], 0);
}

TEST_F(ApplyConfiguredMappings, APortWithoutControllerIsRememberedAsNone) {
  WriteConfig("a = \"bogus\"\n");
  EXPECT_EQ(so::g_configuredControllerIndices[2], so::kUnsetControllerIndex);
  EXPECT_EQ(Apply(), "");
  EXPECT_EQ(so::g_configuredControllerIndices, (std::array<int32_t, 4>{-1, -1, -1, -1}));
}

}  // namespace
