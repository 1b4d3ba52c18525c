// The ".controller" mapping files and "keyboard_bindings.dat": reading with
// repairs, the adapter's per-port records, writing, and the two mends (file
// names stay inside the folder; one unopenable file does not stop the save).
#include "easel/input/mapping_files.h"
#include "easel/input/mappings.h"
#include "tests/easel/input/gamepad_test_support.h"

namespace {

using namespace gamepad_test;

// The name a pad called "Pad" gets with the ids connect() gives when a test sets none. It must
// match what mapping_file_name() builds, or the files written here would not be the ones the code
// opens.
constexpr char kPadFile[] = "Pad_045E_028E.controller";
constexpr char kAdapterFile[] = "Adapter_057E_0337.controller";

// Fixture for the controller files. A test usually writes a file, connects a pad and then calls
// load_buttons(), because the file takes effect at the first use of the mapping and a file written
// after that would go unnoticed. The pointers the getters return refer to live state, so tests
// also change settings through them before saving.
class MappingFiles : public GamepadTest {
 protected:
  // Fetches the buttons and drops the count. Many tests call it just to get the file read before
  // they look at dead zones or save, and ignore the result.
  PADButtonMapping* load_buttons(uint32_t port) {
    uint32_t count = 0;
    return PADGetButtonMappings(port, &count);
  }
  PADAxisMapping* axes(uint32_t port) {
    uint32_t count = 0;
    return PADGetAxisMappings(port, &count);
  }
  // Builds a valid record whose sections can each be told from the defaults: first button native 5
  // instead of 0, stick dead zone `mark` instead of 8000, first axis 2 instead of 0, and its own
  // rumble strengths. A test can then see section by section whether the file or the defaults won.
  // The mark has to stay below 0x8000 unless the test wants the dead zones rejected.
  static MappingRecord marked_record(uint16_t mark) {
    MappingRecord r = standard_record(5);
    r.zones = {0, 1, mark, 1000, 2000, 3000};
    r.axes[0] = {2, 1, PAD_NATIVE_NONE, 0};  // main stick right from the right stick
    r.rumbleLow = 0x1111;
    r.rumbleHigh = 0x2222;
    return r;
  }
  // Checks all six fields, because one bad value must bring back the whole set. marked_record()
  // differs from these defaults in every field but useDeadzones, so a partial reset would show.
  static void expect_default_zones(const PADDeadZones& zones, const char* what) {
    EXPECT_EQ(zones.emulateTriggers, 1) << what;
    EXPECT_EQ(zones.useDeadzones, 1) << what;
    EXPECT_EQ(zones.stickDeadZone, 8000) << what;
    EXPECT_EQ(zones.substickDeadZone, 8000) << what;
    EXPECT_EQ(zones.leftTriggerActivationZone, 31150) << what;
    EXPECT_EQ(zones.rightTriggerActivationZone, 31150) << what;
  }
};

// Ids are padded to four uppercase hex digits, so 0x1 becomes "0001". An empty name still leaves
// the leading underscore. A forward slash turns into an underscore, while dots, backslashes and
// spaces pass through.
TEST_F(MappingFiles, FileNameFromTheSdlNameAndIds) {
  EXPECT_EQ(easel::input::mapping_file_name("Pad", 0x45E, 0x28E), kPadFile);
  EXPECT_EQ(easel::input::mapping_file_name("", 0xABCD, 0x1), "_ABCD_0001.controller");
  EXPECT_EQ(easel::input::mapping_file_name("../../x", 1, 2), ".._.._x_0001_0002.controller");
  EXPECT_EQ(easel::input::mapping_file_name("a\\b c", 1, 2), "a\\b c_0001_0002.controller") << "other names as they are";
}

TEST_F(MappingFiles, FileContentsTakeEffectAtFirstUse) {
  write_file(kPadFile, mapping_file(marked_record(1234)));
  connect({.name = "Pad"});
  ASSERT_NE(load_buttons(0), nullptr);
  EXPECT_EQ(load_buttons(0)[0].native, 5u);
  EXPECT_EQ(PADGetDeadZones(0)->stickDeadZone, 1234);
  EXPECT_EQ(PADGetDeadZones(0)->emulateTriggers, 0);
  EXPECT_EQ(axes(0)[0].axis, 2);
  uint16_t low = 0, high = 0;
  ASSERT_TRUE(PADGetRumbleIntensity(0, &low, &high));
  EXPECT_EQ(low, 0x1111);
  EXPECT_EQ(high, 0x2222);
  EXPECT_EQ(warnings(), 0u);
}

// Each record breaks one section and leaves the others valid, which shows that a repair resets
// that section and keeps the rest of the file.
TEST_F(MappingFiles, BadSectionsAreRepairedOneByOne) {
  // 0x8000 is 32768, one past the largest positive value of a signed 16-bit stick axis.
  MappingRecord badZones = marked_record(0x8000);
  MappingRecord zeroButton = marked_record(1234);
  zeroButton.buttons[3].padButton = 0;
  MappingRecord strayBit = marked_record(1234);
  strayBit.buttons[0].padButton = 0x0080;
  MappingRecord badAxisOrder = marked_record(1234);
  // Both entries are valid in themselves. What fails is their position, since each slot has to
  // hold its own PAD axis.
  std::swap(badAxisOrder.axes[0], badAxisOrder.axes[1]);
  MappingRecord badAxis = marked_record(1234);
  // SDL's controller axes run from 0 to 5, so 6 is the first number out of range.
  badAxis.axes[4].axis = 6;
  MappingRecord badSign = marked_record(1234);
  badSign.axes[5].sign = 0;
  MappingRecord buttonAxis = marked_record(1234);
  // Sign 0 is accepted here though badSign is rejected for it: with axis -1 no native axis is
  // read, so its direction does not matter.
  buttonAxis.axes[5] = {-1, 0, 7, 5};  // a button stands in for the axis: valid

  struct Case {
    const char* name;
    MappingRecord record;
    const char* message;  // null: nothing to repair
    bool fileZones, fileButtons, fileAxes;
  };
  const Case cases[] = {
      {"a dead zone of 0x8000 restores all six", badZones, "invalid deadzone data in file, resetting to defaults",
       false, true, true},
      {"a PAD button 0 restores both button sets", zeroButton,
       "corrupt button data in file, resetting buttons to defaults", true, false, true},
      {"a bit no console button has", strayBit, "corrupt button data in file", true, false, true},
      {"axes out of order", badAxisOrder, "corrupt axis data in file, resetting axes to defaults", true, true, false},
      {"axis 6", badAxis, "corrupt axis data in file", true, true, false},
      {"sign 0", badSign, "corrupt axis data in file", true, true, false},
      {"a button for an axis", buttonAxis, nullptr, true, true, true},
  };
  // Every round disconnects its pad at the end, so the next one takes port 0 again and reads the
  // newly written file. The log is cleared first because the warning count is checked per case.
  for (const Case& c : cases) {
    easel_test::LogCapture::clear();
    write_file(kPadFile, mapping_file(c.record));
    VirtualPad& pad = connect({.name = "Pad"});
    ASSERT_NE(load_buttons(0), nullptr) << c.name;
    if (c.message != nullptr) {
      EXPECT_TRUE(logged(std::string("__PADLoadMapping port=0: ") + c.message)) << c.name;
      EXPECT_EQ(warnings(), 1u) << c.name;
    } else {
      EXPECT_EQ(warnings(), 0u) << c.name;
    }
    if (c.fileZones) {
      EXPECT_EQ(PADGetDeadZones(0)->stickDeadZone, 1234) << c.name;
    } else {
      expect_default_zones(*PADGetDeadZones(0), c.name);
    }
    EXPECT_EQ(load_buttons(0)[0].native, c.fileButtons ? 5u : 0u) << c.name;
    EXPECT_EQ(load_buttons(0)[0].padButton, PAD_BUTTON_A) << c.name;
    EXPECT_EQ(axes(0)[0].axis, c.fileAxes ? 2 : 0) << c.name;
    // The alternative buttons must be unassigned in every case, whether the main buttons came from
    // the file or from the defaults.
    uint32_t count = 0;
    for (int i = 0; i < 12; ++i) {
      EXPECT_EQ(PADGetAltButtonMappings(0, &count)[i].native, PAD_NATIVE_NONE) << c.name;
    }
    disconnect(pad);
  }
}

TEST_F(MappingFiles, RejectedFilesLeaveTheDefaultsWithOneMessage) {
  std::vector<uint8_t> cutVersion = mapping_file(marked_record(1234));
  // Six bytes hold the four of the magic and half of the version, so the magic passes and the
  // version check fails.
  cutVersion.resize(6);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  const Case cases[] = {
      {"wrong magic", mapping_file(marked_record(1234), 3, 0x4C525444), "Invalid controller mapping magic!"},
      {"version 2", mapping_file(marked_record(1234), 2),
       "Invalid controller mapping version! (Expected 3, found 2)"},
      {"cut inside the version", cutVersion, "Invalid controller mapping version!"},
      {"empty file", {}, "Invalid controller mapping magic!"},
  };
  for (const Case& c : cases) {
    easel_test::LogCapture::clear();
    write_file(kPadFile, c.bytes);
    VirtualPad& pad = connect({.name = "Pad"});
    ASSERT_NE(load_buttons(0), nullptr);
    EXPECT_TRUE(logged(c.message)) << c.name << "\n" << easel_test::LogCapture::dump();
    EXPECT_EQ(warnings(), 1u) << c.name;
    expect_default_zones(*PADGetDeadZones(0), c.name);
    EXPECT_EQ(load_buttons(0)[0].native, 0u) << c.name;
    disconnect(pad);
  }
}

// A file that ends early is not an error: complete values are used, the rest keep their defaults,
// and nothing is logged.
TEST_F(MappingFiles, ShortFileLeavesUnreadFieldsAsTheyWere) {
  std::vector<uint8_t> bytes = mapping_file(marked_record(1234));
  // Header 32, dead zones 10, three buttons of 8 bytes, then 5 bytes of the fourth: its 4-byte
  // native value and one byte of the PAD bit. That makes 71 bytes.
  bytes.resize(32 + 10 + 3 * 8 + 5);  // the fourth button's PAD bit is cut
  write_file(kPadFile, bytes);
  connect({.name = "Pad"});
  PADButtonMapping* buttons = load_buttons(0);
  EXPECT_EQ(PADGetDeadZones(0)->stickDeadZone, 1234);
  EXPECT_EQ(buttons[2].native, 7u) << "read";
  EXPECT_EQ(buttons[3].native, 8u) << "its native value was complete";
  EXPECT_EQ(buttons[3].padButton, PAD_BUTTON_Y) << "its cut PAD bit stays the default's";
  EXPECT_EQ(buttons[4].native, 6u) << "default";
  EXPECT_EQ(axes(0)[0].axis, 0) << "default";
  uint16_t low = 0, high = 0;
  PADGetRumbleIntensity(0, &low, &high);
  EXPECT_EQ(low, 0x7FFF);
  EXPECT_EQ(warnings(), 0u);
}

// Two adapters with the same name and ids map to one file, which holds a record for each of the
// four ports. Saving must replace the records of the connected ports and leave the other two
// alone.
TEST_F(MappingFiles, AdapterPortsShareOneFile) {
  std::array<MappingRecord, 4> records;
  for (uint16_t port = 0; port < 4; ++port) {
    records[port] = marked_record(static_cast<uint16_t>(1001 + port));
  }
  const std::vector<uint8_t> original = adapter_mapping_file(records);
  // A 32-byte header and four records of 266 bytes. Port n starts at 32 + 266 * n, which gives 32,
  // 298, 564 and 830.
  ASSERT_EQ(original.size(), 1096u);
  write_file(kAdapterFile, original);

  const PadOptions adapter{.name = "Adapter", .vendor = kNintendoVendor, .product = kAdapterProduct};
  connect(adapter);
  // The filler takes port 1 and pushes the second adapter to port 2. With neighbouring ports, a
  // gap between the written records would go untested.
  connect({.name = "Filler"});
  connect(adapter);
  ASSERT_TRUE(PADIsGCAdapter(0));
  ASSERT_TRUE(PADIsGCAdapter(2));
  load_buttons(0);
  load_buttons(2);
  EXPECT_EQ(PADGetDeadZones(0)->stickDeadZone, 1001);
  EXPECT_EQ(PADGetDeadZones(2)->stickDeadZone, 1003) << "each port reads its own record";

  PADGetDeadZones(0)->stickDeadZone = 2000;
  PADGetDeadZones(2)->stickDeadZone = 2002;
  PADSerializeMappings();
  const std::vector<uint8_t> saved = read_file(kAdapterFile);
  ASSERT_EQ(saved.size(), 1096u);
  EXPECT_EQ(saved[8], 1) << "the adapter's layout";
  EXPECT_EQ(le16(saved, 32 + 2), 2000) << "port 0 at offset 32";
  EXPECT_EQ(le16(saved, 564 + 2), 2002) << "port 2 at offset 564";
  EXPECT_TRUE(std::equal(saved.begin() + 298, saved.begin() + 564, original.begin() + 298)) << "port 1 untouched";
  EXPECT_TRUE(std::equal(saved.begin() + 830, saved.end(), original.begin() + 830)) << "port 3 untouched";
  // An ordinary pad has one record of 270 bytes after the header: the 266 of an adapter record
  // plus two 16-bit rumble strengths.
  EXPECT_EQ(read_file("Filler_045E_028E.controller").size(), 302u);
}

TEST_F(MappingFiles, TheFilesLayoutFlagDecides) {
  // A file written for a pad of the same name and ids, read by an adapter
  // port: one record with rumble strengths, whatever the port.
  write_file(kAdapterFile, mapping_file(marked_record(4321)));
  const PadOptions adapter{.name = "Adapter", .vendor = kNintendoVendor, .product = kAdapterProduct};
  connect({.name = "One"});
  connect({.name = "Two"});
  connect(adapter);
  // Reading by port number would look for port 2 at offset 564, past the end of this 302-byte
  // file, and leave the default of 8000. Getting 4321 shows that the record at offset 32 was used.
  load_buttons(2);
  EXPECT_EQ(PADGetDeadZones(2)->stickDeadZone, 4321);
}

TEST_F(MappingFiles, SavedMappingsComeBackAndExistingBytesStay) {
  // An older, longer file with its reserved bytes set.
  std::vector<uint8_t> old = mapping_file(standard_record());
  // Bytes 9 to 31 follow the layout flag at offset 8. Filling them, and the tail after byte 302,
  // with distinct values shows whether a save rewrites the file in place or starts it afresh.
  std::fill(old.begin() + 9, old.begin() + 32, 0xAA);
  old.resize(400, 0xBB);
  write_file(kPadFile, old);

  VirtualPad& pad = connect({.name = "Pad"});
  // The old file is read before the changes below, so that they are applied on top of its
  // contents.
  load_buttons(0);
  PADSetButtonMapping(0, {PAD_NATIVE_DISABLED, PAD_TRIGGER_R});
  PADSetAxisMapping(0, {-1, 1, 9, PAD_AXIS_TRIGGER_L});
  PADGetDeadZones(0)->substickDeadZone = 4000;
  PADSetRumbleIntensity(0, 0x0102, 0x0304);
  PADSerializeMappings();

  // The same changes made by hand: the right trigger is button slot 7 and PAD_AXIS_TRIGGER_L is
  // axis slot 8. Comparing the whole file also catches stray writes outside the record.
  MappingRecord expected = standard_record();
  expected.buttons[7].native = PAD_NATIVE_DISABLED;
  expected.axes[8] = {-1, 1, 9, 8};
  expected.zones.substickDeadZone = 4000;
  expected.rumbleLow = 0x0102;
  expected.rumbleHigh = 0x0304;
  std::vector<uint8_t> wanted = mapping_file(expected);
  std::fill(wanted.begin() + 9, wanted.begin() + 32, 0xAA);
  wanted.resize(400, 0xBB);
  EXPECT_EQ(read_file(kPadFile), wanted) << "the record replaced; reserved and trailing bytes kept";

  // Reconnecting drops the mapping in memory, so the values checked next must come from the file.
  disconnect(pad);
  connect({.name = "Pad"});
  load_buttons(0);
  EXPECT_EQ(load_buttons(0)[7].native, PAD_NATIVE_DISABLED);
  EXPECT_EQ(axes(0)[8].axis, -1);
  EXPECT_EQ(PADGetDeadZones(0)->substickDeadZone, 4000);
}

// No getter is called before the save, which must then write the complete defaults. The whole file
// is compared, so its length counts too.
TEST_F(MappingFiles, NewFileHasZeroedReservedBytes) {
  connect({.name = "Pad"});
  PADSerializeMappings();
  std::vector<uint8_t> wanted = mapping_file(standard_record());
  EXPECT_EQ(read_file(kPadFile), wanted);
}

TEST_F(MappingFiles, PadWithoutAPortKeepsItsSavedFile) {
  write_file("controller_ports.dat", port_file({{{1, "", ""}, {0, "", ""}, {0, "", ""}, {0, "", ""}}}));
  connect({.name = "A"});
  connect({.name = "B"});
  connect({.name = "C"});
  VirtualPad& portless = connect({.name = "Portless"});
  // The test rests on this: a pad with a port would have its file written by the save.
  ASSERT_EQ(easel::input::player_index(portless.instance()), -1);
  // The mark 999 differs from the default dead zone, so writing defaults over this file would be
  // noticed.
  const std::vector<uint8_t> saved = mapping_file(marked_record(999));
  write_file("Portless_045E_028E.controller", saved);
  PADSerializeMappings();
  EXPECT_EQ(read_file("Portless_045E_028E.controller"), saved) << "never loaded, so not written over";
  EXPECT_TRUE(fs::exists(file("A_045E_028E.controller")));
}

TEST_F(MappingFiles, PadNamedLikeAPathSavesInsideTheFolder) {
  // Two levels deep, so that "../../x" taken as a path would land in folder_ itself, where the
  // test can look for it.
  const fs::path inner = folder_ / "one" / "two";
  fs::create_directories(inner);
  // configPath keeps a bare pointer into this string, so the string has to live as long as the
  // path is in use.
  const std::string innerPath = inner.string();
  easel::g_config.configPath = innerPath.c_str();
  connect({.name = "../../x"});
  PADSerializeMappings();
  EXPECT_TRUE(fs::exists(inner / ".._.._x_045E_028E.controller"));
  EXPECT_FALSE(fs::exists(folder_ / "x_045E_028E.controller"));
  EXPECT_TRUE(fs::exists(inner / "keyboard_bindings.dat"));

  // The reader looks for the same name.
  write_file("one/two/.._.._x_045E_028E.controller", mapping_file(standard_record(3)));
  // The pad already holds its mapping from the save, so it is refreshed to have the file read
  // again. Native 3 then comes from the record just written.
  ASSERT_TRUE(easel::input::refresh_controller(pads_.back()->instance()));
  EXPECT_EQ(load_buttons(0)[0].native, 3u);
}

TEST_F(MappingFiles, OneUnopenableMappingFileDoesNotStopTheSave) {
  fs::create_directories(file("Blocked_045E_028E.controller"));  // a folder: cannot be opened as a file
  // Connected first, so that the failure comes before the other controller and the keyboard file
  // are written.
  connect({.name = "Blocked"});
  connect({.name = "Fine"});
  PADSerializeMappings();
  EXPECT_TRUE(logged("PADSerializeMappings: failed to open " + file("Blocked_045E_028E.controller").string()))
      << easel_test::LogCapture::dump();
  EXPECT_EQ(read_file("Fine_045E_028E.controller").size(), 302u) << "the next controller is still saved";
  EXPECT_EQ(read_file("keyboard_bindings.dat").size(), 740u) << "and the keyboard bindings";
}

TEST_F(MappingFiles, WithoutAConfigurationFolderNothingIsWritten) {
  easel::g_config.configPath = nullptr;
  connect({.name = "Pad"});
  load_buttons(0);
  PADSerializeMappings();
  EXPECT_TRUE(fs::is_empty(folder_.path()));
}

// The save has to read the keyboard bindings itself when nothing has done so yet. Otherwise it
// would write the defaults over the user's keys, here key 70 on port 0 and the inactive port 2.
TEST_F(MappingFiles, SavingBeforeAnyReadKeepsTheKeyboardFile) {
  std::array<KeyboardPort, 4> ports{};
  ports[0].keys.fill(70);
  ports[2].active = 0;
  write_file("keyboard_bindings.dat", keyboard_file(ports));
  connect({.name = "Pad"});
  PADSerializeMappings();  // before the first read of the keyboard file
  EXPECT_EQ(read_file("keyboard_bindings.dat"), keyboard_file(ports));
}

TEST_F(MappingFiles, UnwritableKeyboardFileIsReported) {
  fs::create_directories(file("keyboard_bindings.dat"));
  PADSerializeMappings();
  EXPECT_TRUE(logged("save_keyboard_bindings: failed to open " + file("keyboard_bindings.dat").string() +
                     " for writing"));
}

// Pins the byte layout: two single-byte flags, then four 16-bit values with the low byte first, so
// 0x0102 is stored as 2, 1.
TEST_F(MappingFiles, DeadZoneRecordAlone) {
  connect({.name = "Pad"});
  PADDeadZones* zones = PADGetDeadZones(0);
  *zones = {0, 1, 0x0102, 0x0304, 0x0506, 0x0708};
  // Larger than the 10-byte record. The last six bytes must still be zero in the comparison, which
  // shows that nothing is written past the record.
  uint8_t buffer[16] = {};
  SDL_RWops* stream = SDL_RWFromMem(buffer, sizeof(buffer));
  easel::input::__PADWriteDeadZones(stream, easel::input::get_controller_for_player(0));
  // The position is read before the close, which frees the stream.
  EXPECT_EQ(SDL_RWtell(stream), 10);
  SDL_RWclose(stream);
  const uint8_t wanted[16] = {0, 1, 2, 1, 4, 3, 6, 5, 8, 7};
  EXPECT_EQ(std::memcmp(buffer, wanted, sizeof(buffer)), 0);
}

// Adds keyboard input to the fixture for the bindings file: a 32-byte header and four port records
// of 177 bytes, 740 in all. A record is the active byte, twelve buttons and ten axis directions,
// with 8 bytes for each entry.
class KeyboardFile : public MappingFiles {
 protected:
  // PADRead() fills all four ports at once, so the array must have four entries even though one is
  // returned.
  PADStatus read_port(uint32_t port) {
    PADStatus status[4]{};
    PADRead(status);
    return status[port];
  }
  FakeInput input_;
};

TEST_F(KeyboardFile, FileBindingsReplaceTheDefaults) {
  std::array<KeyboardPort, 4> ports{};
  ports[0].keys[0] = 30;  // A on "1"
  ports[1].active = 0;
  ports[2].active = 0;
  ports[3].active = 1;
  write_file("keyboard_bindings.dat", keyboard_file(ports));
  uint32_t count = 0;
  ASSERT_NE(PADGetKeyButtonBindings(0, &count), nullptr);
  EXPECT_EQ(PADGetKeyButtonBindings(0, &count)[0].key, 30);
  EXPECT_NE(PADGetKeyButtonBindings(3, &count), nullptr) << "the file's active flag wins";
  EXPECT_EQ(warnings(), 0u);

  // Written back byte for byte.
  PADSerializeMappings();
  EXPECT_EQ(read_file("keyboard_bindings.dat"), keyboard_file(ports));
}

// A port with -1 for all its keys is switched off on reading, whatever its active byte says. The
// save then stores that state, but keeps the unassigned keys.
TEST_F(KeyboardFile, PortWithoutKeysBecomesInactive) {
  std::array<KeyboardPort, 4> ports{};
  ports[2].keys.fill(-1);
  ports[2].axisKeys.fill(-1);
  write_file("keyboard_bindings.dat", keyboard_file(ports));
  uint32_t count = 0;
  EXPECT_EQ(PADGetKeyButtonBindings(2, &count), nullptr);
  PADSerializeMappings();
  const std::vector<uint8_t> saved = read_file("keyboard_bindings.dat");
  ASSERT_EQ(saved.size(), 740u);
  // Port 2 starts at 32 + 2 * 177 = 386 with its active byte. Its first key follows at 387, and -1
  // reads back as 0xFFFFFFFF.
  EXPECT_EQ(saved[32 + 177 * 2], 0) << "written back inactive";
  EXPECT_EQ(le32(saved, 32 + 177 * 2 + 1), 0xFFFFFFFFu) << "with its keys";
}

// PADRead() takes any byte that is not zero as active, at least for 2, while the getters compare
// with 1. The D key is the default for stick right, hence the full deflection of 127.
TEST_F(KeyboardFile, ActiveByteTwoCountsForReadingOnly) {
  std::array<KeyboardPort, 4> ports{};
  ports[1].active = 2;
  write_file("keyboard_bindings.dat", keyboard_file(ports));
  input_.press_now({kKeyD});
  const PADStatus status = read_port(1);
  EXPECT_EQ(status.err, PAD_ERR_NONE);
  EXPECT_EQ(status.stickX, 127);
  uint32_t count = 0;
  EXPECT_EQ(PADGetKeyButtonBindings(1, &count), nullptr) << "the getters need exactly 1";
  EXPECT_EQ(PADGetKeyAxisBindings(1, &count), nullptr);
}

TEST_F(KeyboardFile, CorruptIdentifiersAreRepairedPerPort) {
  std::array<KeyboardPort, 4> ports{};
  // Key 50 for buttons and 51 for axes differ from the defaults 44 and 7, so each check tells
  // whether a section came from the file or was reset.
  for (KeyboardPort& port : ports) {
    port.keys.fill(50);
    port.axisKeys.fill(51);
  }
  ports[0].buttons[3] = 0x0080;
  // Slot 9 names direction 8, which belongs to the slot before it. The number is in range, but the
  // order is wrong.
  ports[3].directions[9] = 8;
  write_file("keyboard_bindings.dat", keyboard_file(ports));
  uint32_t count = 0;
  PADGetKeyButtonBindings(0, &count);
  EXPECT_TRUE(logged("keyboard_bindings.dat port=0: corrupt button identifiers, resetting to defaults"));
  EXPECT_TRUE(logged("keyboard_bindings.dat port=3: corrupt axis identifiers, resetting to defaults"));
  // One warning for each damaged section. Ports 1 and 2 are intact and add none.
  EXPECT_EQ(warnings(), 2u);
  EXPECT_EQ(PADGetKeyButtonBindings(0, &count)[0].key, 44) << "port 0's buttons are the defaults again";
  EXPECT_EQ(PADGetKeyAxisBindings(0, &count)[0].key, 51) << "its axes are the file's";
  PADSetKeyboardActive(3, true);
  EXPECT_EQ(PADGetKeyButtonBindings(3, &count)[0].key, 50);
  EXPECT_EQ(PADGetKeyAxisBindings(3, &count)[0].key, 7);
}

TEST_F(KeyboardFile, RejectedFilesLeaveTheDefaults) {
  std::array<KeyboardPort, 4> ports{};
  for (KeyboardPort& port : ports) {
    port.keys.fill(50);
  }
  const std::pair<std::vector<uint8_t>, const char*> cases[] = {
      {keyboard_file(ports, 3, 0x444E4241), "keyboard_bindings.dat: invalid magic"},
      {keyboard_file(ports, 2), "keyboard_bindings.dat: version mismatch (expected 3, got 2)"},
  };
  for (const auto& [bytes, message] : cases) {
    write_file("keyboard_bindings.dat", bytes);
    // The bindings are read once and then kept, so the flag is cleared to make the next getter
    // open the new file.
    easel::input::g_keyboardBindingsLoaded = false;
    easel_test::LogCapture::clear();
    uint32_t count = 0;
    EXPECT_EQ(PADGetKeyButtonBindings(0, &count)[0].key, 44) << message;
    EXPECT_TRUE(logged(message)) << easel_test::LogCapture::dump();
    EXPECT_EQ(warnings(), 1u);
  }
}

TEST_F(KeyboardFile, ShortFileKeepsTheRest) {
  std::array<KeyboardPort, 4> ports{};
  ports[0].keys.fill(60);
  ports[1].keys.fill(61);
  std::vector<uint8_t> bytes = keyboard_file(ports);
  // 229 bytes: the header, all of port 0, then port 1's active byte, two whole entries and three
  // of the four bytes of the next key. Those three bytes already contain the 61, so a reader that
  // kept partial values would not return the default 21.
  bytes.resize(32 + 177 + 1 + 8 * 2 + 3);  // into port 1's third key
  write_file("keyboard_bindings.dat", bytes);
  uint32_t count = 0;
  EXPECT_EQ(PADGetKeyButtonBindings(0, &count)[11].key, 60);
  PADSetKeyboardActive(1, true);
  PADKeyButtonBinding* port1 = PADGetKeyButtonBindings(1, &count);
  EXPECT_EQ(port1[1].key, 61);
  EXPECT_EQ(port1[2].key, 21) << "cut: the default stays";
  EXPECT_EQ(warnings(), 0u);
}

}  // namespace
