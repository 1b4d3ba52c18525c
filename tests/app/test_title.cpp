#include "tests/app/test_title.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/cpu/fatal.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"
#include "runtime/os/guest_endings.h"
#include "tests/config/config_test_support.h"
#include "tests/support/stand_in_log.h"
#include "tests/support/test_dol.h"

namespace test_title {
namespace {

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

void Entry(CpuContext* ctx) {
  // Recorded before the switch, so the line exists even when the chosen behaviour never returns to
  // the caller.
  StandInLog::Record("entry r1=" + Hex(ctx->gpr[1]) + " deterministic=" + (DetClock::Enabled() ? "1" : "0") +
                     " persistent=" + (g_currentCpuContext == GetPersistentCpuContext() ? "1" : "0") +
                     " label=" + RuntimeEntryName());
  switch (Scripted().behaviour) {
    case Behaviour::kReturn:
      ctx->gpr[3] = Scripted().result;
      return;
    case Behaviour::kAccessViolation:
      ctx->gpr[3] = Memory::Read32(kUnmappedAddress);
      return;
    case Behaviour::kThrow:
      throw std::logic_error(kThrownMessage);
    case Behaviour::kExit:
      Exit(static_cast<int32_t>(Scripted().result));
  }
}

// Native, like a hand-written replacement: a translated registration would
// have to appear in the generated raw-dispatch table.
struct Registration {
  Registration() {
    if (std::getenv(kUnregisteredVariable) != nullptr) return;
    // Static, because the registration receives only the c_str() pointer, which must outlive this
    // constructor.
    static const std::string name = std::getenv(kNameVariable) != nullptr ? std::getenv(kNameVariable) : "";
    TranslatedFunctionRegistry::Register(TranslatedFunctionInfo{
        0x80016A00, name.c_str(), 0, 0, 0, reinterpret_cast<const void*>(&Entry), &Entry, 1,
        static_cast<uint8_t>(TranslatedFunctionKind::kNative)});
  }
} const g_registration;

}  // namespace

Script& Scripted() {
  static Script script;
  return script;
}

void MakeGameFolder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "files");
  config_test::WriteFile(folder / "sys" / "fst.bin", "fst");
  // The two last bytes are appended as chars: inside the literal, the NUL would end the conversion
  // to std::string and lose them both.
  config_test::WriteFile(folder / "sys" / "boot.bin", std::string("KQWE3J") + '\0' + '\1');
  const std::vector<uint8_t> dol = test_dol::Build();
  config_test::WriteFile(folder / "sys" / "main.dol", std::string(dol.begin(), dol.end()));
}

}  // namespace test_title
