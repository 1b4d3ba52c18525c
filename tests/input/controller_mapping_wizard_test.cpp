// The controller mapping wizard over SDL2 virtual joysticks that SDL does not
// know as gamepads: SDL's own joystick events fed to the wizard on a clock
// the test moves, the mapping handed to SDL and kept in
// "gamecontrollerdb.txt" of a temporary user-data folder, and the window
// drawn by Dear ImGui without a renderer.
#include "runtime/input/controller_mapping_wizard.h"

#include <gmock/gmock.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/config/runtime_config_file.h"
#include "runtime/input/controller_mapping_wizard_testing.h"
#include "tests/config/config_test_support.h"
#include "tests/input/wii_test_support.h"
#include "tests/support/imgui_headless.h"

namespace {

namespace wizard = controller_mapping_wizard;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// A joystick SDL has no gamepad mapping for: 6 axes, 12 buttons, 2 hats.
class PlainJoystick {
 public:
  explicit PlainJoystick(const char* name, SDL_JoystickType type = SDL_JOYSTICK_TYPE_UNKNOWN) : name_(name) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = static_cast<Uint16>(type);
    desc.naxes = 6;
    desc.nbuttons = 12;
    desc.nhats = 2;
    desc.vendor_id = 0x1234;
    desc.product_id = 0x5678;
    desc.name = name_.c_str();
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    id_ = SDL_JoystickGetDeviceInstanceID(index);
    // Our own reference for setting its state; the wizard's shares it.
    joystick_ = SDL_JoystickOpen(index);
    EXPECT_NE(joystick_, nullptr) << SDL_GetError();
  }
  ~PlainJoystick() {
    if (joystick_ != nullptr) SDL_JoystickClose(joystick_);
    if (const int index = DeviceIndex(); index >= 0) SDL_JoystickDetachVirtual(index);
  }
  PlainJoystick(const PlainJoystick&) = delete;
  PlainJoystick& operator=(const PlainJoystick&) = delete;

  SDL_JoystickID id() const { return id_; }
  int DeviceIndex() const {
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) == id_) return i;
    }
    return -1;
  }
  std::string Guid() const {
    char text[33] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick_), text, sizeof text);
    return text;
  }
  bool IsGamepad() const { return SDL_IsGameController(DeviceIndex()) == SDL_TRUE; }

  // Each change goes through SDL's joystick update into SDL's event queue,
  // and from there to the wizard.
  void Button(int button, bool pressed) {
    SDL_JoystickSetVirtualButton(joystick_, button, pressed ? 1 : 0);
    Deliver();
  }
  void Press(int button) {
    Button(button, true);
    Button(button, false);
  }
  void Axis(int axis, int16_t value) {
    SDL_JoystickSetVirtualAxis(joystick_, axis, value);
    Deliver();
  }
  void Hat(int hat, uint8_t value) {
    SDL_JoystickSetVirtualHat(joystick_, hat, value);
    Deliver();
  }
  static void Deliver() {
    SDL_JoystickUpdate();
    SDL_Event event;
    while (SDL_PollEvent(&event) == 1) wizard::HandleSdlEvent(event);
  }

 private:
  std::string name_;
  SDL_JoystickID id_ = -1;
  SDL_Joystick* joystick_ = nullptr;
};

class MappingWizard : public gamepad_test::GamepadTest {
 protected:
  void SetUp() override {
    GamepadTest::SetUp();
    wizard::testing::Stop();
    std::error_code ignored;
    fs::remove_all(Db(), ignored);
    fs::create_directories(Db().parent_path());
  }
  void TearDown() override {
    wizard::testing::Stop();
    GamepadTest::TearDown();
  }

  static fs::path Db() { return wizard::testing::MappingDbPath(); }
  static wizard::testing::State State() { return wizard::testing::Current(); }
  static int Step() { return State().step; }
  static std::string Answer(int step) { return State().answers[static_cast<size_t>(step)].value_or("(skipped)"); }
  // Past the pause after a start or a step.
  void Settle() { clock_.Advance(350); }
  void SkipTo(int step) {
    while (Step() < step) wizard::testing::Skip();
    Settle();
  }

  wii_test::FakeMsClock clock_;
};

TEST_F(MappingWizard, EventsRightAfterAStepAreIgnored) {
  PlainJoystick joystick("Arcade Stick");
  ASSERT_TRUE(wizard::testing::Start(joystick.id()));
  EXPECT_TRUE(wizard::IsActive());
  EXPECT_EQ(State().name, "Arcade Stick");
  EXPECT_TRUE(State().ownsJoystick);
  clock_.Advance(349);
  joystick.Press(3);
  EXPECT_EQ(Step(), 0);
  clock_.Advance(1);
  joystick.Press(3);
  ASSERT_EQ(Step(), 1);
  EXPECT_EQ(Answer(0), "b3");
  // The same after the capture, after Skip and after Back.
  joystick.Press(4);
  EXPECT_EQ(Step(), 1);
  wizard::testing::Skip();
  joystick.Press(4);
  EXPECT_EQ(Step(), 2);
  wizard::testing::Back();
  joystick.Press(4);
  EXPECT_EQ(Step(), 1);
  Settle();
  joystick.Press(4);
  EXPECT_EQ(Step(), 2);
  EXPECT_EQ(Answer(1), "b4");
}

TEST_F(MappingWizard, EachStepTakesOnlyItsInputs) {
  PlainJoystick joystick("Arcade Stick");
  ASSERT_TRUE(wizard::testing::Start(joystick.id()));
  Settle();
  // A button step: no axis, a hat direction but not a diagonal.
  joystick.Axis(0, 32767);
  joystick.Hat(0, SDL_HAT_RIGHTUP);
  EXPECT_EQ(Step(), 0);
  joystick.Hat(0, SDL_HAT_UP);
  ASSERT_EQ(Step(), 1);
  EXPECT_EQ(Answer(0), "h0.1");
  joystick.Hat(0, SDL_HAT_CENTERED);
  Settle();
  joystick.Hat(1, SDL_HAT_LEFT);
  EXPECT_EQ(Answer(1), "h1.8");

  // A trigger step: a button, a hat or an axis moved by 10000 from rest.
  SkipTo(6);
  joystick.Axis(2, 9999);
  EXPECT_EQ(Step(), 6);
  joystick.Axis(2, 10000);
  ASSERT_EQ(Step(), 7);
  EXPECT_EQ(Answer(6), "a2");
  Settle();
  joystick.Press(7);
  EXPECT_EQ(Answer(7), "b7");

  // An axis step: only an axis, by 16000.
  SkipTo(12);
  joystick.Press(8);
  joystick.Hat(0, SDL_HAT_DOWN);
  joystick.Axis(1, -15999);
  EXPECT_EQ(Step(), 12);
  joystick.Axis(1, -16000);
  ASSERT_EQ(Step(), 13);
  EXPECT_EQ(Answer(12), "a1") << "LEFT is the negative direction";
  Settle();
  joystick.Axis(3, 20000);
  EXPECT_EQ(Answer(13), "a3~") << "an axis that grows when moved up is inverted";
  // Events of other joysticks do not count.
  PlainJoystick other("Other Stick");
  Settle();
  other.Axis(4, -30000);
  EXPECT_EQ(Step(), 14);
}

TEST_F(MappingWizard, RestIsReadAfterEveryStep) {
  PlainJoystick joystick("Wheel");
  joystick.Axis(5, -32768);  // a trigger that rests at one end
  ASSERT_TRUE(wizard::testing::Start(joystick.id()));
  SkipTo(6);
  joystick.Axis(5, 0);
  joystick.Axis(5, 32767);
  EXPECT_EQ(Answer(6), "a5");
  // A trigger whose value falls when pulled is inverted.
  joystick.Axis(4, 32767);
  wizard::testing::Back();
  Settle();
  joystick.Axis(4, 0);
  EXPECT_EQ(Answer(6), "a4~");
}

TEST_F(MappingWizard, ARepeatIsRefused) {
  PlainJoystick joystick("Arcade Stick");
  ASSERT_TRUE(wizard::testing::Start(joystick.id()));
  Settle();
  joystick.Press(0);
  Settle();
  joystick.Press(0);
  EXPECT_EQ(Step(), 1);
  EXPECT_EQ(State().message, "That button is already bound");
  joystick.Press(1);
  EXPECT_EQ(Step(), 2);
  EXPECT_EQ(State().message, "");
  Settle();
  joystick.Hat(0, SDL_HAT_DOWN);
  joystick.Hat(0, SDL_HAT_CENTERED);
  Settle();
  joystick.Hat(0, SDL_HAT_DOWN);
  EXPECT_EQ(State().message, "That direction is already bound");
}

TEST_F(MappingWizard, AnAxisRefusesItsOtherDirection) {
  const struct {
    const char* name;
    int16_t pull;   // the trigger step's move of axis 2
    int16_t stick;  // the stick step's move of axis 2
    const char* bound;
  } cases[] = {
      {"plain, then inverted", 30000, 30000, "a2"},
      {"inverted, then plain", -30000, -30000, "a2~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlainJoystick joystick("Arcade Stick");
    ASSERT_TRUE(wizard::testing::Start(joystick.id()));
    SkipTo(6);
    joystick.Axis(2, c.pull);
    ASSERT_EQ(Answer(6), c.bound);
    joystick.Axis(2, 0);
    SkipTo(12);
    joystick.Axis(2, c.stick);
    EXPECT_EQ(Step(), 12);
    EXPECT_EQ(State().message, "That axis is already bound");
    wizard::testing::Stop();
  }
}

TEST_F(MappingWizard, SkippingEverythingAndBack) {
  PlainJoystick joystick("Arcade Stick");
  ASSERT_TRUE(wizard::testing::Start(joystick.id()));
  SkipTo(16);
  EXPECT_FALSE(wizard::testing::CanSave());
  wizard::testing::Save();
  EXPECT_TRUE(wizard::IsActive()) << "nothing to save";
  wizard::testing::Back();
  EXPECT_EQ(Step(), 15);
  EXPECT_FALSE(wizard::testing::CanSave());
  Settle();
  joystick.Axis(3, -20000);
  EXPECT_EQ(Step(), 16);
  EXPECT_TRUE(wizard::testing::CanSave());
  wizard::testing::Back();
  EXPECT_EQ(Answer(15), "(skipped)") << "going back drops the answer";
}

// SDL has the mapping at once; the file keeps every other line. A comma or a
// line break in the device name becomes a space: a line break used to split
// the stored line, and the device lost its mapping at the next start.
TEST_F(MappingWizard, SaveAppliesAndKeepsTheMapping) {
  PlainJoystick joystick("Arcade, Stick\nPro");
  ASSERT_FALSE(joystick.IsGamepad());
  const std::string guid = joystick.Guid();
  {
    std::ofstream db(Db());
    db << "# my mappings\n"
       << guid << ",Old,a:b9,platform:Linux,\n"
       << "03000000aaaaaaaaaaaaaaaaaaaaaaaa,Other,a:b0,platform:Linux,\n";
  }
  ASSERT_TRUE(wizard::testing::Start(joystick.id()));
  Settle();
  joystick.Press(2);
  SkipTo(12);
  joystick.Axis(0, -32768);
  Settle();
  joystick.Axis(1, -32768);
  SkipTo(16);
  const std::string expected = guid + ",Arcade  Stick Pro,a:b2,leftx:a0,lefty:a1,platform:" + SDL_GetPlatform() + ",";
  EXPECT_EQ(wizard::testing::MappingLine(), expected);
  ::testing::internal::CaptureStderr();
  wizard::testing::Save();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("[runtime-config] controller wizard: applied mapping " + expected + "\n"));
  EXPECT_FALSE(wizard::IsActive());
  EXPECT_TRUE(joystick.IsGamepad()) << "SDL knows it now";
  EXPECT_EQ(config_test::ReadFile(Db()),
            "# my mappings\n03000000aaaaaaaaaaaaaaaaaaaaaaaa,Other,a:b0,platform:Linux,\n" + expected + "\n");
}

TEST_F(MappingWizard, AFileThatCannotBeWrittenKeepsTheSummaryPage) {
  PlainJoystick joystick("Arcade Stick");
  fs::create_directories(Db() / "in the way");
  ASSERT_TRUE(wizard::testing::Start(joystick.id()));
  Settle();
  joystick.Press(0);
  SkipTo(16);
  ::testing::internal::CaptureStderr();
  wizard::testing::Save();
  const std::string message = "Failed to save mapping to " + RuntimeConfigFile::PathToUtf8(Db());
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("[runtime-config] controller wizard: " + message + "\n"));
  EXPECT_TRUE(wizard::IsActive());
  EXPECT_EQ(Step(), 16);
  EXPECT_EQ(State().message, message);
  EXPECT_TRUE(joystick.IsGamepad()) << "in force for this run";
  wizard::testing::Back();
  EXPECT_EQ(State().message, message) << "the summary page's Back keeps it";
}

TEST_F(MappingWizard, EscapeRemovalAndAMissingJoystickStopIt) {
  {
    PlainJoystick joystick("Arcade Stick");
    ASSERT_TRUE(wizard::testing::Start(joystick.id()));
    SDL_Event escape{};
    escape.type = SDL_KEYDOWN;
    escape.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    wizard::HandleSdlEvent(escape);
    EXPECT_FALSE(wizard::IsActive());
    ASSERT_TRUE(wizard::testing::Start(joystick.id()));
  }
  PlainJoystick::Deliver();  // the removal
  EXPECT_FALSE(wizard::IsActive());
  EXPECT_EQ(State().step, 0);

  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(wizard::testing::Start(9999));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("[runtime-config] controller wizard: failed to open joystick 9999: "));
  EXPECT_FALSE(wizard::IsActive());
}

TEST_F(MappingWizard, DevicesThatNeedAMapping) {
  PlainJoystick plain("Arcade Stick");
  gamepad_test::VirtualPad& full = attach();
  // A gamepad SDL matched without the left stick.
  PlainJoystick stickless("Stickless Pad", SDL_JOYSTICK_TYPE_GAMECONTROLLER);
  ASSERT_GE(SDL_GameControllerAddMapping((stickless.Guid() + ",Stickless Pad,a:b0,b:b1,").c_str()), 0);
  SDL_GameController* opened = SDL_GameControllerOpen(stickless.DeviceIndex());
  ASSERT_NE(opened, nullptr);

  const std::vector<wizard::testing::Candidate> candidates = wizard::testing::Candidates();
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].joystickId, plain.id());
  EXPECT_EQ(candidates[0].name, "Arcade Stick");
  EXPECT_FALSE(candidates[0].needsFix);
  EXPECT_EQ(candidates[1].joystickId, stickless.id());
  EXPECT_TRUE(candidates[1].needsFix);
  (void)full;

  ASSERT_TRUE(wizard::testing::Start(stickless.id()));
  EXPECT_FALSE(State().ownsJoystick) << "the open gamepad's joystick";
  wizard::testing::Stop();
  SDL_GameControllerClose(opened);
}

TEST_F(MappingWizard, StoredMappingsAtStart) {
  PlainJoystick joystick("Arcade Stick");
  {
    std::ofstream db(Db(), std::ios::binary);
    db << "# comment\n\n  \t" << joystick.Guid() << ",Arcade Stick,a:b0,b:b1,leftx:a0,lefty:a1,\r\n"
       << "not a mapping\n";
  }
  ::testing::internal::CaptureStderr();
  wizard::LoadPersistedMappings();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("[runtime-config] gamecontrollerdb.txt: rejected mapping: not a mapping ("));
  EXPECT_THAT(log, HasSubstr("[runtime-config] gamecontrollerdb.txt: applied 1 custom mapping\n"));
  EXPECT_THAT(log, Not(HasSubstr("comment")));
  EXPECT_TRUE(joystick.IsGamepad());

  fs::remove(Db());
  ::testing::internal::CaptureStderr();
  wizard::LoadPersistedMappings();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "no file is no error";
}

// Mend: the community database maps one GUID per platform, and every line
// used to reach SDL, so a later Windows or Mac line replaced the Linux one.
TEST_F(MappingWizard, StoredMappingsOfOtherPlatformsAreSkipped) {
  PlainJoystick joystick("Arcade Stick");
  const std::string guid = joystick.Guid();
  // No device needs to be there for SDL to take a mapping by GUID.
  const std::string unplatformed = "03000000aaaa0000bbbb000000000000";
  const std::string lowerCase = "03000000aaaa0000cccc000000000000";
  {
    std::ofstream db(Db(), std::ios::binary);
    db << guid << ",Arcade Stick,a:b0,b:b1,leftx:a0,lefty:a1,platform:Linux,\n"
       << guid << ",Arcade Stick,a:b5,b:b4,leftx:a2,lefty:a3,platform:Windows,\n"
       << guid << ",Arcade Stick,a:b7,b:b6,leftx:a4,lefty:a5,platform:Mac OS X,\n"
       << guid << ",Arcade Stick,a:b9,b:b8,platform:Android\n"
       << unplatformed << ",No Platform Pad,a:b2,b:b3,\n"
       << lowerCase << ",Lower Case Pad,a:b3,b:b2,platform:linux,\n";
  }
  ::testing::internal::CaptureStderr();
  wizard::LoadPersistedMappings();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[runtime-config] gamecontrollerdb.txt: applied 3 custom mappings, skipped 3 for other platforms\n");

  const auto mappingOf = [](const std::string& text) {
    char* mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(text.c_str()));
    const std::string copy = mapping != nullptr ? mapping : "";
    SDL_free(mapping);
    return copy;
  };
  EXPECT_THAT(mappingOf(guid), HasSubstr("a:b0,b:b1,leftx:a0,lefty:a1"));
  EXPECT_THAT(mappingOf(unplatformed), HasSubstr("a:b2,b:b3"));
  EXPECT_THAT(mappingOf(lowerCase), HasSubstr("a:b3,b:b2"));
  EXPECT_TRUE(joystick.IsGamepad());

  // Only other platforms' lines: nothing applied, and the log says why.
  {
    std::ofstream db(Db(), std::ios::binary | std::ios::trunc);
    db << guid << ",Arcade Stick,a:b5,b:b4,platform:Windows,\n";
  }
  ::testing::internal::CaptureStderr();
  wizard::LoadPersistedMappings();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[runtime-config] gamecontrollerdb.txt: applied 0 custom mappings, skipped 1 for other platforms\n");
  EXPECT_THAT(mappingOf(guid), HasSubstr("a:b0,b:b1")) << "the Linux mapping stays";
}

// Mend: the platform field was looked for only right after a comma, so a
// hand-edited ", platform:Windows" (a blank after the comma) counted as no
// platform and the Windows buttons replaced the Linux mapping.
TEST_F(MappingWizard, AHandEditedPlatformFieldWithABlankIsAnotherPlatforms) {
  PlainJoystick joystick("Arcade Stick");
  const std::string guid = joystick.Guid();
  {
    std::ofstream db(Db(), std::ios::binary);
    db << guid << ",Arcade Stick,a:b0,b:b1,leftx:a0,lefty:a1,platform:Linux,\n"
       << guid << ",Arcade Stick,a:b5,b:b4,leftx:a2,lefty:a3, platform:Windows,\n"
       << guid << ",Arcade Stick,a:b7,b:b6,leftx:a4,lefty:a5,\tplatform:Mac OS X,\n";
  }
  ::testing::internal::CaptureStderr();
  wizard::LoadPersistedMappings();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[runtime-config] gamecontrollerdb.txt: applied 1 custom mapping, skipped 2 for other platforms\n");
  char* mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(guid.c_str()));
  ASSERT_NE(mapping, nullptr);
  EXPECT_THAT(std::string(mapping), HasSubstr("a:b0,b:b1,leftx:a0,lefty:a1"));
  SDL_free(mapping);
}

// The platform field found as SDL's own loader finds it: the first
// "platform:" anywhere in the line (the name is case-sensitive), its value up
// to the next comma or the end, compared without regard to case. Lines reach
// SDL as they stand but for the blanks trimmed at both ends.
TEST(StoredMappingLines, ThePlatformFieldIsFoundAsSdlFindsIt) {
  const std::string guid = "03000000aaaa0000bbbb000000000000";
  struct Case {
    const char* name;
    std::string line;
    bool forLinux;
  };
  const Case cases[] = {
      {"right after the comma", guid + ",Pad,a:b0,platform:Windows,", false},
      {"a blank after the comma", guid + ",Pad,a:b0, platform:Windows,", false},
      {"a tab after the comma", guid + ",Pad,a:b0,\tplatform:Windows,", false},
      {"blanks after the comma, this platform", guid + ",Pad,a:b0,  platform:Linux,", true},
      {"the value in another case", guid + ",Pad,a:b0,platform:LINUX,", true},
      {"a blank after the colon is part of the value", guid + ",Pad,a:b0,platform: Linux,", false},
      {"a blank before the next comma is part of the value", guid + ",Pad,a:b0,platform:Linux ,", false},
      {"the value runs to the end without a comma", guid + ",Pad,a:b0,platform:Linux", true},
      {"an empty value", guid + ",Pad,a:b0,platform:,", false},
      {"the first field decides", guid + ",Pad,platform:Windows,a:b0,platform:Linux,", false},
      {"no field serves every platform", guid + ",Pad,a:b0,b:b1,", true},
      {"the field's name is case-sensitive", guid + ",Pad,a:b0,Platform:Windows,", true},
      {"inside the name, where SDL finds it too", guid + ",Pad platform:Windows,a:b0,", false},
      {"inside another field's name", guid + ",Pad,a:b0,xplatform:Windows,", false},
  };
  for (const Case& c : cases) {
    std::istringstream in("  " + c.line + " \r\n");
    const wizard::testing::StoredMappings stored = wizard::testing::ReadStoredMappings(in, "Linux");
    EXPECT_EQ(stored.lines, c.forLinux ? std::vector<std::string>{c.line} : std::vector<std::string>{}) << c.name;
    EXPECT_EQ(stored.otherPlatforms, c.forLinux ? 0 : 1) << c.name;
  }
  // Blanks inside the line, around other fields, stay as they are.
  std::istringstream in(guid + ", Pad ,a:b0 , b:b1,platform:Linux,\n");
  EXPECT_EQ(wizard::testing::ReadStoredMappings(in, "Linux").lines,
            std::vector<std::string>{guid + ", Pad ,a:b0 , b:b1,platform:Linux,"});
}

// Every line of up to five pieces from the pieces the rule turns on, against
// a model that finds the field with a regular expression.
TEST(StoredMappingLines, EveryShortLineAgreesWithAModel) {
  const std::vector<std::string> pieces = {",", " ", "\t", "platform:", "Linux", "lINUX", "Windows", "a:b0", "P"};
  const std::regex field("platform:([^,]*)");
  const auto model = [&field](const std::string& line) {
    std::smatch match;
    if (!std::regex_search(line, match, field)) return true;
    std::string value = match[1].str();
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return value == "linux";
  };
  std::vector<size_t> digits;
  size_t lines = 0;
  for (size_t length = 1; length <= 5; ++length) {
    digits.assign(length, 0);
    for (;;) {
      std::string line = "03000000aaaa0000bbbb000000000000,";
      for (const size_t d : digits) line += pieces[d];
      // Lines are trimmed before the check; only trimmed lines are asked.
      if (!std::isspace(static_cast<unsigned char>(line.back()))) {
        std::istringstream in(line);
        const wizard::testing::StoredMappings stored = wizard::testing::ReadStoredMappings(in, "Linux");
        ASSERT_EQ(stored.lines.size() == 1, model(line)) << '"' << line << '"';
        ASSERT_EQ(stored.lines.size() + static_cast<size_t>(stored.otherPlatforms), 1u) << '"' << line << '"';
        ++lines;
      }
      size_t i = 0;
      while (i < length && ++digits[i] == pieces.size()) digits[i++] = 0;
      if (i == length) break;
    }
  }
  EXPECT_GT(lines, 50000u);
}

// Dear ImGui without a renderer: frames are built, never drawn.
class WizardWindow : public MappingWizard {
 protected:
  void SetUp() override {
    MappingWizard::SetUp();
    test_support::CreateHeadlessImGuiContext();
  }
  void TearDown() override {
    ImGui::DestroyContext();
    MappingWizard::TearDown();
  }

  static void Frame(void (*draw)()) {
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    draw();
    ImGui::Render();
  }
};

TEST_F(WizardWindow, ShownWhileActiveAndClosedByItsCloseButton) {
  Frame(&wizard::Draw);
  EXPECT_EQ(ImGui::FindWindowByName("Controller setup"), nullptr);

  PlainJoystick joystick("Arcade Stick");
  ASSERT_TRUE(wizard::testing::Start(joystick.id()));
  Frame(&wizard::Draw);
  Frame(&wizard::Draw);
  ImGuiWindow* window = ImGui::FindWindowByName("Controller setup");
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->Hidden);
  EXPECT_EQ(window->Size.x, 420.0f);
  EXPECT_NEAR(window->Pos.x + window->Size.x / 2, 640.0f, 1.0f) << "centred";
  EXPECT_NEAR(window->Pos.y + window->Size.y / 2, 360.0f, 1.0f);
  EXPECT_TRUE((window->Flags & ImGuiWindowFlags_NoSavedSettings) != 0);

  // Every page draws.
  wizard::testing::Skip();
  Frame(&wizard::Draw);
  SkipTo(16);
  Frame(&wizard::Draw);
  EXPECT_TRUE(wizard::IsActive());

  // A click on the close button at the title bar's right end.
  const ImRect title = window->TitleBarRect();
  const float size = ImGui::GetFontSize();
  ImGui::GetIO().MousePos =
      ImVec2(title.Max.x - ImGui::GetStyle().FramePadding.x - size / 2, title.Min.y + title.GetHeight() / 2);
  Frame(&wizard::Draw);
  ImGui::GetIO().MouseDown[0] = true;
  Frame(&wizard::Draw);
  ImGui::GetIO().MouseDown[0] = false;
  Frame(&wizard::Draw);
  EXPECT_FALSE(wizard::IsActive());
}

TEST_F(WizardWindow, TheSetupListDrawsInTheCallersWindow) {
  const auto list = [] {
    ImGui::Begin("Controllers");
    wizard::DrawSetupList();
    ImGui::End();
  };
  Frame(list);
  PlainJoystick joystick("Arcade Stick");
  Frame(list);
  Frame(list);
  EXPECT_FALSE(wizard::IsActive());
}

}  // namespace
