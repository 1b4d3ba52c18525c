// The gamepad registry on SDL2 virtual gamepads: ports on first run and
// from saved preferences, identity scoring, the preference file, rumble
// stops and the window layer's events.
#include "easel/window/window.h"
#include "tests/easel/input/gamepad_test_support.h"

namespace {

using namespace gamepad_test;
using easel::input::PortPreference;
using easel::input::PortPreferences;

// Checks which port each virtual pad ends on, and what is saved, by driving the registry with pads
// that act as SDL devices. attach() only creates a device, so a test can put that pad's GUID into
// a preference file before add() or an event poll registers it; connect() does both steps at once.
// In the port_file entries state 2 asks for a controller, 1 keeps a port closed and 0 leaves it
// open to anyone. Tests that seed the file write it before the first pad is registered.
class Registry : public GamepadTest {};

TEST_F(Registry, FirstRunPutsPadsOnPortsInTheOrderTheyArrive) {
  VirtualPad& first = connect({.name = "First"});
  VirtualPad& second = connect({.name = "Second"});
  EXPECT_EQ(easel::input::player_index(first.instance()), 0);
  EXPECT_EQ(easel::input::player_index(second.instance()), 1);
  EXPECT_EQ(easel::input::get_instance_for_player(1), second.instance());
  EXPECT_EQ(PADCount(), 2u);
  // Nothing was chosen by the user, so nothing was saved.
  EXPECT_FALSE(fs::exists(file("controller_ports.dat")));
}

TEST_F(Registry, RefusesTheDeviceThatOnlyPretendsToBeAGamepad) {
  // The device is attached without registering it, so that add() itself can be seen to refuse it.
  // The refusal is the -1, and the zero count shows that no entry was left behind.
  VirtualPad& pretender = attach({.name = "Not a pad", .vendor = 0x05AC, .product = 0x0003});
  EXPECT_EQ(pretender.add(), -1);
  EXPECT_EQ(PADCount(), 0u);
}

TEST_F(Registry, AddingARegisteredGamepadAgainReturnsItsId) {
  VirtualPad& pad = connect();
  // A second add() is harmless: it finds the entry by its device and returns the same id instead
  // of making a second one, so the count stays at 1.
  EXPECT_EQ(pad.add(), pad.id());
  EXPECT_EQ(PADCount(), 1u);
}

TEST_F(Registry, PreferredControllerGetsItsPortWhenItArrivesLate) {
  VirtualPad& a = attach({.name = "Preferred A", .product = 0x0AAA});
  VirtualPad& b = attach({.name = "Other B", .product = 0x0BBB});
  // The entry needs A's GUID, which exists once the pad is attached, and it has to be on disk
  // before either pad is added.
  write_file("controller_ports.dat", port_file({{{2, a.guid(), ""}, {0, "", ""}, {0, "", ""}, {0, "", ""}}}));

  // B does not match the entry for port 0, so it skips that port although it is empty and takes
  // port 1, the first one without a preference.
  ASSERT_EQ(b.add(), b.id());
  EXPECT_EQ(easel::input::player_index(b.instance()), 1) << "port 0 is kept for A";
  ASSERT_EQ(a.add(), a.id());
  EXPECT_EQ(easel::input::player_index(a.instance()), 0);
  EXPECT_EQ(easel::input::player_index(b.instance()), 1);

  // Removing A frees port 0 but keeps it reserved: B stays where it is.
  disconnect(a);
  EXPECT_EQ(easel::input::player_index(b.instance()), 1);
  // A reserved port is not an occupied one: the preference for A remains, but there is no
  // controller to return until A comes back.
  EXPECT_EQ(easel::input::get_controller_for_player(0), nullptr);
}

TEST_F(Registry, AClosedPortTakesNoPadEvenWhenEveryOtherPortIsFull) {
  // Port 1 is closed and the others have no preference, so the next three pads fill 0, 2 and 3 in
  // order of arrival.
  write_file("controller_ports.dat", port_file({{{0, "", ""}, {1, "", ""}, {0, "", ""}, {0, "", ""}}}));
  VirtualPad& p0 = connect({.name = "Pad 0"});
  VirtualPad& p2 = connect({.name = "Pad 2"});
  VirtualPad& p3 = connect({.name = "Pad 3"});
  EXPECT_EQ(easel::input::player_index(p0.instance()), 0);
  EXPECT_EQ(easel::input::player_index(p2.instance()), 2);
  EXPECT_EQ(easel::input::player_index(p3.instance()), 3);
  // The second pass would put it on port 1; the preferences take it off.
  VirtualPad& extra = connect({.name = "Extra"});
  EXPECT_EQ(easel::input::player_index(extra.instance()), -1);
  // With ports 0, 2 and 3 taken, only the closed port is unoccupied, and a pad must stay without a
  // port (-1) rather than use it.
  VirtualPad& fifth = connect({.name = "Fifth"});
  EXPECT_EQ(easel::input::player_index(fifth.instance()), -1);
  EXPECT_EQ(easel::input::get_controller_for_player(1), nullptr);
  // Registration does not depend on having a port: three pads on ports and two at -1 are all
  // counted.
  EXPECT_EQ(PADCount(), 5u);
}

TEST_F(Registry, IdentityScores) {
  // Two GUID texts of the same vendor (045E) and product (028E) that differ
  // elsewhere, and one of another product.
  const std::string guid = "ff0047df5e0400008e02000000007601";
  // Ids are stored low byte first, so "5e04" at digit 8 is vendor 045E and "8e02" at digit 16 is
  // product 028E. Here only digits 4 to 7 differ from guid; otherIds has "ea02" instead, which is
  // product 02EA.
  const std::string sameIds = "ff0011115e0400008e02000000007601";
  const std::string otherIds = "ff0047df5e040000ea02000000007601";
  struct Case {
    const char* name;
    std::string identityGuid, identitySerial, preferredGuid, preferredSerial;
    int score;
  };
  // A score of 2 needs equal GUIDs and a preferred serial that is either empty or matches. A score
  // of 1 needs equal vendor and product ids plus matching serials. Everything else is 0, so a
  // contradicting serial rejects even an equal GUID, and an empty preferred serial is a wildcard
  // only when the GUIDs are equal.
  const Case cases[] = {
      {"same GUID, no preferred serial", guid, "abcd12", guid, "", 2},
      {"same GUID, matching serial", guid, "abcd12", guid, "abcd12", 2},
      {"same GUID, other serial", guid, "abcd12", guid, "ffff", 0},
      {"GUIDs differ, ids and serials agree", sameIds, "abcd12", guid, "abcd12", 1},
      {"GUIDs differ, empty preferred serial", sameIds, "abcd12", guid, "", 0},
      {"GUIDs differ, both serials empty", sameIds, "", guid, "", 0},
      {"GUIDs differ, serials differ", sameIds, "abcd12", guid, "abcd13", 0},
      {"GUIDs differ, ids differ", otherIds, "abcd12", guid, "abcd12", 0},
      {"no preferred GUID", guid, "", "", "", 0},
  };
  for (const Case& c : cases) {
    const easel::input::ControllerIdentity identity{c.identityGuid, c.identitySerial};
    const PortPreference preference{PortPreference::kController, c.preferredGuid, c.preferredSerial};
    EXPECT_EQ(easel::input::score_identity(identity, preference), c.score) << c.name;
  }
  EXPECT_TRUE(easel::input::serials_match("AB-CD:12", "abcd12"));
  // Normalizing drops the punctuation and lowers the case, so "AB-CD:12" and "abcd12" compare
  // equal whichever way a serial was written.
  EXPECT_EQ(easel::input::normalize_serial("AB-CD:12"), "abcd12");
  // Two missing serials are no evidence of identity; if they matched, any two pads of one model
  // without serials would score 1.
  EXPECT_FALSE(easel::input::serials_match("", ""));
}

TEST_F(Registry, SerialFindsTheSameControllerUnderAnotherGuid) {
  // The preference names this model's ids with another GUID text; the
  // controller's serial, written differently, is the same.
  VirtualPad& pad = attach({.name = "Serial Pad", .serial = "AB-CD:12"});
  VirtualPad& first = attach({.name = "Came First"});
  std::string guid = pad.guid();
  // Swapping one character guarantees a different GUID text while the vendor and product digits
  // stay, so the pad can only score 1, through its serial.
  guid[4] = guid[4] == '0' ? '1' : '0';  // the name checksum, not the ids
  write_file("controller_ports.dat", port_file({{{2, guid, "abcd12"}, {0, "", ""}, {0, "", ""}, {0, "", ""}}}));
  // The pad that does not match arrives first and still gets port 1, because port 0 waits for the
  // serial.
  ASSERT_EQ(first.add(), first.id());
  ASSERT_EQ(pad.add(), pad.id());
  EXPECT_EQ(easel::input::player_index(pad.instance()), 0);
  EXPECT_EQ(easel::input::player_index(first.instance()), 1);
}

TEST_F(Registry, TwoScoreOneCandidatesGoToTheFirstUnlessAnExactMatchComes) {
  // This pad is attached but not yet added: its GUID goes into the file now, while two lesser
  // matches get to arrive before it.
  VirtualPad& exact = attach({.name = "Twin", .serial = "S1"});
  write_file("controller_ports.dat", port_file({{{2, exact.guid(), "s1"}, {0, "", ""}, {0, "", ""}, {0, "", ""}}}));
  // Same model under other names: other GUID texts, same ids and serial.
  VirtualPad& early = connect({.name = "Twin two", .serial = "S-1"});
  // This pad scores 1 just like early, whose "S-1" normalizes to "s1". A tie does not displace the
  // holder of port 0, so late goes to port 1.
  VirtualPad& late = connect({.name = "Twin three", .serial = "s1"});
  EXPECT_EQ(easel::input::player_index(early.instance()), 0);
  EXPECT_EQ(easel::input::player_index(late.instance()), 1);
  ASSERT_EQ(exact.add(), exact.id());
  // An equal GUID and serial score 2, which beats the 1 of early and takes port 0 from it. The
  // displaced pad goes to -1 and is not moved to the free ports 2 or 3, and late is not disturbed.
  EXPECT_EQ(easel::input::player_index(exact.instance()), 0);
  EXPECT_EQ(easel::input::player_index(early.instance()), -1);
  EXPECT_EQ(easel::input::player_index(late.instance()), 1);
}

TEST_F(Registry, PreferenceFileRoundTripAndLongStrings) {
  PortPreferences preferences;
  preferences[0] = {PortPreference::kController, "ff0047df5e0400008e02000000007601", "abcd12"};
  preferences[1] = {PortPreference::kEmpty, "", ""};
  // Entry 2 is left unset on purpose, to check that it reads back as kNone. Entry 3 has a 300-byte
  // serial to reach the length limit, and its GUID "g" shows that the text's form is not checked.
  preferences[3] = {PortPreference::kController, "g", std::string(300, 's')};
  std::vector<uint8_t> buffer(4096);
  SDL_RWops* out = SDL_RWFromMem(buffer.data(), static_cast<int>(buffer.size()));
  ASSERT_TRUE(easel::input::write_port_preferences(out, preferences));
  // The stream position is the number of bytes written, and it has to be taken before the close.
  // The reader then gets exactly those bytes and not the unused rest of the 4096.
  const auto written = static_cast<size_t>(SDL_RWtell(out));
  SDL_RWclose(out);

  PortPreferences read;
  SDL_RWops* in = SDL_RWFromConstMem(buffer.data(), static_cast<int>(written));
  ASSERT_TRUE(easel::input::read_port_preferences(in, read));
  SDL_RWclose(in);
  EXPECT_EQ(read[0].state, PortPreference::kController);
  EXPECT_EQ(read[0].guid, preferences[0].guid);
  EXPECT_EQ(read[0].serial, "abcd12");
  EXPECT_EQ(read[1].state, PortPreference::kEmpty);
  EXPECT_EQ(read[2].state, PortPreference::kNone);
  EXPECT_EQ(read[3].serial, std::string(256, 's')) << "a longer string is cut at 256 bytes";
}

TEST_F(Registry, InvalidPreferenceFilesAreIgnoredWholeWithOneMessage) {
  const std::array<PortEntry, 4> good{{{2, "guid", "serial"}, {1, "", ""}, {0, "", ""}, {0, "", ""}}};
  std::vector<uint8_t> longGuid = port_file({{{2, std::string(257, 'g'), ""}, {0, "", ""}, {0, "", ""}, {0, "", ""}}});
  std::vector<uint8_t> badState = port_file({{{3, "", ""}, {0, "", ""}, {0, "", ""}, {0, "", ""}}});
  std::vector<uint8_t> shortFile = port_file(good);
  // One byte less than a valid file is enough to make the last entry incomplete.
  shortFile.resize(shortFile.size() - 1);
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"wrong magic", port_file(good, 2, "CPRX")},
      {"version 1", port_file(good, 1)},
      {"state above 2", badState},
      {"GUID length 257", longGuid},
      {"short file", shortFile},
  };
  for (const auto& [name, bytes] : cases) {
    PortPreferences read;
    // kEmpty is a marker: it is neither the default state nor the state 2 that the good entries
    // hold for port 0, so a reader that changed the output before failing would be noticed.
    read[0].state = PortPreference::kEmpty;
    SDL_RWops* in = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_FALSE(easel::input::read_port_preferences(in, read)) << name;
    SDL_RWclose(in);
    EXPECT_EQ(read[0].state, PortPreference::kEmpty) << name << ": the preferences are left alone";
  }

  // Through the registry: one message with the path, no preference at all.
  write_file("controller_ports.dat", longGuid);
  // With the file rejected, the pad is placed as on a first run and gets port 0.
  VirtualPad& pad = connect();
  EXPECT_EQ(easel::input::player_index(pad.instance()), 0);
  EXPECT_TRUE(logged("Ignoring invalid controller port preference file '" + file("controller_ports.dat").string() +
                     "'"))
      << easel_test::LogCapture::dump();
  EXPECT_EQ(warnings(), 1u);
}

TEST_F(Registry, UnwritablePreferencesStayInMemoryAndAreReported) {
  // The configuration "directory" is a file, so it cannot be created.
  const fs::path blocker = file("not-a-folder");
  write_file("not-a-folder", {1});
  const std::string path = (blocker / "sub").string();
  // The configuration holds a plain pointer into this string, so path has to stay alive for as
  // long as the registry may use it.
  easel::g_config.configPath = path.c_str();
  VirtualPad& pad = connect();
  // Saving fails here because a folder cannot be made below a regular file. The preference for
  // port 2 must survive in memory all the same.
  easel::input::persist_controller_for_player(2, easel::input::find_controller(pad.instance()));
  EXPECT_TRUE(logged("Failed to create controller port preference directory '" + path + "'"))
      << easel_test::LogCapture::dump();
  EXPECT_EQ(easel::input::port_preferences()[2].state, PortPreference::kController);
}

TEST_F(Registry, MissingFolderIsCreatedForThePreferences) {
  // Two levels are missing, "new" and "UserData", so creating only the last folder would not be
  // enough.
  const std::string path = (folder_.path() / "new" / "UserData").string();
  easel::g_config.configPath = path.c_str();
  VirtualPad& pad = connect();
  // Moving gamepad 0 to port 2 is a choice by the user, and unlike the automatic placement it
  // writes the preference file.
  PADSetPortForIndex(0, 2);
  EXPECT_EQ(easel::input::player_index(pad.instance()), 2);
  EXPECT_TRUE(fs::exists(fs::path(path) / "controller_ports.dat"));
}

TEST_F(Registry, WithoutAConfigurationFolderNothingIsReadOrWritten) {
  // The file closes port 0, so if it were read the pad could not end on port 0 below.
  write_file("controller_ports.dat", port_file({{{1, "", ""}, {0, "", ""}, {0, "", ""}, {0, "", ""}}}));
  easel::g_config.configPath = nullptr;
  VirtualPad& pad = connect();
  EXPECT_EQ(easel::input::player_index(pad.instance()), 0) << "the file was not read";
  // Clearing takes the pad off its port and marks the port as closed, not as free for the next
  // pad.
  PADClearPort(0);
  EXPECT_EQ(easel::input::player_index(pad.instance()), -1);
  EXPECT_EQ(easel::input::port_preferences()[0].state, PortPreference::kEmpty) << "kept in memory";
  EXPECT_EQ(read_file("controller_ports.dat"),
            port_file({{{1, "", ""}, {0, "", ""}, {0, "", ""}, {0, "", ""}}}));
}

TEST_F(Registry, ShutdownStopsRumbleOnPadsThatHaveIt) {
  VirtualPad& pad = connect({.name = "Rumbler"});
  VirtualPad& adapter = connect({.name = "Adapter", .vendor = kNintendoVendor, .product = kAdapterProduct,
                                 .serial = "GCP+"});
  VirtualPad& quiet = connect({.name = "Quiet", .rumble = false});
  PADControlMotor(0, PAD_MOTOR_RUMBLE);
  PADControlMotor(1, PAD_MOTOR_RUMBLE);
  // The records of the rumble just started are dropped, so what is counted below was sent by
  // shutdown() alone.
  pad.rumbles.clear();
  adapter.rumbles.clear();
  easel::input::shutdown();
  ASSERT_EQ(pad.rumbles.size(), 1u);
  EXPECT_EQ(pad.rumbles[0], std::make_pair(uint16_t{0}, uint16_t{0}));
  ASSERT_EQ(adapter.rumbles.size(), 1u);
  // The stop is not the same for all pads: an ordinary one gets (0, 0), while this adapter needs
  // the pair (0, 1).
  EXPECT_EQ(adapter.rumbles[0], std::make_pair(uint16_t{0}, uint16_t{1})) << "the soft-stop adapter's stop";
  EXPECT_TRUE(quiet.rumbles.empty());
  EXPECT_EQ(PADCount(), 0u);
}

TEST_F(Registry, RemappedPadReloadsItsMappingAndKeepsItsPort) {
  VirtualPad& pad = connect();
  uint32_t count = 0;
  ASSERT_NE(PADGetButtonMappings(0, &count), nullptr);
  // The change to native button 5 makes the reload visible: without it the mapping would equal the
  // defaults both before and after.
  PADSetButtonMapping(0, {5, PAD_BUTTON_A});
  ASSERT_EQ(PADGetButtonMappings(0, &count)[0].native, 5u);
  // An instance id that belongs to no registered pad is reported as false and changes nothing for
  // the real one.
  EXPECT_FALSE(easel::input::refresh_controller(pad.instance() + 100));
  EXPECT_TRUE(easel::input::refresh_controller(pad.instance()));
  EXPECT_EQ(easel::input::player_index(pad.instance()), 0);
  EXPECT_EQ(PADGetButtonMappings(0, &count)[0].native, 0u) << "reloaded from the defaults";
}

// The window layer's events carry what the registry made of them.
TEST_F(Registry, WindowEventsReportAddedAndRemovedGamepads) {
  VirtualPad& pad = attach({.name = "Evented"});
  // The loop has no bound other than the EASEL_EVENT_NONE entry, so the list must end with one.
  // The result points into the list it was given.
  const auto find = [](const EaselEvent* events, uint32_t type) -> const EaselEvent* {
    for (; events->type != EASEL_EVENT_NONE; ++events) {
      if (events->type == type) {
        return events;
      }
    }
    return nullptr;
  };
  // The pad was only attached, so it is the poll that registers it; add() is not called in this
  // test.
  const EaselEvent* added = find(easel::window::poll_events(), EASEL_EVENT_CONTROLLER_ADDED);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->controller, pad.instance());
  EXPECT_EQ(PADCount(), 1u);
  pad.detach();
  // detach() removes the device from SDL, and the registry drops its entry while this poll handles
  // the event.
  const EaselEvent* removed = find(easel::window::poll_events(), EASEL_EVENT_CONTROLLER_REMOVED);
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->controller, pad.instance());
  EXPECT_EQ(PADCount(), 0u);
}

TEST_F(Registry, MouseWheelDeltasAreThoseOfTheLatestPoll) {
  easel::input::set_mouse_scroll(1.5f, -2.0f);
  float x = 0, y = 0;
  easel::input::get_mouse_scroll(x, y);
  EXPECT_EQ(x, 1.5f);
  EXPECT_EQ(y, -2.0f);
  attach();  // gives the poll an event so it does not wait
  // No wheel event arrives in this poll, so the deltas go back to zero instead of keeping 1.5 and
  // -2.
  easel::window::poll_events();
  easel::input::get_mouse_scroll(x, y);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 0.0f);
}

}  // namespace
