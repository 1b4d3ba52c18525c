// The synthetic title of the start-up tests: the test "main.dol"
// (tests/support/test_dol.h) and a hand-written entry function registered at
// the guest entry address 0x80016A00 by a static initialiser, as a game's
// translated tables would register theirs.
//
// What the entry does is scripted before RuntimeMain runs; what it saw is
// recorded in StandInLog (tests/support/stand_in_log.h) as one line:
//   "entry r1=0x81700000 deterministic=0 persistent=1 label=<entry label>"
// Two environment variables, read by the static initialiser (so a death
// test sets them in the parent): kUnregisteredVariable leaves the address
// without a registration, kNameVariable names the registration (empty
// otherwise).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace test_title {

inline constexpr const char* kUnregisteredVariable = "FERROWICK_TEST_TITLE_UNREGISTERED";
inline constexpr const char* kNameVariable = "FERROWICK_TEST_TITLE_NAME";

enum class Behaviour {
  kReturn,           // leaves `result` in r3 and returns
  kAccessViolation,  // reads the guest word at kUnmappedAddress
  kThrow,            // throws std::logic_error(kThrownMessage)
  kExit,             // ends through the guest's exit with `result` as its status
};

inline constexpr uint32_t kUnmappedAddress = 0x70000000;
inline constexpr const char* kThrownMessage = "the title gave up";

struct Script {
  Behaviour behaviour = Behaviour::kReturn;
  uint32_t result = 0;
};
// Main thread only, set before RuntimeMain.
Script& Scripted();

// An extracted game folder of the supported disc with the test "main.dol".
void MakeGameFolder(const std::filesystem::path& folder);

}  // namespace test_title
