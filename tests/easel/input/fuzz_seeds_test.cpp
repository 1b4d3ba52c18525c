// The controller-file fuzz targets start from files these tests' writers
// make; this test keeps fuzz/corpus/ equal to them. After changing a
// writer, run it once with FERROWICK_WRITE_FUZZ_SEEDS=1 to rewrite them.
#include "tests/easel/input/gamepad_test_support.h"

#include <cstdlib>
#include <map>

namespace {

using namespace gamepad_test;

// Each key is a path below the corpus folder, the target's folder and then the file name. The test
// rebuilds the same form from the disk, so a deeper path would not be found.
std::map<std::string, std::vector<uint8_t>> seeds() {
  std::map<std::string, std::vector<uint8_t>> files;
  files["controller_ports/preferences"] =
      port_file({{{2, "ff0047df5e0400008e02000000007601", "abcd12"},
                  {1, "", ""},
                  {0, "", ""},
                  {2, "ff00115f5e0400008e02000000007601", ""}}});
  files["controller_ports/none"] = port_file({{{0, "", ""}, {0, "", ""}, {0, "", ""}, {0, "", ""}}});
  // 256 is 0x100, so the length fields need more than their lowest byte.
  files["controller_ports/longest_strings"] =
      port_file({{{2, std::string(256, 'a'), std::string(256, 'b')}, {0, "", ""}, {0, "", ""}, {0, "", ""}}});

  files["controller_mapping/pad.controller"] = mapping_file(standard_record());
  MappingRecord custom = standard_record(4);
  custom.zones = {0, 0, 1000, 2000, 3000, 4000};
  // Buttons 6 and 7 are those standard_record() leaves at PAD_NATIVE_NONE whatever the shift, so
  // they get values by hand.
  custom.buttons[6].native = PAD_NATIVE_DISABLED;
  custom.buttons[7].native = 0x13205;
  custom.axes[8] = {-1, 1, 9, 8};
  custom.rumbleLow = 0x1234;
  custom.rumbleHigh = 0;
  files["controller_mapping/custom.controller"] = mapping_file(custom);
  std::array<MappingRecord, 4> ports;
  for (uint16_t port = 0; port < 4; ++port) {
    // Shift and dead zone both depend on the port, so records written in the wrong order change
    // the file.
    ports[port] = standard_record(port);
    ports[port].zones.emulateTriggers = 0;
    ports[port].zones.stickDeadZone = static_cast<uint16_t>(6000 + port);
  }
  files["controller_mapping/adapter.controller"] = adapter_mapping_file(ports);

  std::array<KeyboardPort, 4> keyboard{};
  keyboard[1].active = keyboard[2].active = keyboard[3].active = 0;
  files["keyboard_bindings/defaults.dat"] = keyboard_file(keyboard);
  // Continues from the ports of the file above, so port 3 stays inactive here too.
  keyboard[0].keys[0] = PAD_KEY_MOUSE_LEFT;
  keyboard[0].keys[1] = PAD_KEY_MOUSE_RIGHT;
  keyboard[1].active = 2;
  keyboard[2].active = 1;
  keyboard[2].keys.fill(-1);
  keyboard[2].axisKeys.fill(-1);
  files["keyboard_bindings/mouse_and_inactive.dat"] = keyboard_file(keyboard);
  return files;
}

TEST(FuzzSeeds, CorporaAreTheWritersFiles) {
  const fs::path corpus = fs::path(FERROWICK_TEST_FIXTURES).parent_path().parent_path() / "fuzz" / "corpus";
  const auto files = seeds();
  if (std::getenv("FERROWICK_WRITE_FUZZ_SEEDS") != nullptr) {
    for (const char* target : {"controller_ports", "controller_mapping", "keyboard_bindings"}) {
      // Emptying the folder removes seeds that no writer makes any more, which the check below
      // would reject. A new target has to join both lists of folders.
      fs::remove_all(corpus / target);
      fs::create_directories(corpus / target);
    }
    for (const auto& [name, bytes] : files) {
      std::ofstream out(corpus / name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  size_t present = 0;
  for (const char* target : {"controller_ports", "controller_mapping", "keyboard_bindings"}) {
    for (const auto& entry : fs::directory_iterator(corpus / target)) {
      const std::string name = std::string(target) + "/" + entry.path().filename().string();
      const auto it = files.find(name);
      // Must stop the test here, since the comparison below dereferences the iterator.
      ASSERT_NE(it, files.end()) << name << " is no writer's file";
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      EXPECT_EQ(bytes, it->second) << name << " differs from its writer's output";
      ++present;
    }
  }
  // Each file counted matched a different key, so equal numbers mean that none is missing.
  EXPECT_EQ(present, files.size()) << "a writer's file is missing from the corpus";
}

}  // namespace
